// The window's wiring of server synchronisation: the window's side of what SyncHooks asks
// for (the two folders of the server set-up and reading the folder again after a sync
// are folder commands).
#include "app/main_window.h"

#include "app/box_commands.h"
#include "app/folder_commands.h"
#include "app/sync_hooks.h"
#include "sync/server_config.h"
#include "sync/sync_controller.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QFileInfo>
#include <QPushButton>
#include <QStatusBar>

// Lets SyncHooks and the window work together without SyncHooks knowing MainWindow. Requests from
// SyncHooks go through an adapter that keeps nothing but a reference to the window, so each answer
// reflects the folder, format and image at the moment of the call. Events travel the other way as
// signals: a click, an opened image, a saved annotation and the window closing. init_sync_hooks
// has to run after sync_button and store_ exist and before anything uses sync_.
class MainWindow::SyncSide : public SyncWindow {
public:
    explicit SyncSide(MainWindow& window) : window_(window) { }
    QWidget* widget() override { return &window_; }
    DialogHost& dialogs() override { return window_.dialogs(); }
    Settings& settings() override { return window_.settings; }
    QStatusBar* status_bar() override { return window_.statusBar(); }
    QString open_image() const override { return window_.file_path(); }
    const QImage& open_image_data() const override { return window_.store_->image(); }
    QSize open_image_size() const override { return window_.store_->image_size(); }
    bool has_unsaved_changes() const override { return window_.dirty(); }
    QString images_folder() const override { return window_.dataset_.folder(); }
    QString labels_folder() const override { return window_.dataset_.annotation_folder(); }
    bool keep_annotation_subfolders() const override { return window_.dataset_.keep_subfolders(); }
    // The path depends on the save format in force: after a format change the same image can map
    // to another file, so callers should ask again, not keep the result.
    QString annotation_file_for(const QString& image_path) const override
    {
        return window_.dataset_.annotation_location(window_.store_->format().suffix()).path(image_path);
    }
    // A null string means no other image claims the same annotation file. This does not call
    // update_clashes itself, as refuse_shared_annotation does before its check.
    bool shares_annotation(const QString& image_path) const override
    {
        return !window_.dataset_.shares_annotation_with(image_path).isNull();
    }
    // The result of load_file is dropped, so the caller is not told whether the image could be
    // shown.
    void load_image(const QString& image_path) override { window_.load_file(image_path); }
    void refresh_file_mark(const QString& image_path) override { window_.refresh_file_mark(image_path); }
    void merge_boxes(const QList<ShapeRecord>& boxes) override { window_.box_commands_->merge_server_boxes(boxes); }
    void error_message(const QString& title, const QString& message) override { window_.error_message(title, message); }
    bool may_continue() override { return window_.may_continue(); }
    void select_local_folders(const QString& images_start, const ServerConfig& config) override
    {
        window_.folder_commands_->select_local_folders(images_start, config);
    }
    bool reload_images_folder() override { return window_.folder_commands_->reload_images_folder(); }

private:
    MainWindow& window_;
};

void MainWindow::init_sync_hooks()
{
    // The unique_ptr hands the adapter to SyncHooks, so the window keeps no pointer to it.
    sync_ = new SyncHooks(std::make_unique<SyncSide>(*this), this);
    // Disabled during a run, the button cannot start a second sync on top of the first.
    connect(sync_, &SyncHooks::sync_running, this, [this](bool running) { sync_button->setEnabled(!running); });
    connect(sync_button, &QPushButton::clicked, sync_, [this] { sync_->sync_with_server(); });
    connect(this, &MainWindow::image_opened, sync_, &SyncHooks::image_opened);
    connect(store_, &AnnotationStore::saved, sync_, &SyncHooks::annotation_saved);
    connect(this, &MainWindow::closing, sync_, &SyncHooks::stop);
}

// The unsaved-changes question comes before the dialog: Cancel or a failed save ends the command
// here, while No goes on with the changes unsaved.
void MainWindow::server_settings_command()
{
    // Accepting asks for both folders again and reopens the images folder.
    if (!may_continue())
        return;
    sync_->run_server_dialog(QString());
}
