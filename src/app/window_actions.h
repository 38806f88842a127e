#pragma once

#include <QList>

class QAction;
class QMenu;
class QObject;
class QWidgetAction;

// The window's commands, by name, and the groups through which they are switched on and
// off together. Null entries of a group are separators.
struct WindowActions {
    QAction* quit = nullptr;
    QAction* open = nullptr;
    QAction* open_annotation = nullptr;
    QAction* open_dir = nullptr;
    QAction* change_save_dir = nullptr;
    QAction* server_settings = nullptr;
    QAction* copy_prev_bounding = nullptr;
    QAction* open_next_image = nullptr;
    QAction* open_prev_image = nullptr;
    QAction* open_next_unannotated = nullptr;
    QAction* open_prev_unannotated = nullptr;
    QAction* verify = nullptr;
    QAction* save = nullptr;
    QAction* save_format = nullptr;
    QAction* saveAs = nullptr;
    QAction* close = nullptr;
    // File > Export Dataset and File > Import Dataset: one action per dataset format.
    QList<QAction*> export_dataset;
    QList<QAction*> import_dataset;
    QAction* deleteImg = nullptr;
    QAction* resetAll = nullptr;
    QAction* lineColor = nullptr;
    QAction* createMode = nullptr;
    QAction* editMode = nullptr;
    QAction* create = nullptr;
    QAction* delete_ = nullptr;
    QAction* copy = nullptr;
    QAction* fix_duplicates = nullptr;
    QAction* detect_settings = nullptr; // pre-labelling with a model
    QAction* detect_boxes = nullptr;
    QAction* detect_folder = nullptr;
    QAction* advancedMode = nullptr;
    QAction* hide_all = nullptr;
    QAction* show_all = nullptr;
    QAction* help_default = nullptr;
    QAction* show_info = nullptr;
    QAction* show_shortcut = nullptr;
    QWidgetAction* zoom = nullptr;
    QAction* zoomIn = nullptr;
    QAction* zoomOut = nullptr;
    QAction* zoomOrg = nullptr;
    QAction* fitWindow = nullptr;
    QAction* fitWidth = nullptr;
    QWidgetAction* light = nullptr;
    QAction* lightBrighten = nullptr;
    QAction* lightDarken = nullptr;
    QAction* lightOrg = nullptr;
    QAction* edit = nullptr;
    QAction* shapeLineColor = nullptr;
    QAction* shapeFillColor = nullptr;
    QAction* labels = nullptr;
    QAction* undo = nullptr; // names the command it takes back; disabled when there is none
    QAction* redo = nullptr;
    QAction* history = nullptr; // shows or hides the History dock
    // The option toggles follow the preferences (and the label policy's single-class mode)
    // both ways.
    QAction* draw_squares_option = nullptr;
    QAction* auto_saving = nullptr;
    QAction* single_class_mode = nullptr;
    QAction* display_label_option = nullptr;
    QAction* keep_subfolders_option = nullptr; // annotation files in the images' subfolders
    QAction* keep_drawing_option = nullptr;    // box drawing goes on after each box
    QAction* guide_lines_option = nullptr;     // lines through the cursor while drawing
    QList<QAction*> outline_width_options;     // 1, 2 and 3 px outlines, one checked
    // The class keys 1 to 9 and 0: the n-th class for the selected box or the next ones.
    QList<QAction*> class_keys;

    // Groups. zoomActions and lightActions hold the spin box widgets as well.
    QList<QObject*> zoomActions;
    QList<QObject*> lightActions;
    QList<QObject*> editMenu;
    QList<QObject*> beginnerContext;
    QList<QObject*> advancedContext;
    QList<QObject*> onLoadActive;
    QList<QObject*> onShapesPresent;
    QList<QObject*> onShapeSelected; // commands on the selected box
    QList<QObject*> beginner;        // tool bar in beginner mode
    QList<QObject*> advanced;        // tool bar in advanced mode
};

// The window's menus.
struct WindowMenus {
    QMenu* file = nullptr;
    QMenu* edit = nullptr;
    QMenu* view = nullptr;
    QMenu* tools = nullptr;
    QMenu* help = nullptr;
    QMenu* recentFiles = nullptr;
    QMenu* export_dataset = nullptr;
    QMenu* import_dataset = nullptr;
    QMenu* outlineWidth = nullptr; // the View menu's choice of outline width
    QMenu* labelList = nullptr;
};

// Switches every action (or widget) of a group on or off.
void set_group_enabled(const QList<QObject*>& group, bool value);
