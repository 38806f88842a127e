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
class ColorDialog;
class LabelDialog;
class ImagePrefetcher;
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
               const QString& default_save_dir = QString(), std::shared_ptr<DialogHost> dialogs = nullptr);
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
    void import_dir_images(const QString& dir_path);
    void open_dir_dialog(const QString& dir_path = QString(), bool silent = false);
    void change_save_dir_dialog();
    void open_next_image();
    void open_prev_image();
    // The auto-save step of next/previous; false when the image must stay.
    bool auto_save_before_moving();
    // Opens the image of that row of the file list (double click or Enter).
    void file_item_double_clicked(int row);
    void open_file();
    void delete_image();
    void verify_image();
    void open_annotation_dialog();
    QString counter_str() const;
    QString current_path() const;

    // --- Folder commands, resume, unreadable images, the unannotated jump ---
    // "Open Dir" and "Change Save Dir": the unsaved-changes question, then the chooser.
    void open_dir_command();
    void change_save_dir_command();
    // "Server settings...": the server dialog and, when accepted, the two folders.
    void server_settings_command();
    // Shift+D / Shift+A: the next / previous image that has no annotation file in the
    // current save format where the window would load it from.
    void open_next_unannotated();
    void open_prev_unannotated();
    // The annotation file of `image_path` in the current save format, where the window
    // looks for it (the annotation folder, or beside the image).
    QString annotation_file_for(const QString& image_path) const;
    // Where annotation files go for the open folder, the annotation folder, the
    // subfolder option and the save format in force.
    AnnotationLocation annotation_location() const;
    // "Keep Subfolders in Save Dir": asks about unsaved changes, then reads the open
    // image's boxes from the new place. `keep` is the state asked for.
    void set_keep_annotation_subfolders(bool keep);
    bool keep_annotation_subfolders() const { return keep_annotation_subfolders_; }
    // The image of the open folder whose annotation file `image_path` would share; null
    // when it has a file of its own.
    QString shares_annotation_with(const QString& image_path) const
    {
        return dataset_.shares_annotation_with(image_path);
    }
    // The first image from `from` on (in steps of `step`, +1 or -1) without that file, or -1.
    int find_unannotated(int from, int step) const;
    // The one place that learns an image cannot be opened, and why (or that it can again):
    // it remembers the reason and marks the image's row in the file list. `row`, when the
    // caller knows it, saves a search of the whole list (a folder of many broken files
    // would otherwise cost a search per file).
    void note_unreadable(const QString& path, const QString& reason, int row = -1);
    void note_readable(const QString& path, int row = -1);
    // Why `path` could not be opened the last time it was tried; null when it could.
    QString unreadable_reason_of(const QString& path) const { return dataset_.unreadable_reason(path); }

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

    // --- Label list and box commands ---
    // The box changes themselves are the workspace's BoxEditor; these ask the questions
    // and read the canvas for it.
    void create_shape();
    void set_create_mode();
    void set_edit_mode();
    void edit_label();
    void duplicate_selected_box();
    void delete_selected_box();
    // The line colour of boxes without their own (a preference).
    void choose_default_line_color();
    void choose_shape_line_color();
    void choose_shape_fill_color();
    // The answers to the menu at the end of a right-drag of the selected box.
    void copy_dragged_box();
    void move_dragged_box();
    void copy_previous_bounding_boxes();
    void toggle_paint_labels_option();
    void toggle_draw_square();

    // --- View: zoom, fit and brightness ---
    ViewControl& view() const { return *view_; }

    // --- Synchronisation ---
    // The server synchronisation serving this window.
    SyncHooks& sync() const { return *sync_; }
    void merge_labels(const QList<ShapeRecord>& records);
    void auto_fix_duplicate_boxes();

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
    QString default_save_dir; // null: none
    QString last_open_dir;    // null: none

    // --- Widgets ---
    QDockWidget* dock = nullptr;
    LabelPanel* label_panel = nullptr; // the label list, the filter, "difficult", the default label
    QDockWidget* file_dock = nullptr;
    FileListPanel* file_list_panel = nullptr; // the images with their marks, the counts, the filter
    QPushButton* sync_button = nullptr;
    ColorDialog* color_dialog = nullptr;
    QScrollArea* scroll_area = nullptr;
    QLabel* label_coordinates = nullptr;
    Canvas* canvas = nullptr;
    LabelDialog* label_dialog = nullptr;

signals:
    // An image was opened and shown (`image_path` is file_path()).
    void image_opened(const QString& image_path);
    // The window is closing: background work must stop.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Loading and saving steps that only the window itself uses.
    void reset_state();
    // The status-bar word on a file that could not be read whole.
    void report_read(const AnnotationStore::ReadOutcome& outcome, LoadAs how);
    QString save_file_dialog(bool remove_ext = true);
    // Writes the boxes to `target` (the format's suffix added), or shows why it could not
    // and gives false.
    bool save_to(const QString& target);

    // Folder commands and image walking (main_window_navigation.cpp).
    // Shows the first image that decodes from `index` on, in steps of `step`; with
    // `unannotated_only` only images without an annotation file count. Unreadable images on
    // the way are skipped and named in the status bar; when none decodes, `fallback` (the
    // image shown before; a copy, since loading empties file_path()) is shown again. False
    // when no new image was shown.
    bool show_readable_image(int index, int step, QString fallback, bool unannotated_only = false);
    void move_to_unannotated(int step);
    // The annotation-folder chooser; the chosen folder (absolute) or empty when cancelled.
    QString ask_annotation_folder();
    // With a server configured, the images and labels folders must differ and not nest:
    // the sync's own refusal, shown under `title`. True when the pair may be used.
    bool folders_allowed(const QString& images, const QString& labels, const QString& title);
    // Remembers the image on show as the folder's resume point.
    void remember_resume_point();
    // The first step after the window is shown: the server set-up (when asked for at
    // every start), then the command line's folder or image.
    void start_up(const QString& start_path);
    // The two folders of the server set-up: asks for both, then opens the images folder.
    void select_local_folders(const QString& images_start, const ServerConfig& config);
    // After a sync: reads the images folder again and reopens the open image (or the
    // first); false, with nothing changed, when the user kept unsaved changes.
    bool reload_images_folder();
    // The user cancelled the annotation-folder chooser: annotations go beside each image
    // and the chooser is not raised again by navigation.
    bool annotations_beside_images_ = false;

    // Constructor steps, in the order they run.
    void build_label_panel();
    void build_file_panel();
    void build_view_widgets();
    void build_canvas();
    void build_central_area();
    void build_commands();
    void restore_window_geometry();
    void restore_save_dir_and_last_open_dir(const QString& command_line_save_dir);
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

    // A box was drawn: its label, asked for unless the label policy gives one.
    void label_drawn_box();
    // A box is being drawn now, or no longer: the mode actions follow.
    void toggle_drawing_sensitive(bool drawing);
    // Advanced mode: editing (true) or drawing.
    void toggle_draw_mode(bool edit);
    void build_history();
    void follow_document();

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
    AnnotationLocation clashes_found_for_; // the location (without suffix) they were found for
    bool clashes_stale_ = true;            // the list was refilled since
    // Finds the images of the list that share annotation files (when the list or the
    // location changed since the last time) and marks their rows.
    void find_annotation_clashes();
    void mark_clash_rows();
    // An image's path as the file list shows it (below the open folder).
    QString shown_image_name(const QString& image_path) const;
    // "a/x.jpg shares the annotation file x.xml with b/x.jpg (what to do about it)".
    QString shared_annotation_text(const QString& image_path) const;
    bool keep_annotation_subfolders_ = false;
    Dataset& dataset_;
    // Decodes the neighbours of the shown image in the background (see load_file).
    std::unique_ptr<ImagePrefetcher> prefetcher_ = std::make_unique<ImagePrefetcher>();
};
