// Image folders and moving between images: folder import (back to the image last on),
// the two folder choosers and their commands, next/previous with auto-save (skipping
// images that cannot be decoded), the jump to the next image without an annotation, Open,
// Delete, Verify and Open Annotation.
#include "app/main_window.h"

#include "app/folder_paths.h"
#include "app/image_scan.h"
#include "app/resume_points.h"
#include "app/sync_hooks.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "ui/constants.h"
#include "sync/sync_controller.h"
#include "ui/dialog_host.h"
#include "ui/utils.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <QStatusBar>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

QString app_name()
{
    return QString::fromLatin1(APP_NAME);
}

} // namespace

QString MainWindow::counter_str() const
{
    return QStringLiteral("[%1 / %2]").arg(dataset_.current() + 1).arg(dataset_.count());
}

QString MainWindow::current_path() const
{
    return file_path().isEmpty() ? QStringLiteral(".") : QFileInfo(file_path()).absolutePath();
}

void MainWindow::import_dir_images(const QString& dir_path)
{
    if (!may_continue() || dir_path.isEmpty())
        return;
    last_open_dir = absolute_path(dir_path);
    dataset_.set_folder(last_open_dir);
    document_->close(); // the next load opens the folder's first image
    file_list_panel->model().clear();
    dataset_.set_images(scan_all_images(dataset_.folder()));
    const QStringList& images = dataset_.images();
    // Before the first image is shown: its annotation may be one it must not read.
    clashes_stale_ = true;
    find_annotation_clashes();
    // Back to the image the user was last on here, when it is still there.
    const int resumed = int(images.indexOf(ResumePoints(settings).image_for(dataset_.folder())));
    if (!images.isEmpty() && auto_save_before_moving() && may_continue())
        show_readable_image(std::max(resumed, 0), 1, QString());
    // Added after the first image is shown, so that load finds an empty panel. Replaced
    // whole: a dialog raised by that first load runs a nested event loop in which another
    // import may already have filled the panel.
    file_list_panel->model().set_images(dataset_.folder(), images);
    mark_clash_rows();
    if (!file_path().isEmpty()) {
        const int shown = int(images.indexOf(file_path()));
        file_list_panel->set_current_row(shown);
    }
    follow_file_marks();
}

void MainWindow::open_dir_dialog(const QString& dir_path, bool silent)
{
    if (!may_continue())
        return;
    QString start = QStringLiteral(".");
    if (!dir_path.isEmpty())
        start = dir_path;
    else if (!last_open_dir.isEmpty() && QFileInfo::exists(last_open_dir))
        start = last_open_dir;
    else if (!file_path().isEmpty())
        start = QFileInfo(file_path()).absolutePath();

    const QString target = absolute_path(
        silent ? start
               : dialogs().existing_directory(this, QStringLiteral("%1 - Open Directory").arg(app_name()), start));
    if (target.isEmpty())
        return;
    if (!folders_allowed(target, default_save_dir, get_str(QStringLiteral("openDir"))))
        return;
    last_open_dir = target;
    set_clean(); // saved, or given up when asked above: the import must not ask again
    import_dir_images(target);
    // Annotations go to the images folder unless the user asked for them beside each
    // image (which differs for images in subfolders).
    if (default_save_dir.isNull() && !annotations_beside_images_)
        default_save_dir = target;
    follow_file_marks();
    if (!file_path().isEmpty())
        show_bounding_box_from_annotation_file(file_path());
}

void MainWindow::open_dir_command()
{
    open_dir_dialog(); // asks about unsaved changes first
}

QString MainWindow::ask_annotation_folder()
{
    // Annotations usually sit near the images: without an annotation folder, start there.
    const QString start = !default_save_dir.isNull()     ? default_save_dir
                          : !dataset_.folder().isEmpty() ? dataset_.folder()
                                                         : QStringLiteral(".");
    return absolute_path(dialogs().existing_directory(
        this, QStringLiteral("%1 - Save annotations to the directory").arg(app_name()), start));
}

bool MainWindow::folders_allowed(const QString& images, const QString& labels, const QString& title)
{
    if (!sync_->config() || images.isEmpty() || labels.isEmpty())
        return true;
    const QString refusal = sync_refusal(sync_->config(), images, labels);
    if (refusal.isNull())
        return true;
    error_message(title, refusal);
    return false;
}

void MainWindow::change_save_dir_dialog()
{
    const QString chosen = ask_annotation_folder();
    if (chosen.size() > 1 && folders_allowed(dataset_.folder(), chosen, get_str(QStringLiteral("changeSaveDir")))) {
        default_save_dir = chosen;
        annotations_beside_images_ = false;
        follow_file_marks();
    }
    if (!file_path().isEmpty())
        load_file(file_path());
    statusBar()->showMessage(QStringLiteral("%1 . Annotation will be saved to %2")
                                 .arg(QStringLiteral("Change saved folder"), default_save_dir.isNull()
                                                                                 ? QStringLiteral("(beside each image)")
                                                                                 : default_save_dir));
}

void MainWindow::change_save_dir_command()
{
    // The open image is read again from the new folder: its changes are asked about first.
    if (!may_continue())
        return;
    change_save_dir_dialog();
}

bool MainWindow::auto_save_before_moving()
{
    if (!preferences_->auto_save() || store_->leave_unread_annotation() || leave_shared_annotation())
        return true;
    // The file was rewritten since it was read: it stays, and so does the image, now
    // showing what the file holds.
    if (reread_changed_annotation())
        return false;
    if (!default_save_dir.isNull() || annotations_beside_images_) {
        save_file();
        return true;
    }
    // Auto-save needs to know where annotations go; asked once. Cancel puts them beside
    // each image from now on, and the move goes ahead.
    const QString chosen = ask_annotation_folder();
    if (chosen.size() <= 1) {
        annotations_beside_images_ = true;
        save_file();
        statusBar()->showMessage(
            QStringLiteral("%1 . Annotation will be saved to %2")
                .arg(QStringLiteral("Change saved folder"), QStringLiteral("(beside each image)")));
        return true;
    }
    if (!folders_allowed(dataset_.folder(), chosen, get_str(QStringLiteral("changeSaveDir"))))
        return false;
    default_save_dir = chosen;
    const QString message = QStringLiteral("%1 . Annotation will be saved to %2")
                                .arg(QStringLiteral("Change saved folder"), default_save_dir);
    statusBar()->showMessage(message);
    if (file_path().isEmpty())
        return true; // nothing on show: go on to the image asked for
    // The image on show is read again from the chosen folder and stays.
    load_file(file_path());
    statusBar()->showMessage(message);
    return false;
}

bool MainWindow::show_readable_image(int index, int step, QString fallback, bool unannotated_only)
{
    // A few names say enough; a folder of thousands of broken files must not make a
    // status line of all of them.
    constexpr int NAMED = 5;
    QStringList named;
    int skipped = 0;
    const QStringList& images = dataset_.images();
    const int limit = std::min(dataset_.count(), int(images.size()));
    int i = unannotated_only ? find_unannotated(index, step) : index;
    bool shown = false;
    while (i >= 0 && i < limit) {
        const QString target = images.at(i);
        dataset_.set_current(i);
        if (load_file(target)) {
            shown = true;
            break;
        }
        if (++skipped <= NAMED)
            named.append(
                QStringLiteral("%1 (%2)").arg(QFileInfo(target).fileName(), dataset_.unreadable_reason(target)));
        i = unannotated_only ? find_unannotated(i + step, step) : i + step;
    }
    if (!shown && !fallback.isEmpty()) {
        dataset_.set_current(std::max(0, int(images.indexOf(fallback))));
        load_file(fallback);
    }
    if (skipped > 0) {
        QString names = named.join(QStringLiteral(", "));
        if (skipped > NAMED)
            names += QStringLiteral(" and %1 more").arg(skipped - NAMED);
        QString message = skipped == 1 ? QStringLiteral("Skipped unreadable image %1").arg(names)
                                       : QStringLiteral("Skipped %1 unreadable images: %2").arg(skipped).arg(names);
        if (!shown)
            message += QStringLiteral(". No readable image further on.");
        else if (statusBar()->currentMessage().contains(QLatin1String("only part")))
            message = statusBar()->currentMessage() + QStringLiteral(" | ") + message;
        statusBar()->showMessage(message);
    }
    return shown;
}

void MainWindow::open_next_image()
{
    if (!auto_save_before_moving())
        return;
    if (!may_continue() || dataset_.count() <= 0 || dataset_.images().isEmpty())
        return;
    const int next = dataset_.current() + 1;
    if (file_path().isEmpty())
        show_readable_image(0, 1, QString());
    else if (next < dataset_.count() && next < dataset_.images().size())
        show_readable_image(next, 1, file_path());
}

void MainWindow::open_prev_image()
{
    if (!auto_save_before_moving())
        return;
    if (!may_continue() || dataset_.count() <= 0 || file_path().isEmpty())
        return;
    const int prev = dataset_.current() - 1;
    if (prev >= 0 && prev < dataset_.images().size())
        show_readable_image(prev, -1, file_path());
}

QString MainWindow::annotation_file_for(const QString& image_path) const
{
    return annotation_location().path(image_path);
}

AnnotationLocation MainWindow::annotation_location() const
{
    return AnnotationLocation(dataset_.folder(), default_save_dir, keep_annotation_subfolders_,
                              store_->format().suffix());
}

void MainWindow::set_keep_annotation_subfolders(bool keep)
{
    if (keep != keep_annotation_subfolders_) {
        // Boxes drawn on an image that shared its annotation file were never read from or
        // written to any file, and could not be saved before the switch: when the switch
        // gives the image a file of its own that does not exist yet, they simply belong
        // there. Asking to save them first could only fail, and "No" would lose them.
        const AnnotationLocation next(dataset_.folder(), default_save_dir, keep, store_->format().suffix());
        const int row = file_path().isEmpty() ? -1 : int(dataset_.images().indexOf(file_path()));
        const bool boxes_move_along = row >= 0 && dirty() && !shares_annotation_with(file_path()).isNull() &&
                                      !next.clashes(dataset_.images()).contains(row) &&
                                      !QFileInfo::exists(next.path(file_path()));
        // Otherwise the open image's unsaved boxes go to the place in force when they were
        // drawn, and its boxes are read again from the new place.
        if (boxes_move_along || may_continue()) {
            keep_annotation_subfolders_ = keep;
            follow_file_marks();
            if (!boxes_move_along && !file_path().isEmpty())
                load_file(file_path());
            status(keep ? QStringLiteral("Annotations are kept in the images' subfolders inside the annotation folder")
                        : QStringLiteral("Annotations are saved directly in the annotation folder"));
        }
    }
    if (commands_)
        actions().keep_subfolders_option->setChecked(keep_annotation_subfolders_);
}

QString MainWindow::shown_image_name(const QString& image_path) const
{
    const QString prefix = dataset_.folder() + QLatin1Char('/');
    return !dataset_.folder().isEmpty() && image_path.startsWith(prefix) ? image_path.mid(prefix.size()) : image_path;
}

QString MainWindow::shared_annotation_text(const QString& image_path) const
{
    const QString other = shares_annotation_with(image_path);
    // Images of one folder differing only in extension share a file in every mode; the
    // subfolder option parts the others.
    const bool option_parts_them = !default_save_dir.isNull() && !keep_annotation_subfolders_ &&
                                   QFileInfo(image_path).path() != QFileInfo(other).path();
    return QStringLiteral("%1 shares the annotation file %2 with %3 (%4)")
        .arg(shown_image_name(image_path), QFileInfo(annotation_file_for(image_path)).fileName(),
             shown_image_name(other),
             option_parts_them ? QStringLiteral("turn on File > %1").arg(actions().keep_subfolders_option->text())
                               : QStringLiteral("rename one of them"));
}

void MainWindow::find_annotation_clashes()
{
    // The suffix does not matter: two images share a file in every format or in none.
    const AnnotationLocation location(dataset_.folder(), default_save_dir, keep_annotation_subfolders_, QString());
    if (!clashes_stale_ && location == clashes_found_for_)
        return;
    clashes_stale_ = false;
    clashes_found_for_ = location;
    dataset_.find_clashes(location);
    mark_clash_rows();
}

void MainWindow::mark_clash_rows()
{
    FileListModel& model = file_list_panel->model();
    // The rows are the list's indices (half of a folder of two cameras' frames may clash:
    // no search per image).
    QHash<int, QString> rows;
    const QStringList& images = dataset_.images();
    if (model.images().size() == images.size()) {
        const QHash<int, int>& clashes = dataset_.clash_rows();
        rows.reserve(clashes.size());
        for (auto it = clashes.constBegin(); it != clashes.constEnd(); ++it)
            rows.insert(it.key(), shown_image_name(images.at(it.value())));
    }
    model.set_shared_annotations(rows);
}

namespace {

// `stem` + `extension` as a file name in `out`: plain ASCII copied directly (the common
// case, and the hot loop of the search), anything else through the file-name encoding.
void file_name_into(const QStringRef& stem, const QByteArray& extension, QByteArray& out)
{
    out.resize(stem.size());
    char* to = out.data();
    for (const QChar c : stem) {
        if (c.unicode() >= 0x80 || c.unicode() == 0) {
            out = QFile::encodeName(stem.toString());
            break;
        }
        *to++ = static_cast<char>(c.unicode());
    }
    out += extension;
}

} // namespace

int MainWindow::find_unannotated(int from, int step) const
{
    // This walks tens of thousands of rows per key press: the same files as
    // annotation_file_for names, but looked up by name inside an open folder (no path to
    // resolve from the root each time) and with no conversions of whole paths.
    const QStringList& images = dataset_.images();
    const int limit = std::min(dataset_.count(), int(images.size()));
    const QByteArray extension = QFile::encodeName(store_->format().suffix());
    QString open_folder;
    int folder_fd = -1;
    bool opened = false;
    QByteArray name;
    name.reserve(256);
    struct stat st;
    const int found = annotation_location().walk(
        images, from, step, limit, [&](int, const QString& folder, const QStringRef& stem) {
            if (!opened || folder != open_folder) {
                if (folder_fd >= 0)
                    ::close(folder_fd);
                open_folder = folder;
                opened = true;
                folder_fd = ::open(QFile::encodeName(open_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            if (folder_fd < 0) // no such folder: nothing in it is annotated
                return true;
            file_name_into(stem, extension, name);
            return ::fstatat(folder_fd, name.constData(), &st, 0) != 0 || !S_ISREG(st.st_mode);
        });
    if (folder_fd >= 0)
        ::close(folder_fd);
    return found;
}

void MainWindow::move_to_unannotated(int step)
{
    if (!auto_save_before_moving())
        return;
    if (!may_continue() || dataset_.count() <= 0 || dataset_.images().isEmpty())
        return;
    const int from = file_path().isEmpty() ? (step > 0 ? 0 : -1) : dataset_.current() + step;
    if (!show_readable_image(from, step, file_path(), true) && !statusBar()->currentMessage().startsWith("Skipped"))
        status(step > 0 ? QStringLiteral("No image without an annotation after this one")
                        : QStringLiteral("No image without an annotation before this one"));
}

void MainWindow::open_next_unannotated()
{
    move_to_unannotated(1);
}

void MainWindow::open_prev_unannotated()
{
    move_to_unannotated(-1);
}

void MainWindow::note_unreadable(const QString& path, const QString& reason, int row)
{
    dataset_.note_unreadable(path, reason, row);
}

void MainWindow::note_readable(const QString& path, int row)
{
    dataset_.note_readable(path, row);
}

void MainWindow::remember_resume_point()
{
    // The current row is the one shown after any load from the folder list: no search needed.
    if (!dataset_.folder().isEmpty() && !file_path().isEmpty() &&
        dataset_.images().value(dataset_.current()) == file_path())
        ResumePoints(settings).remember(dataset_.folder(), file_path());
}

void MainWindow::file_item_double_clicked(int row)
{
    // The panel's rows are the window's list, so the row is the index; a search only in
    // case they ever part.
    const QString path = file_list_panel->model().absolute_path(row);
    const int index = dataset_.row_of(path, row);
    if (index < 0)
        return;
    // Like the other ways of leaving an image: auto-save, or ask before dropping changes.
    if (preferences_->auto_save() && !store_->leave_unread_annotation() && !leave_shared_annotation() &&
        (!default_save_dir.isNull() || annotations_beside_images_)) {
        if (reread_changed_annotation())
            return;
        save_file();
    }
    if (!may_continue())
        return;
    dataset_.set_current(index);
    // An unreadable image chosen here is not skipped: the status bar says why it cannot
    // be opened.
    load_file(dataset_.images().at(index));
}

void MainWindow::open_file()
{
    if (!may_continue())
        return;
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.%1").arg(QString::fromLatin1(format).toLower()));
    patterns.append(QLatin1Char('*') + store_->format().suffix());
    const QString filter = QStringLiteral("Image & Label files (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString chosen = dialogs().open_file_name(
        this, QStringLiteral("%1 - Choose Image or Label file").arg(app_name()), current_path(), filter);
    if (chosen.isEmpty())
        return;
    dataset_.open_single();
    load_file(chosen);
}

void MainWindow::delete_image()
{
    if (file_path().isEmpty())
        return;
    const int index = dataset_.current();
    if (QFileInfo::exists(file_path())) {
        // To the desktop trash where there is one: a single mis-press must not destroy an
        // image for good. The trash lives under the user's data folder, which a fresh
        // account may not have yet, and the trash code does not create it.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        if (!QFile::moveToTrash(file_path()))
            QFile::remove(file_path());
    }
    if (last_open_dir.isEmpty()) {
        close_file();
        return;
    }
    import_dir_images(last_open_dir);
    if (dataset_.count() > 0 && !dataset_.images().isEmpty()) {
        dataset_.set_current(qMin(index, dataset_.images().size() - 1));
        load_file(dataset_.images().at(dataset_.current()));
    } else {
        close_file();
    }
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
