/*
 * Runs the dataset commands from the first question to the closing report. Both need an open
 * folder, then get a file name, build a DatasetTransfer over the folder's images in the save
 * format and run it behind a progress window. Export asks about unsaved changes first. Import
 * plans before it writes: the plan tells which images are listed and which have files already, and
 * the questions turn that into a set of images to leave alone. Problems gathered on the way are
 * shown by report().
 */
#include "app/dataset_commands.h"

#include "app/navigation_window.h"
#include "document/annotation_document.h"
#include "formats/annotation_format.h"
#include "formats/dataset_format.h"
#include "ui/dialog_host.h"
#include "workspace/annotation_store.h"
#include "workspace/dataset.h"
#include "workspace/dataset_transfer.h"
#include "workspace/label_policy.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

namespace {

// Problems listed in the message box; the rest are counted.
const int LISTED_PROBLEMS = 15;

QString export_title(const DatasetFormat& format)
{
    return QStringLiteral("Export Dataset as %1").arg(format.display_name());
}

QString import_title(const DatasetFormat& format)
{
    return QStringLiteral("Import Dataset from %1").arg(format.display_name());
}

QString file_filter(const DatasetFormat& format)
{
    return QStringLiteral("%1 files (*%2)").arg(format.display_name(), format.suffix());
}

} // namespace

DatasetCommands::DatasetCommands(Workspace& workspace, NavigationWindow& window, QObject* parent)
    : QObject(parent), workspace_(workspace), window_(window)
{
}

// A folder without images counts as not open, since a transfer over it would have nothing to read
// or write. Callers return at once on false, as the user has been told.
bool DatasetCommands::folder_open()
{
    if (!workspace_.dataset().folder().isEmpty() && !workspace_.dataset().images().isEmpty())
        return true;
    window_.dialogs().message(window_.widget(), QMessageBox::Information, QStringLiteral("No folder open"),
                              QStringLiteral("Open a folder of images first (File > Open Dir)."));
    return false;
}

// The summary goes to the status bar in any case; the box appears when there are problems. With 18
// problems it lists 15 and ends with "... and 3 more"; with 15 or fewer nothing is added.
void DatasetCommands::report(const QString& title, const QString& summary, const QStringList& problems)
{
    window_.status_bar()->showMessage(summary);
    if (problems.isEmpty())
        return;
    QStringList lines = problems.mid(0, LISTED_PROBLEMS);
    if (problems.size() > LISTED_PROBLEMS)
        lines.append(QStringLiteral("... and %1 more").arg(problems.size() - LISTED_PROBLEMS));
    // Both texts go into one arg() call, so a percent sign followed by a digit in a file name is
    // not taken for a place marker.
    window_.dialogs().message(window_.widget(), QMessageBox::Warning, title,
                              QStringLiteral("%1\n\n%2").arg(summary, lines.join(QLatin1Char('\n'))));
}

void DatasetCommands::export_dataset(const DatasetFormat& format)
{
    if (!folder_open())
        return;
    // The file is made from the annotation files: unsaved boxes would not be in it.
    if (!window_.may_continue())
        return;
    const Dataset& dataset = workspace_.dataset();
    const QString title = export_title(format);
    // A dialog object is set up here, unlike in the import, to get save mode, a default suffix and
    // a suggested name.
    QFileDialog chooser(window_.widget(), title, dataset.folder(), file_filter(format));
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setDefaultSuffix(format.suffix().mid(1));
    chooser.selectFile(QStringLiteral("annotations") + format.suffix());
    if (window_.dialogs().run(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty())
        return;
    const QString file = chooser.selectedFiles().first();

    const AnnotationFormat& source = workspace_.store().format();
    const DatasetTransfer transfer(dataset.folder(), dataset.images(), dataset.annotation_location(source.suffix()),
                                   source);
    const std::unique_ptr<ProgressWindow> progress = window_.dialogs().progress(
        window_.widget(), title, QStringLiteral("Reading the %1 annotation files...").arg(source.display_name()),
        dataset.images().size());
    const DatasetTransfer::ExportOutcome outcome = transfer.export_to(
        format, file, workspace_.labels().classes(), [&](int done, int) { return progress->advance(done); });
    // Tested before written, because a cancelled export has written nothing either and would
    // otherwise be shown as a failure.
    if (outcome.cancelled) {
        window_.status_bar()->showMessage(QStringLiteral("Export cancelled: nothing written"));
        return;
    }
    if (!outcome.written) {
        window_.error_message(title,
                              QStringLiteral("%1 was not written: %2")
                                  .arg(QDir::toNativeSeparators(file), outcome.problems.join(QLatin1Char('\n'))));
        return;
    }
    report(title,
           QStringLiteral("Exported %1 images with %2 boxes to %3")
               .arg(outcome.images)
               .arg(outcome.boxes)
               .arg(QDir::toNativeSeparators(file)),
           outcome.problems);
}

void DatasetCommands::import_dataset(const DatasetFormat& format)
{
    if (!folder_open())
        return;
    const Dataset& dataset = workspace_.dataset();
    const QString title = import_title(format);
    const QString file = window_.dialogs().open_file_name(window_.widget(), title, dataset.folder(),
                                                          file_filter(format));
    if (file.isEmpty())
        return;

    AnnotationStore& store = workspace_.store();
    const AnnotationFormat& target = store.format();
    const DatasetTransfer transfer(dataset.folder(), dataset.images(), dataset.annotation_location(target.suffix()),
                                   target);
    // The plan comes before the questions and the writing is left to import() below, so the
    // returns in between leave the annotation files as they were.
    const DatasetTransfer::ImportPlan plan = transfer.plan_import(format, file);
    if (!plan.readable) {
        window_.error_message(title, plan.problems.join(QLatin1Char('\n')));
        return;
    }
    QStringList problems = plan.problems;
    // Images that import() must not write, filled from two sources: the open image with unsaved
    // changes and, on the answer No, those that have files already.
    QSet<QString> leave;
    // Its file written under the user's edits would lose one or the other.
    const QString& open_image = store.image_path();
    const bool open_listed = !open_image.isEmpty() && plan.images.contains(open_image);
    if (open_listed && store.document().is_modified()) {
        leave.insert(open_image);
        problems.prepend(QStringLiteral("%1: left out, it has unsaved changes").arg(dataset.shown_name(open_image)));
    }
    // Files already spared are not counted. With 5 existing files, one of them the open image's
    // with unsaved changes, the question says 4; if that one is the sole existing file, no
    // question is asked.
    int replaced = 0;
    for (const QString& image : plan.existing)
        replaced += leave.contains(image) ? 0 : 1;
    if (replaced > 0) {
        const QMessageBox::StandardButton answer = window_.dialogs().message(
            window_.widget(), QMessageBox::Question, title,
            QStringLiteral("Annotation files exist already for %1 of the %2 images in this file.\n"
                           "Replace them with the file's boxes? (No imports the other images only.)")
                .arg(replaced)
                .arg(plan.images.size()),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
        if (answer == QMessageBox::Cancel)
            return;
        // The import still goes on after No, with the listed images that have no annotation file
        // yet.
        if (answer == QMessageBox::No)
            leave.unite(plan.existing);
    }

    const std::unique_ptr<ProgressWindow> progress = window_.dialogs().progress(
        window_.widget(), title, QStringLiteral("Writing the %1 annotation files...").arg(target.display_name()),
        plan.images.size());
    // A format that keeps a class list extends it with the labels it lacked.
    QStringList classes = workspace_.labels().classes();
    const DatasetTransfer::ImportOutcome outcome = transfer.import(
        plan, leave, classes, [&](int done, int) { return progress->advance(done); });
    // Done after a cancelled import too, because files written before the cancel may use the new
    // labels.
    workspace_.labels().add_classes(classes);
    if (!outcome.written.isEmpty())
        emit annotation_files_written();
    // The open image is read again just when its own file was written. With unsaved changes it was
    // put in leave above, so this does not throw edits away.
    if (open_listed && outcome.written.contains(open_image))
        window_.reload_boxes();
    problems += outcome.problems;
    QString summary = QStringLiteral("Imported the annotations of %1 images from %2")
                          .arg(outcome.written.size())
                          .arg(QDir::toNativeSeparators(file));
    if (outcome.cancelled)
        summary = QStringLiteral("Import cancelled after %1 annotation files").arg(outcome.written.size());
    report(title, summary, problems);
}
