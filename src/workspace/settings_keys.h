#pragma once

// Keys of the settings store. Their value kinds and defaults are listed beside the code
// that reads them; these are the only keys the program uses.
inline constexpr const char* SETTING_FILENAME = "filename";
inline constexpr const char* SETTING_RECENT_FILES = "recentFiles";
inline constexpr const char* SETTING_WIN_SIZE = "window/size";
inline constexpr const char* SETTING_WIN_POSE = "window/position";
inline constexpr const char* SETTING_WIN_STATE = "window/state";
inline constexpr const char* SETTING_LINE_COLOR = "line/color";
inline constexpr const char* SETTING_FILL_COLOR = "fill/color";
inline constexpr const char* SETTING_ADVANCE_MODE = "advanced";
inline constexpr const char* SETTING_SAVE_DIR = "savedir";
// bool, default false: annotation files keep the images' subfolders inside the annotation folder.
inline constexpr const char* SETTING_KEEP_SUBFOLDERS = "savedir/subfolders";
inline constexpr const char* SETTING_LAST_OPEN_DIR = "lastOpenDir";
inline constexpr const char* SETTING_AUTO_SAVE = "autosave";
inline constexpr const char* SETTING_SINGLE_CLASS = "singleclass";
inline constexpr const char* SETTING_PAINT_LABEL = "paintlabel";
inline constexpr const char* SETTING_DRAW_SQUARE = "draw/square";
inline constexpr const char* SETTING_KEEP_DRAWING = "draw/keep";
// int 1 to 3, default 2: width of box outlines in screen pixels.
inline constexpr const char* SETTING_OUTLINE_WIDTH = "draw/outlineWidth";
// bool, default true: lines through the cursor across the view while a box is drawn.
inline constexpr const char* SETTING_GUIDE_LINES = "draw/guideLines";
inline constexpr const char* SETTING_LABEL_FILE_FORMAT = "labelFileFormat";

// The five server settings, stored when the start-up server dialog is accepted.
inline constexpr const char* CFG_INDEX_DOMAIN = "sync_index_domain";
inline constexpr const char* CFG_DOWNLOAD_DOMAIN = "sync_download_domain";
inline constexpr const char* CFG_UPLOAD_DOMAIN = "sync_upload_domain";
inline constexpr const char* CFG_IMAGES_REMOTE_DIR = "sync_images_remote_dir";
inline constexpr const char* CFG_LABELS_REMOTE_DIR = "sync_labels_remote_dir";

// Pre-labelling with a model: the model file, its classes file and the mapping file
// (strings, default empty), the confidence and NMS IoU thresholds (double, 0.25 and 0.45),
// the input size (int, 640), and two bools (default false): model classes missing from
// the class list become new classes; folder runs include images that have annotations.
inline constexpr const char* SETTING_DETECT_MODEL = "detect/model";
inline constexpr const char* SETTING_DETECT_CLASSES = "detect/classes";
inline constexpr const char* SETTING_DETECT_MAPPING = "detect/mapping";
inline constexpr const char* SETTING_DETECT_CONFIDENCE = "detect/confidence";
inline constexpr const char* SETTING_DETECT_IOU = "detect/iou";
inline constexpr const char* SETTING_DETECT_SIZE = "detect/size";
inline constexpr const char* SETTING_DETECT_ADD_CLASSES = "detect/addClasses";
inline constexpr const char* SETTING_DETECT_INCLUDE_ANNOTATED = "detect/includeAnnotated";
