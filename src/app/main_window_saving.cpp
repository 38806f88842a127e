// Saving annotations: where the file goes, the changed flag, the unsaved-changes
// question and the choice of format.
#include "app/main_window.h"

#include "app/folder_commands.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/utils.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

namespace {

// The path without its last extension ("a.b.jpg" -> "a.b", "foo" -> "foo").
QString without_extension(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return path;
    return path.left(path.size() - (name.size() - dot));
}

} // namespace

void MainWindow::set_clean()
{
    document_->mark_saved();
    actions().save->setEnabled(false);
    actions().create->setEnabled(true);
}

void MainWindow::set_format(const QString& format_id)
{
    const AnnotationFormat* format = FormatRegistry::instance().by_id(format_id);
    if (!format)
        return;
    actions().save_format->setText(format->display_name());
    actions().save_format->setIcon(new_icon(format->icon_name()));
    label_file_format = format;
    // The marks tell of annotation files in this format; the others' do not count.
    follow_file_marks();
}

void MainWindow::change_format()
{
    set_format(FormatRegistry::instance().next(*label_file_format).id());
    document_->save_format_switched();
}

void MainWindow::save_file()
{
    const QString& image_path = file_path();
    if (image_path.isEmpty())
        return;
    if (refuse_shared_annotation())
        return;
    // In the annotation folder; or saved once already, or annotations go beside each image
    // (the annotation-folder chooser was declined): the file's place is known, no dialog
    // needed.
    if (dataset_.annotation_place_known() || save_attempted) {
        const QString stem = dataset_.annotation_location(label_file_format->suffix()).stem_path(image_path);
        // A kept subfolder may not exist yet in the annotation folder.
        QDir().mkpath(QFileInfo(stem).path());
        _save_file(stem);
    } else {
        _save_file(save_file_dialog(false));
    }
}

bool MainWindow::refuse_shared_annotation()
{
    const QString& image_path = file_path();
    dataset_.update_clashes();
    if (dataset_.shares_annotation_with(image_path).isNull())
        return false;
    // Not even when asked: the file holds the other image's boxes, or will.
    last_save_failed_ = true;
    error_message(
        QStringLiteral("Annotation file shared"),
        QStringLiteral("Not saved: %1.").arg(folder_commands_->shared_annotation_text(image_path).toHtmlEscaped()));
    return true;
}

MainWindow::FileStamp MainWindow::stamp_of(const QString& path)
{
    FileStamp stamp;
    stamp.path = path;
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.modified = info.lastModified();
    // The content too: a rewrite within the file system's time resolution keeps both the
    // size and the time.
    QCryptographicHash digest(QCryptographicHash::Sha1);
    digest.addData(&file);
    stamp.digest = digest.result();
    return stamp;
}

bool MainWindow::reread_changed_annotation()
{
    // Edited boxes are saved over whatever is there: the user's edits win.
    if (dirty() || file_path().isEmpty() || annotation_read_.path.isNull())
        return false;
    if (stamp_of(annotation_read_.path) == annotation_read_)
        return false;
    const QString name = QFileInfo(annotation_read_.path).fileName();
    // Written back now, the boxes read earlier would undo whatever changed the file.
    load_labels({}, false);
    show_bounding_box_from_annotation_file(file_path());
    status(QStringLiteral("%1 changed on disk since it was read: not overwritten, read again").arg(name), 0);
    return true;
}

void MainWindow::save_file_as()
{
    if (file_path().isEmpty())
        return;
    _save_file(save_file_dialog(true));
}

QString MainWindow::save_file_dialog(bool remove_ext)
{
    const QString caption = QStringLiteral("%1 - Choose File").arg(QString::fromLatin1(APP_NAME));
    const QString suffix = label_file_format->suffix();
    const QString filter = QStringLiteral("File (*%1)").arg(suffix);
    QFileDialog dialog(this, caption, current_path(), filter);
    dialog.setDefaultSuffix(suffix.mid(1));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(without_extension(file_path()));
    if (dialogs().run(dialog) != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return QString();
    return remove_ext ? without_extension(chosen.first()) : chosen.first();
}

QString MainWindow::_annotation_path_with_ext(const QString& path) const
{
    return label_file_format->with_suffix(path);
}

void MainWindow::_save_file(const QString& annotation_file_path)
{
    last_save_failed_ = false;
    if (annotation_file_path.isEmpty())
        return;
    if (!save_labels(annotation_file_path)) {
        last_save_failed_ = true;
        return;
    }
    set_clean();
    annotation_unread_ = false; // written whole now
    const QString saved = _annotation_path_with_ext(annotation_file_path);
    annotation_read_ = stamp_of(saved); // what is on disk is what is on show
    refresh_file_mark(file_path());
    emit annotation_saved(saved);
}

bool MainWindow::save_labels(const QString& annotation_file_path)
{
    save_attempted = true;
    const QString path = _annotation_path_with_ext(annotation_file_path);
    // A format that keeps a class list extends it with the labels it lacked, even when the
    // write then fails: those become known classes.
    QStringList classes = labels_->classes();
    try {
        label_file_format->write(path, AnnotatedImage{file_path(), image}, document_->boxes(), document_->verified(),
                                 classes);
        labels_->add_classes(classes);
    } catch (const FormatError& e) {
        labels_->add_classes(classes);
        error_message(QStringLiteral("Error saving label data"), QStringLiteral("<b>%1</b>").arg(e.reason()));
        return false;
    }
    print_console(QStringLiteral("Image:%1 -> Annotation:%2").arg(file_path(), path));
    return true;
}

bool MainWindow::may_continue()
{
    if (!dirty())
        return true;
    switch (discard_changes_dialog()) {
    case QMessageBox::No:
        return true;
    case QMessageBox::Yes:
        // A cancelled save dialog lets the caller go on (the user chose not to save), but
        // a save that failed to write does not: its error box has been shown, and going on
        // would drop boxes the user asked to keep.
        last_save_failed_ = false;
        save_file();
        return !last_save_failed_;
    default:
        return false;
    }
}

QMessageBox::StandardButton MainWindow::discard_changes_dialog()
{
    const QString text = QStringLiteral(
        "You have unsaved changes, would you like to save them and proceed?\nClick \"No\" to undo all changes.");
    return dialogs().message(this, QMessageBox::Warning, QStringLiteral("Attention"), text,
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
}

void MainWindow::error_message(const QString& title, const QString& message)
{
    dialogs().message(this, QMessageBox::Critical, title, QStringLiteral("<p><b>%1</b></p>%2").arg(title, message));
}
