// Saving annotations: where the file goes, the changed flag, the unsaved-changes
// question and the choice of format.
#include "app/main_window.h"

#include "app/folder_commands.h"
#include "document/annotation_document.h"
#include "ui/constants.h"
#include "ui/dialog_host.h"
#include "ui/utils.h"

#include <QAction>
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

bool MainWindow::save_file()
{
    const QString& image_path = file_path();
    if (image_path.isEmpty())
        return true;
    if (refuse_shared_annotation())
        return false;
    // In the annotation folder; or saved once already, or annotations go beside each image
    // (the annotation-folder chooser was declined): the file's place is known, no dialog
    // needed.
    if (dataset_.annotation_place_known() || store_->save_attempted()) {
        const QString stem = dataset_.annotation_location(store_->format().suffix()).stem_path(image_path);
        // A kept subfolder may not exist yet in the annotation folder.
        QDir().mkpath(QFileInfo(stem).path());
        return save_to(stem);
    }
    return save_to(save_file_dialog(false));
}

bool MainWindow::refuse_shared_annotation()
{
    const QString& image_path = file_path();
    dataset_.update_clashes();
    if (dataset_.shares_annotation_with(image_path).isNull())
        return false;
    // Not even when asked: the file holds the other image's boxes, or will.
    error_message(
        QStringLiteral("Annotation file shared"),
        QStringLiteral("Not saved: %1.").arg(folder_commands_->shared_annotation_text(image_path).toHtmlEscaped()));
    return true;
}

bool MainWindow::reread_changed_annotation()
{
    const QString changed = store_->reread_changed_annotation(dataset_.annotation_location(store_->format().suffix()));
    if (changed.isNull())
        return false;
    status(QStringLiteral("%1 changed on disk since it was read: not overwritten, read again")
               .arg(QFileInfo(changed).fileName()),
           0);
    return true;
}

void MainWindow::save_file_as()
{
    if (file_path().isEmpty())
        return;
    save_to(save_file_dialog(true));
}

QString MainWindow::save_file_dialog(bool remove_ext)
{
    const QString caption = QStringLiteral("%1 - Choose File").arg(QString::fromLatin1(APP_NAME));
    const QString suffix = store_->format().suffix();
    const QString filter = QStringLiteral("File (*%1)").arg(suffix);
    const QString start = file_path().isEmpty() ? QStringLiteral(".") : QFileInfo(file_path()).absolutePath();
    QFileDialog dialog(this, caption, start, filter);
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

bool MainWindow::save_to(const QString& target)
{
    // A format that keeps a class list extends it with the labels it lacked, even when the
    // write then fails: those become known classes.
    QStringList classes = labels_->classes();
    const AnnotationStore::WriteOutcome outcome = store_->save(target, classes);
    labels_->add_classes(classes);
    if (outcome.failed) {
        error_message(QStringLiteral("Error saving label data"), QStringLiteral("<b>%1</b>").arg(outcome.error));
        return false;
    }
    if (!outcome.annotation_path.isNull())
        set_clean();
    return true;
}

bool MainWindow::may_continue()
{
    if (!dirty())
        return true;
    const QString text = QStringLiteral(
        "You have unsaved changes, would you like to save them and proceed?\nClick \"No\" to undo all changes.");
    switch (dialogs().message(this, QMessageBox::Warning, QStringLiteral("Attention"), text,
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::No:
        return true;
    case QMessageBox::Yes:
        // A cancelled save dialog lets the caller go on (the user chose not to save), but
        // a save that failed to write does not: its error box has been shown, and going on
        // would drop boxes the user asked to keep.
        return save_file();
    default:
        return false;
    }
}

void MainWindow::error_message(const QString& title, const QString& message)
{
    dialogs().message(this, QMessageBox::Critical, title, QStringLiteral("<p><b>%1</b></p>%2").arg(title, message));
}
