// The window's wiring of server synchronisation: the window's side of what SyncHooks asks
// for, the two folders of the server set-up, and reading the folder again after a sync.
#include "app/main_window.h"

#include "app/folder_paths.h"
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

class MainWindow::SyncSide : public SyncWindow {
public:
    explicit SyncSide(MainWindow& window) : window_(window) { }
    QWidget* widget() override { return &window_; }
    DialogHost& dialogs() override { return window_.dialogs(); }
    Settings& settings() override { return window_.settings; }
    QStatusBar* status_bar() override { return window_.statusBar(); }
    QString open_image() const override { return window_.file_path(); }
    const QImage& open_image_data() const override { return window_.store_->image(); }
    bool has_unsaved_changes() const override { return window_.dirty(); }
    QString images_folder() const override { return window_.dataset_.folder(); }
    QString labels_folder() const override { return window_.default_save_dir; }
    bool keep_annotation_subfolders() const override { return window_.keep_annotation_subfolders(); }
    QString annotation_file_for(const QString& image_path) const override
    {
        return window_.annotation_file_for(image_path);
    }
    bool shares_annotation(const QString& image_path) const override
    {
        return !window_.shares_annotation_with(image_path).isNull();
    }
    void load_image(const QString& image_path) override { window_.load_file(image_path); }
    void refresh_file_mark(const QString& image_path) override { window_.refresh_file_mark(image_path); }
    void merge_boxes(const QList<ShapeRecord>& boxes) override { window_.merge_labels(boxes); }
    void error_message(const QString& title, const QString& message) override { window_.error_message(title, message); }
    bool may_continue() override { return window_.may_continue(); }
    void select_local_folders(const QString& images_start, const ServerConfig& config) override
    {
        window_.select_local_folders(images_start, config);
    }
    bool reload_images_folder() override { return window_.reload_images_folder(); }

private:
    MainWindow& window_;
};

void MainWindow::init_sync_hooks()
{
    sync_ = new SyncHooks(std::make_unique<SyncSide>(*this), this);
    connect(sync_, &SyncHooks::sync_running, this, [this](bool running) { sync_button->setEnabled(!running); });
    connect(sync_button, &QPushButton::clicked, sync_, [this] { sync_->sync_with_server(); });
    connect(this, &MainWindow::image_opened, sync_, &SyncHooks::image_opened);
    connect(store_, &AnnotationStore::saved, sync_, &SyncHooks::annotation_saved);
    connect(this, &MainWindow::closing, sync_, &SyncHooks::stop);
}

void MainWindow::server_settings_command()
{
    // Accepting asks for both folders again and reopens the images folder.
    if (!may_continue())
        return;
    sync_->run_server_dialog(QString());
}

void MainWindow::select_local_folders(const QString& images_start, const ServerConfig& config)
{
    // Both folders are asked for first and once each; the images folder is opened last,
    // when it is known where its annotations are.
    QString start = images_start;
    if (start.isEmpty())
        start = !last_open_dir.isEmpty() && QFileInfo::exists(last_open_dir) ? last_open_dir : QStringLiteral(".");
    const QString images = absolute_path(dialogs().existing_directory(
        this, QStringLiteral("%1 - Open Directory").arg(QString::fromLatin1(APP_NAME)), start));
    const QString labels = ask_annotation_folder();
    const QString refusal = images.isEmpty() || labels.size() <= 1 ? QString() : sync_refusal(&config, images, labels);
    if (!refusal.isNull())
        error_message(QStringLiteral("Sync"), refusal);
    else if (labels.size() > 1)
        default_save_dir = labels;
    if (default_save_dir.isNull())
        annotations_beside_images_ = true; // the labels folder was declined: not asked again
    else
        annotations_beside_images_ = false;
    if (!images.isEmpty()) {
        last_open_dir = images;
        import_dir_images(images);
    } else if (!file_path().isEmpty()) {
        load_file(file_path()); // its boxes from the labels folder now in force
    }
    const auto shown = [](const QString& folder) { return folder.isEmpty() ? QStringLiteral("(not set)") : folder; };
    statusBar()->showMessage(
        QStringLiteral("Images folder: %1 | Labels folder: %2").arg(shown(dataset_.folder()), shown(default_save_dir)));
}

bool MainWindow::reload_images_folder()
{
    // Rebuilding the list closes the open image. Its unsaved boxes are asked about before
    // anything is cleared: Cancel keeps them, with the image and the list as they are.
    if (!may_continue())
        return false;
    set_clean(); // saved, or the user chose to drop the changes
    const QString open_image = file_path();
    file_list_panel->model().clear();
    dataset_.set_images({});
    import_dir_images(dataset_.folder());
    if (!open_image.isEmpty() && QFileInfo::exists(open_image))
        load_file(open_image);
    else if (!dataset_.images().isEmpty())
        load_file(dataset_.images().first());
    return true;
}
