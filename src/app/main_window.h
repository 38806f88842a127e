#pragma once

#include "app/image_prefetcher.h"
#include "app/view_control.h"
#include "app/window_commands.h"
#include "canvas/shape.h"
#include "formats/format_registry.h"
#include "formats/records.h"
#include "workspace/settings.h"
#include "ui/string_bundle.h"
#include "workspace/annotation_location.h"
#include "workspace/dataset.h"
#include "workspace/label_policy.h"
#include "workspace/preferences.h"
#include "workspace/workspace.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QDockWidget>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>
#include <QHash>
#include <QSet>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class Canvas;
class ServerConfig;
class SyncHooks;
class BoxCommands;
class ImagePrefetcher;
class ImageWalker;
class FolderCommands;
class DialogHost;
class AnnotationDocument;
class LabelPanel;
class FileListPanel;
class AnnotationMarks;
class QUndoView;

// The one main window: it holds the application state and the command logic, split over
// several source files by concern (frame, actions, navigation, loading, saving, label list,
// view control, synchronisation).
class MainWindow : public QMainWindow {
    Q_OBJECT
    // First: the members below are references into it.
    Workspace* workspace_;

public:
    // All three are optional paths from the command line. `dialogs` replaces the real
    // modal dialogs (tests); by default Qt dialogs are shown.
    MainWindow(const QString& default_filename = QString(), const QString& default_prefdef_class_file = QString(),
               const QString& annotation_folder = QString(), std::shared_ptr<DialogHost> dialogs = nullptr);
    ~MainWindow() override;

    // Runs `function` once at the next turn of the event loop.
    void queue_event(std::function<void()> function);
    // Shows `message` in the status bar for `delay` ms (0: until replaced).
    void status(const QString& message, int delay = 5000);
    // Appends the trimmed lines of the classes file to the class list (blank line: empty class).
    void load_predefined_classes(const QString& predef_classes_file);

    // --- Actions, menus and modes ---
    // The actions, menus and tool bar, and the beginner or advanced mode.
    WindowCommands& commands() const { return *commands_; }
    const WindowActions& actions() const { return commands_->actions(); }

    // --- Folders and navigation ---
    // "Server settings...": the server dialog and, when accepted, the two folders.
    void server_settings_command();
    // The auto-save step of next/previous; false when the image must stay.
    bool auto_save_before_moving();
    void verify_image();
    void open_annotation_dialog();
    QString current_path() const;
    // Moving from image to image, and the commands that choose folders.
    ImageWalker& walker() const { return *walker_; }
    FolderCommands& folder_commands() const { return *folder_commands_; }

    // --- Loading ---
    bool load_file(const QString& file_path = QString());
    // How boxes read from a file reach the document: as the image's own boxes (a new
    // history), or as an edit that can be taken back.
    enum class LoadAs { Opened, Edit };
    void show_bounding_box_from_annotation_file(const QString& file_path, LoadAs how = LoadAs::Opened);
    // Loads the boxes of `image_path` from `annotation_path`, a file in `format`, and makes
    // that format the save format. Nothing happens without an open image or file.
    void load_annotation_file(const AnnotationFormat& format, const QString& annotation_path, const QString& image_path,
                              LoadAs how = LoadAs::Opened);
    void load_labels(const QList<ShapeRecord>& records, bool verified = false, LoadAs how = LoadAs::Opened);
    void reset_state();
    void close_file();
    void reset_all();

    // --- Saving and the format ---
    // Saved, or the changes given up: the image counts as unchanged.
    void set_clean();
    // Switches the save format to the format of that id; an unknown id changes nothing.
    void set_format(const QString& format_id);
    void change_format();
    void save_file();
    void save_file_as();
    bool may_continue();
    void error_message(const QString& title, const QString& message);

    // --- Label list and box commands ---
    // The questions and modes of editing boxes; the box changes themselves are the
    // workspace's BoxEditor.
    BoxCommands& box_commands() const { return *box_commands_; }

    // --- View: zoom, fit and brightness ---
    ViewControl& view() const { return *view_; }

    // --- Synchronisation ---
    // The server synchronisation serving this window.
    SyncHooks& sync() const { return *sync_; }

    DialogHost& dialogs() const { return *dialogs_; }
    // The state the window shows and edits: settings, the images, the open image's
    // annotation, the classes and the preferences.
    Workspace& workspace() const { return *workspace_; }
    // The open image, or null.
    const QString& file_path() const;
    bool dirty() const;
    QString get_str(const QString& id) const { return string_bundle.get_string(id); }

    // --- State (read by the tests and by every concern of the window) ---
    Settings& settings;
    StringBundle string_bundle;
    const AnnotationFormat* label_file_format = &FormatRegistry::instance().default_format(); // never null
    QImage image; // the open image's decoded data
    // A save of the open image was tried (whatever came of it): without an annotation
    // folder, its next save goes beside the image without asking where.
    bool save_attempted = false;

    // The window's widgets, for the tests that press and read them.
    struct Widgets {
        Canvas* canvas;
        LabelPanel* label_panel;        // the label list, the filter, "difficult", the default label
        QDockWidget* dock;              // holds the label panel
        FileListPanel* file_list_panel; // the images with their marks, the counts, the filter
        QDockWidget* file_dock;
        QPushButton* sync_button;
        QScrollArea* scroll_area;
    };
    Widgets widgets() const
    {
        return {canvas, label_panel, dock, file_list_panel, file_dock, sync_button, scroll_area};
    }

signals:
    // An image was opened and shown (`image_path` is file_path()).
    void image_opened(const QString& image_path);
    // The open image's boxes were written to `annotation_path`.
    void annotation_saved(const QString& annotation_path);
    // The window is closing: background work must stop.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    QDockWidget* dock = nullptr;
    LabelPanel* label_panel = nullptr;
    QDockWidget* file_dock = nullptr;
    FileListPanel* file_list_panel = nullptr;
    QPushButton* sync_button = nullptr;
    QScrollArea* scroll_area = nullptr;
    QLabel* label_coordinates = nullptr;
    Canvas* canvas = nullptr;

    // Saving steps that only the window itself uses.
    QString save_file_dialog(bool remove_ext = true);
    QString _annotation_path_with_ext(const QString& path) const;
    void _save_file(const QString& annotation_file_path);
    bool save_labels(const QString& annotation_file_path);
    QMessageBox::StandardButton discard_changes_dialog();

    // Folder commands and image walking (main_window_navigation.cpp): the window's side
    // of what they ask for.
    class NavigationSide;
    void build_navigation();
    // The first step after the window is shown: the server set-up (when asked for at
    // every start), then the command line's folder or image.
    void start_up(const QString& start_path);

    // Constructor steps, in the order they run.
    void build_label_panel();
    void build_file_panel();
    void build_view_widgets();
    void build_canvas();
    void build_central_area();
    void build_commands();
    void restore_window_geometry();
    void restore_folders(const QString& command_line_annotation_folder);
    void restore_colors();

    // Close: the window keys, written in this order, then one save.
    void write_window_settings();

    // The file list's marks follow the annotation folder and format in force; a saved
    // image's mark is read again at once.
    void follow_file_marks();
    void refresh_file_mark(const QString& image_path);
    AnnotationMarks* file_marks_ = nullptr;

    // Synchronisation listens to the window's signals; the window only answers its questions.
    class SyncSide;
    void init_sync_hooks();
    SyncHooks* sync_ = nullptr;

    // The box commands over the canvas and the label list (main_window_labels.cpp).
    class BoxSide;
    void build_box_commands();
    BoxCommands* box_commands_ = nullptr;

    void build_history();
    void follow_document();

    std::shared_ptr<DialogHost> dialogs_;
    ViewControl* view_ = nullptr;
    WindowCommands* commands_ = nullptr;
    LabelPolicy* labels_;
    Preferences* preferences_;
    AnnotationDocument* document_;
    QDockWidget* history_dock_ = nullptr;
    // An image loaded before the window was first shown (the start-up load runs while the
    // start-up dialogs are open) was fitted to a window that had no real size yet.
    bool shown_once_ = false;
    // Set when the last save attempt failed to write (not when its dialog was cancelled):
    // the unsaved-changes question must not then let the changes go.
    bool last_save_failed_ = false;
    // The open image's annotation file could not be read whole. Auto-save leaves such a
    // file as it is while the boxes are unchanged: writing back what was read would
    // destroy the part that could not be read.
    bool annotation_unread_ = false;
    bool leave_unread_annotation() const { return annotation_unread_ && !dirty(); }
    // Another image of the folder has the same annotation file: nothing of this image's is
    // read from it or written to it (see Dataset::shares_annotation_with).
    bool leave_shared_annotation() const { return !dirty() && !dataset_.shares_annotation_with(file_path()).isNull(); }
    // Refuses a save of an image whose annotation file another image shares, saying why;
    // true when refused.
    bool refuse_shared_annotation();
    // What the open image's annotation file was when its boxes were read (or written):
    // an auto-save of unchanged boxes must not put back an older content over a file that
    // something else rewrote since.
    struct FileStamp {
        QString path; // null: nothing known
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        QByteArray digest;
        bool operator==(const FileStamp& other) const
        {
            return path == other.path && exists == other.exists && size == other.size && modified == other.modified &&
                   digest == other.digest;
        }
        bool operator!=(const FileStamp& other) const { return !(*this == other); }
    };
    static FileStamp stamp_of(const QString& path);
    FileStamp annotation_read_;
    // With the boxes unchanged and the annotation file changed on disk since it was read:
    // reads it again, says so, and gives true (the file is left as it is).
    bool reread_changed_annotation();
    Dataset& dataset_;
    std::shared_ptr<NavigationSide> navigation_side_; // shared: its type is complete in one file only
    ImageWalker* walker_ = nullptr;
    FolderCommands* folder_commands_ = nullptr;
    // Decodes the neighbours of the shown image in the background (see load_file).
    std::unique_ptr<ImagePrefetcher> prefetcher_ = std::make_unique<ImagePrefetcher>();
};
