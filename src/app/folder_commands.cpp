#include "app/folder_commands.h"

#include "app/folder_paths.h"
#include "app/image_scan.h"
#include "app/image_walker.h"
#include "app/navigation_window.h"
#include "document/annotation_document.h"
#include "formats/annotation_format.h"
#include "sync/sync_controller.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "workspace/dataset.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStatusBar>

#include <algorithm>

namespace {

QString app_name()
{
    return QString::fromLatin1(APP_NAME);
}

QString annotation_folder_message(const QString& folder)
{
    return QStringLiteral("%1 . Annotation will be saved to %2")
        .arg(QStringLiteral("Change saved folder"), folder.isNull() ? QStringLiteral("(beside each image)") : folder);
}

} // namespace

FolderCommands::FolderCommands(Workspace& workspace, NavigationWindow& window, ImageWalker& walker, QObject* parent)
    : QObject(parent), workspace_(workspace), window_(window), walker_(walker)
{
    connect(&workspace_.dataset(), &Dataset::clashes_changed, this, &FolderCommands::mark_clash_rows);
}

const QString& FolderCommands::open_image() const
{
    return workspace_.document().image_path();
}

void FolderCommands::import_images(const QString& dir_path)
{
    if (!window_.may_continue() || dir_path.isEmpty())
        return;
    Dataset& dataset = workspace_.dataset();
    dataset.set_last_images_folder(absolute_path(dir_path));
    dataset.set_folder(dataset.last_images_folder());
    workspace_.document().close(); // the next load opens the folder's first image
    FileListModel& model = window_.file_list().model();
    model.clear();
    dataset.set_images(scan_all_images(dataset.folder()));
    const QStringList& images = dataset.images();
    // Before the first image is shown: its annotation may be one it must not read.
    dataset.update_clashes();
    // Back to the image the user was last on here, when it is still there.
    const int resumed = dataset.resume_row(workspace_.settings());
    if (!images.isEmpty() && window_.auto_save_before_moving() && window_.may_continue())
        walker_.show_readable_image(std::max(resumed, 0), 1, QString());
    // Added after the first image is shown, so that load finds an empty panel. Replaced
    // whole: a dialog raised by that first load runs a nested event loop in which another
    // import may already have filled the panel.
    model.set_images(dataset.folder(), images);
    mark_clash_rows();
    if (!open_image().isEmpty())
        window_.file_list().set_current_row(int(images.indexOf(open_image())));
    window_.follow_file_marks();
}

void FolderCommands::open_images_folder(const QString& dir_path, bool silent)
{
    if (!window_.may_continue())
        return;
    Dataset& dataset = workspace_.dataset();
    QString start = QStringLiteral(".");
    if (!dir_path.isEmpty())
        start = dir_path;
    else if (!dataset.last_images_folder().isEmpty() && QFileInfo::exists(dataset.last_images_folder()))
        start = dataset.last_images_folder();
    else if (!open_image().isEmpty())
        start = QFileInfo(open_image()).absolutePath();

    const QString target = absolute_path(
        silent ? start
               : window_.dialogs().existing_directory(window_.widget(),
                                                      QStringLiteral("%1 - Open Directory").arg(app_name()), start));
    if (target.isEmpty())
        return;
    if (!folders_allowed(target, dataset.annotation_folder(), window_.text(QStringLiteral("openDir"))))
        return;
    dataset.set_last_images_folder(target);
    window_.set_clean(); // saved, or given up when asked above: the import must not ask again
    import_images(target);
    // Annotations go to the images folder unless the user asked for them beside each
    // image (which differs for images in subfolders).
    if (dataset.annotation_folder().isNull() && !dataset.annotations_beside_images())
        dataset.set_annotation_folder(target);
    window_.follow_file_marks();
    if (!open_image().isEmpty())
        window_.reload_boxes();
}

void FolderCommands::open_dir_command()
{
    open_images_folder(); // asks about unsaved changes first
}

QString FolderCommands::ask_annotation_folder()
{
    // Annotations usually sit near the images: without an annotation folder, start there.
    const Dataset& dataset = workspace_.dataset();
    const QString start = !dataset.annotation_folder().isNull() ? dataset.annotation_folder()
                          : !dataset.folder().isEmpty()         ? dataset.folder()
                                                                : QStringLiteral(".");
    return absolute_path(window_.dialogs().existing_directory(
        window_.widget(), QStringLiteral("%1 - Save annotations to the directory").arg(app_name()), start));
}

bool FolderCommands::folders_allowed(const QString& images, const QString& labels, const QString& title)
{
    const ServerConfig* config = window_.server_config();
    if (!config || images.isEmpty() || labels.isEmpty())
        return true;
    const QString refusal = sync_refusal(config, images, labels);
    if (refusal.isNull())
        return true;
    window_.error_message(title, refusal);
    return false;
}

void FolderCommands::choose_annotation_folder()
{
    Dataset& dataset = workspace_.dataset();
    const QString chosen = ask_annotation_folder();
    if (chosen.size() > 1 && folders_allowed(dataset.folder(), chosen, window_.text(QStringLiteral("changeSaveDir")))) {
        dataset.set_annotation_folder(chosen);
        dataset.set_annotations_beside_images(false);
        window_.follow_file_marks();
    }
    if (!open_image().isEmpty())
        window_.load_image(open_image());
    window_.status_bar()->showMessage(annotation_folder_message(dataset.annotation_folder()));
}

void FolderCommands::change_save_dir_command()
{
    // The open image is read again from the new folder: its changes are asked about first.
    if (!window_.may_continue())
        return;
    choose_annotation_folder();
}

void FolderCommands::set_keep_subfolders(bool keep)
{
    Dataset& dataset = workspace_.dataset();
    if (keep != dataset.keep_subfolders()) {
        // Boxes drawn on an image that shared its annotation file were never read from or
        // written to any file, and could not be saved before the switch: when the switch
        // gives the image a file of its own that does not exist yet, they simply belong
        // there. Asking to save them first could only fail, and "No" would lose them.
        const QString image = open_image();
        const AnnotationLocation next(dataset.folder(), dataset.annotation_folder(), keep,
                                      window_.save_format().suffix());
        const int row = image.isEmpty() ? -1 : int(dataset.images().indexOf(image));
        const bool boxes_move_along = row >= 0 && workspace_.document().is_modified() &&
                                      !dataset.shares_annotation_with(image).isNull() &&
                                      !next.clashes(dataset.images()).contains(row) &&
                                      !QFileInfo::exists(next.path(image));
        // Otherwise the open image's unsaved boxes go to the place in force when they were
        // drawn, and its boxes are read again from the new place.
        if (boxes_move_along || window_.may_continue()) {
            dataset.set_keep_subfolders(keep);
            window_.follow_file_marks();
            if (!boxes_move_along && !open_image().isEmpty())
                window_.load_image(open_image());
            window_.status_bar()->showMessage(
                keep ? QStringLiteral("Annotations are kept in the images' subfolders inside the annotation folder")
                     : QStringLiteral("Annotations are saved directly in the annotation folder"),
                5000);
        }
    }
    emit keep_subfolders_settled(dataset.keep_subfolders());
}

QString FolderCommands::shared_annotation_text(const QString& image_path) const
{
    const Dataset& dataset = workspace_.dataset();
    const QString other = dataset.shares_annotation_with(image_path);
    // Images of one folder differing only in extension share a file in every mode; the
    // subfolder option parts the others.
    const bool option_parts_them = !dataset.annotation_folder().isNull() && !dataset.keep_subfolders() &&
                                   QFileInfo(image_path).path() != QFileInfo(other).path();
    const QString file = dataset.annotation_location(window_.save_format().suffix()).path(image_path);
    return QStringLiteral("%1 shares the annotation file %2 with %3 (%4)")
        .arg(dataset.shown_name(image_path), QFileInfo(file).fileName(), dataset.shown_name(other),
             option_parts_them ? QStringLiteral("turn on File > %1").arg(window_.text(QStringLiteral("keepSubfolders")))
                               : QStringLiteral("rename one of them"));
}

void FolderCommands::mark_clash_rows()
{
    FileListModel& model = window_.file_list().model();
    const Dataset& dataset = workspace_.dataset();
    // The rows are the list's indices (half of a folder of two cameras' frames may clash:
    // no search per image).
    QHash<int, QString> rows;
    const QStringList& images = dataset.images();
    if (model.images().size() == images.size()) {
        const QHash<int, int>& clashes = dataset.clash_rows();
        rows.reserve(clashes.size());
        for (auto it = clashes.constBegin(); it != clashes.constEnd(); ++it)
            rows.insert(it.key(), dataset.shown_name(images.at(it.value())));
    }
    model.set_shared_annotations(rows);
}

void FolderCommands::select_local_folders(const QString& images_start, const ServerConfig& config)
{
    // Both folders are asked for first and once each; the images folder is opened last,
    // when it is known where its annotations are.
    Dataset& dataset = workspace_.dataset();
    QString start = images_start;
    if (start.isEmpty())
        start = !dataset.last_images_folder().isEmpty() && QFileInfo::exists(dataset.last_images_folder())
                    ? dataset.last_images_folder()
                    : QStringLiteral(".");
    const QString images = absolute_path(window_.dialogs().existing_directory(
        window_.widget(), QStringLiteral("%1 - Open Directory").arg(app_name()), start));
    const QString labels = ask_annotation_folder();
    const QString refusal = images.isEmpty() || labels.size() <= 1 ? QString() : sync_refusal(&config, images, labels);
    if (!refusal.isNull())
        window_.error_message(QStringLiteral("Sync"), refusal);
    else if (labels.size() > 1)
        dataset.set_annotation_folder(labels);
    // The labels folder was declined: not asked again.
    dataset.set_annotations_beside_images(dataset.annotation_folder().isNull());
    if (!images.isEmpty()) {
        dataset.set_last_images_folder(images);
        import_images(images);
    } else if (!open_image().isEmpty()) {
        window_.load_image(open_image()); // its boxes from the labels folder now in force
    }
    const auto shown = [](const QString& folder) { return folder.isEmpty() ? QStringLiteral("(not set)") : folder; };
    window_.status_bar()->showMessage(QStringLiteral("Images folder: %1 | Labels folder: %2")
                                          .arg(shown(dataset.folder()), shown(dataset.annotation_folder())));
}

bool FolderCommands::reload_images_folder()
{
    // Rebuilding the list closes the open image. Its unsaved boxes are asked about before
    // anything is cleared: Cancel keeps them, with the image and the list as they are.
    if (!window_.may_continue())
        return false;
    window_.set_clean(); // saved, or the user chose to drop the changes
    Dataset& dataset = workspace_.dataset();
    const QString image = open_image();
    window_.file_list().model().clear();
    dataset.set_images({});
    import_images(dataset.folder());
    if (!image.isEmpty() && QFileInfo::exists(image))
        window_.load_image(image);
    else if (!dataset.images().isEmpty())
        window_.load_image(dataset.images().first());
    return true;
}

void FolderCommands::delete_image()
{
    const QString image = open_image();
    if (image.isEmpty())
        return;
    Dataset& dataset = workspace_.dataset();
    const int index = dataset.current();
    if (QFileInfo::exists(image)) {
        // To the desktop trash where there is one: a single mis-press must not destroy an
        // image for good. The trash lives under the user's data folder, which a fresh
        // account may not have yet, and the trash code does not create it.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        if (!QFile::moveToTrash(image))
            QFile::remove(image);
    }
    if (dataset.last_images_folder().isEmpty()) {
        window_.close_image();
        return;
    }
    import_images(dataset.last_images_folder());
    if (dataset.count() > 0 && !dataset.images().isEmpty()) {
        dataset.set_current(qMin(index, dataset.images().size() - 1));
        window_.load_image(dataset.images().at(dataset.current()));
    } else {
        window_.close_image();
    }
}
