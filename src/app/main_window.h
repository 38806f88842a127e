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
#include "workspace/annotation_store.h"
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
class DatasetCommands;
class DetectCommands;
class DialogHost;
class AnnotationDocument;
class LabelPanel;
class FileListPanel;
class AnnotationMarks;
class QUndoView;
class ViewStatus;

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

    // Shows `message` in the status bar for `delay` ms (0: until replaced).
    void status(const QString& message, int delay = 5000);

    // The actions (built by the window commands).
    const WindowActions& actions() const { return commands_->actions(); }

    // --- Folders and navigation ---
    // "Server settings...": the server dialog and, when accepted, the two folders.
    void server_settings_command();
    // The auto-save step of next/previous; false when the image must stay.
    bool auto_save_before_moving();
    void verify_image();
    void open_annotation_dialog();

    // --- Loading ---
    bool load_file(const QString& file_path = QString());
    using LoadAs = AnnotationStore::LoadAs;
    // Reads the boxes of `image_path` from its annotation file where the window looks for
    // it (unless another image shares that file) and says in the status bar what went wrong.
    void show_bounding_box_from_annotation_file(const QString& image_path, LoadAs how = LoadAs::Opened);
    void close_file();
    void reset_all();

    // --- Saving and the format (the store keeps the format: workspace().store()) ---
    // Saved, or the changes given up: the image counts as unchanged.
    void set_clean();
    // False when the boxes could not be written (or were refused); a cancelled save dialog
    // is no failure.
    bool save_file();
    void save_file_as();
    bool may_continue();
    void error_message(const QString& title, const QString& message);

    DialogHost& dialogs() const { return *dialogs_; }
    // The state the window shows and edits: settings, the images, the open image's
    // annotation, the classes and the preferences.
    Workspace& workspace() const { return *workspace_; }
    // The open image, or null.
    const QString& file_path() const;
    bool dirty() const;
    QString get_str(const QString& id) const { return string_bundle_.get_string(id); }

    // What the window is made of: its widgets, and the objects that turn the user's
    // commands into calls on the workspace. For the wiring of the window's parts with each
    // other, and for the tests that press and read them.
    struct Parts {
        Canvas* canvas;
        LabelPanel* label_panel;        // the label list, the filter, "difficult", the default label
        QDockWidget* dock;              // holds the label panel
        FileListPanel* file_list_panel; // the images with their marks, the counts, the filter
        QDockWidget* file_dock;
        QPushButton* sync_button;
        QScrollArea* scroll_area;
        WindowCommands* commands;          // the actions, menus and tool bar, and the mode
        ViewControl* view;                 // zoom, fit and brightness
        ImageWalker* walker;               // moving from image to image
        FolderCommands* folder_commands;   // the commands that choose folders
        BoxCommands* box_commands;         // the questions and modes of editing boxes
        SyncHooks* sync;                   // the server synchronisation serving this window
        ViewStatus* view_status;           // zoom, image size and cursor position in the status bar
        DatasetCommands* dataset_commands; // Export Dataset and Import Dataset
        DetectCommands* detect;            // pre-labelling with a model
    };
    Parts parts() const
    {
        return {canvas,           label_panel,   dock,      file_list_panel, file_dock,
                sync_button,      scroll_area,   commands_, view_,           walker_,
                folder_commands_, box_commands_, sync_,     view_status_,    dataset_commands_,
                detect_commands_};
    }

signals:
    // An image was opened and shown (`image_path` is file_path()).
    void image_opened(const QString& image_path);
    // The window is closing: background work must stop.
    void closing();
    // The prefetcher's thread has the full picture of `image_path` decoded (a queued signal:
    // it is received on the window's thread).
    void full_picture_decoded(const QString& image_path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    Settings& settings;
    StringBundle string_bundle_;
    QDockWidget* dock = nullptr;
    LabelPanel* label_panel = nullptr;
    QDockWidget* file_dock = nullptr;
    FileListPanel* file_list_panel = nullptr;
    QPushButton* sync_button = nullptr;
    QScrollArea* scroll_area = nullptr;
    QLabel* label_coordinates = nullptr; // the position field of view_status_
    ViewStatus* view_status_ = nullptr;
    Canvas* canvas = nullptr;

    // A status message about the open image (loaded, or read only in part): it goes with
    // the image, while messages about the folder or the program stay.
    void image_status(const QString& message, int delay = 5000);
    QString image_message_;

    // Loading and saving steps that only the window itself uses.
    void reset_state();
    // The full picture of `path`, shown reduced now, takes the reduced one's place: when it
    // is decoded already, or with `wait` after waiting for (or doing) its decode.
    void show_full_picture(const QString& path, bool wait);
    // The status-bar word on a file that could not be read whole.
    void report_read(const AnnotationStore::ReadOutcome& outcome, LoadAs how);
    QString save_file_dialog(bool remove_ext = true);
    // Writes the boxes to `target` (the format's suffix added), or shows why it could not
    // and gives false.
    bool save_to(const QString& target);

    // Folder commands and image walking (main_window_navigation.cpp): the window's side
    // of what they ask for.
    class NavigationSide;
    void build_navigation();
    // The first step after the window is shown: the server set-up (when asked for at
    // every start), then the command line's folder or image.
    void start_up(const QString& start_path);

    // Constructor steps, in the order they run: the widgets and the docks, then (in the
    // files of their concerns) the walker, the box commands and the sync, then the
    // actions over all of them; then what the settings remember.
    void build_views();
    void build_commands();
    void restore_settings(const QString& command_line_annotation_folder);
    // Close: the window keys, written in this order, then one save.
    void store_settings();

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

    // Pre-labelling with a model (main_window_detect.cpp).
    class DetectSide;
    void build_detect_commands();
    DetectCommands* detect_commands_ = nullptr;

    std::shared_ptr<DialogHost> dialogs_;
    ViewControl* view_ = nullptr;
    WindowCommands* commands_ = nullptr;
    LabelPolicy* labels_;
    Preferences* preferences_;
    AnnotationStore* store_;
    AnnotationDocument* document_;
    QDockWidget* history_dock_ = nullptr;
    // An image loaded before the window was first shown (the start-up load runs while the
    // start-up dialogs are open) was fitted to a window that had no real size yet.
    bool shown_once_ = false;
    // Another image of the folder has the same annotation file: nothing of this image's is
    // read from it or written to it (see Dataset::shares_annotation_with).
    bool leave_shared_annotation() const { return !dirty() && !dataset_.shares_annotation_with(file_path()).isNull(); }
    // Refuses a save of an image whose annotation file another image shares, saying why;
    // true when refused.
    bool refuse_shared_annotation();
    // With the boxes unchanged and the annotation file changed on disk since it was read:
    // reads it again, says so, and gives true (the file is left as it is).
    bool reread_changed_annotation();
    Dataset& dataset_;
    std::shared_ptr<NavigationSide> navigation_side_; // shared: its type is complete in one file only
    ImageWalker* walker_ = nullptr;
    FolderCommands* folder_commands_ = nullptr;
    DatasetCommands* dataset_commands_ = nullptr;
    // Decodes the neighbours of the shown image in the background (see load_file).
    std::unique_ptr<ImagePrefetcher> prefetcher_ = std::make_unique<ImagePrefetcher>();
};
