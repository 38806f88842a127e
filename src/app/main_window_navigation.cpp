// The window's side of walking through the images and of the folder commands (the work
// itself is in ImageWalker and FolderCommands), the auto-save step before moving, Verify
// and Open Annotation.
#include "app/main_window.h"

#include "app/dataset_commands.h"
#include "app/folder_commands.h"
#include "app/annotation_marks.h"
#include "app/image_walker.h"
#include "app/navigation_window.h"
#include "app/sync_hooks.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/file_list_panel.h"

#include <QFileInfo>
#include <QStatusBar>

namespace {

QString app_name()
{
    return QString::fromLatin1(APP_NAME);
}

} // namespace

class MainWindow::NavigationSide : public NavigationWindow {
public:
    explicit NavigationSide(MainWindow& window) : window_(window) { }
    QWidget* widget() override { return &window_; }
    DialogHost& dialogs() override { return window_.dialogs(); }
    QStatusBar* status_bar() override { return window_.statusBar(); }
    FileListPanel& file_list() override { return *window_.file_list_panel; }
    QString text(const QString& id) const override { return window_.get_str(id); }
    const AnnotationFormat& save_format() const override { return window_.store_->format(); }
    const ServerConfig* server_config() const override { return window_.sync_->config(); }
    void error_message(const QString& title, const QString& message) override { window_.error_message(title, message); }
    bool may_continue() override { return window_.may_continue(); }
    void set_clean() override { window_.set_clean(); }
    bool load_image(const QString& image_path) override { return window_.load_file(image_path); }
    void close_image() override { window_.close_file(); }
    void reload_boxes() override { window_.show_bounding_box_from_annotation_file(window_.file_path()); }
    void save() override { window_.save_file(); }
    bool auto_save_before_moving() override { return window_.auto_save_before_moving(); }
    bool leave_annotation_alone() const override
    {
        return window_.store_->leave_unread_annotation() || window_.leave_shared_annotation();
    }
    bool reread_changed_annotation() override { return window_.reread_changed_annotation(); }
    void follow_file_marks() override { window_.follow_file_marks(); }

private:
    MainWindow& window_;
};

void MainWindow::build_navigation()
{
    navigation_side_ = std::make_shared<NavigationSide>(*this);
    walker_ = new ImageWalker(*workspace_, *navigation_side_, this);
    folder_commands_ = new FolderCommands(*workspace_, *navigation_side_, *walker_, this);
    dataset_commands_ = new DatasetCommands(*workspace_, *navigation_side_, this);
    // An import wrote annotation files all over the folder: every mark is read again.
    connect(dataset_commands_, &DatasetCommands::annotation_files_written, this, [this] {
        dataset_.update_clashes();
        if (file_marks_)
            file_marks_->start(dataset_.annotation_location(store_->format().suffix()), store_->format());
    });
}

bool MainWindow::auto_save_before_moving()
{
    if (!preferences_->auto_save() || store_->leave_unread_annotation() || leave_shared_annotation())
        return true;
    // The file was rewritten since it was read: it stays, and so does the image, now
    // showing what the file holds.
    if (reread_changed_annotation())
        return false;
    if (dataset_.annotation_place_known()) {
        save_file();
        return true;
    }
    // Auto-save needs to know where annotations go; asked once. Cancel puts them beside
    // each image from now on, and the move goes ahead.
    const QString chosen = folder_commands_->ask_annotation_folder();
    if (chosen.size() <= 1) {
        dataset_.set_annotations_beside_images(true);
        save_file();
        statusBar()->showMessage(
            QStringLiteral("%1 . Annotation will be saved to %2")
                .arg(QStringLiteral("Change saved folder"), QStringLiteral("(beside each image)")));
        return true;
    }
    if (!folder_commands_->folders_allowed(dataset_.folder(), chosen, get_str(QStringLiteral("changeSaveDir"))))
        return false;
    dataset_.set_annotation_folder(chosen);
    const QString message =
        QStringLiteral("%1 . Annotation will be saved to %2").arg(QStringLiteral("Change saved folder"), chosen);
    statusBar()->showMessage(message);
    if (file_path().isEmpty())
        return true; // nothing on show: go on to the image asked for
    // The image on show is read again from the chosen folder and stays.
    load_file(file_path());
    statusBar()->showMessage(message);
    return false;
}

void MainWindow::verify_image()
{
    if (file_path().isEmpty())
        return;
    // The mark goes into the annotation file: an image never saved is saved first (a
    // cancelled save dialog leaves the mark as it is).
    if (!store_->save_attempted()) {
        save_file();
        if (!store_->save_attempted())
            return;
    }
    document_->push(new SetVerifiedCommand(document_, !document_->verified()));
    view_->apply_view_settings();
    save_file();
}

void MainWindow::open_annotation_dialog()
{
    if (file_path().isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Please select image first"));
        return;
    }
    const QString start = QFileInfo(file_path()).absolutePath();
    // Every format offers its own files: "Choose a xml file", "Open Annotation XML file (*.xml)".
    const AnnotationFormat& format = store_->format();
    const QString extension = format.suffix().mid(1);
    const QString chosen = dialogs().open_file_name(
        this, QStringLiteral("%1 - Choose a %2 file").arg(app_name(), extension), start,
        QStringLiteral("Open Annotation %1 file (*%2)").arg(extension.toUpper(), format.suffix()));
    report_read(store_->read_file(format, chosen, file_path()), LoadAs::Opened);
}
