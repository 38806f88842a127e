/*
 * Runs a box detector on the open image or on the opened folder and turns its proposals into
 * boxes, through a detection service that holds the options and the model. Both commands first
 * need a configured service, falling back to the settings dialog, and then a class mapping built
 * afresh from the workspace's classes. For one image the result comes back through a callback and
 * enters the document by the box editor, without touching the annotation file. For a folder, a
 * separate run works behind a progress dialog and writes annotation files, while the open image's
 * proposals may be held back until that run has ended. What happened is told in the status bar or
 * in a message box.
 */
#include "app/detect_commands.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_selection.h"
#include "formats/annotation_format.h"
#include "ui/detect_progress_dialog.h"
#include "ui/detector_settings_dialog.h"
#include "ui/dialog_host.h"
#include "workspace/annotation_store.h"
#include "workspace/box_editor.h"
#include "workspace/class_mapping.h"
#include "workspace/dataset.h"
#include "workspace/folder_detection.h"
#include "workspace/label_policy.h"
#include "workspace/workspace.h"

#include <QFileInfo>
#include <QStatusBar>

namespace {

const QString FOLDER_TITLE = QStringLiteral("Detect Boxes in Folder");

// Counterpart of options_of: a setting copied in only one of the two would be lost or reset on its
// way through the dialog.
DetectorSettingsDialog::Values values_of(const DetectionOptions& o)
{
    DetectorSettingsDialog::Values v;
    v.model = o.detector.model_path;
    v.classes = o.detector.classes_path;
    v.mapping = o.mapping_path;
    v.confidence = o.detector.confidence;
    v.iou = o.detector.iou;
    v.input_size = o.detector.input_size;
    v.add_new_classes = o.add_new_classes;
    v.include_annotated = o.include_annotated;
    return v;
}

// Starts from default options, so a field of DetectionOptions that is not copied here falls back
// to its default each time the dialog's values are applied.
DetectionOptions options_of(const DetectorSettingsDialog::Values& v)
{
    DetectionOptions o;
    o.detector.model_path = v.model;
    o.detector.classes_path = v.classes;
    o.mapping_path = v.mapping;
    o.detector.confidence = float(v.confidence);
    o.detector.iou = float(v.iou);
    o.detector.input_size = v.input_size;
    o.add_new_classes = v.add_new_classes;
    o.include_annotated = v.include_annotated;
    return o;
}

QString boxes_text(int count)
{
    return count == 1 ? QStringLiteral("1 box") : QStringLiteral("%1 boxes").arg(count);
}

} // namespace

// The service gets the loader first and then its options from the workspace's settings, so a
// detector set up earlier needs no new visit to the dialog.
DetectCommands::DetectCommands(Workspace& workspace, const Parts& parts, std::unique_ptr<DetectWindow> window,
                               LoadedModel::Loader loader, QObject* parent)
    : QObject(parent), workspace_(workspace), parts_(parts), window_(std::move(window)), service_(std::move(loader))
{
    service_.restore(workspace_.settings());
}

DetectCommands::~DetectCommands() = default;

// A delay of 0 keeps the text until another message replaces or clears it, which is how QStatusBar
// treats a zero timeout. Without a status bar the text is dropped.
void DetectCommands::status(const QString& text, int delay)
{
    if (parts_.status_bar)
        parts_.status_bar->showMessage(text, delay);
}

void DetectCommands::message(const QString& title, const QString& text, bool error)
{
    parts_.dialogs->message(parts_.window, error ? QMessageBox::Warning : QMessageBox::Information, title, text);
}

// True only when the dialog was accepted; callers take false as the end of their command.
bool DetectCommands::edit_settings()
{
    DetectorSettingsDialog dialog(*parts_.dialogs, parts_.window);
    dialog.set_values(values_of(service_.options()));
    // The check hands its verdict back as text: an empty string accepts the values, anything else
    // is the error. It also applies them to the service, so after acceptance the service's options
    // are already the new ones.
    dialog.set_check([this](const DetectorSettingsDialog::Values& values) {
        const DetectionOptions options = options_of(values);
        if (!options.mapping_path.isEmpty()) {
            // Loaded only to find out whether the file can be read; this mapping is thrown away.
            // make_mapping loads the file again for each detection, so later changes to it count.
            ClassMapping mapping;
            QString error;
            if (!mapping.load_file(options.mapping_path, &error))
                return error;
        }
        QString error;
        return service_.apply(options, &error) ? QString() : error;
    });
    if (parts_.dialogs->run(dialog) != QDialog::Accepted)
        return false;
    // Settings are written only after acceptance, so a cancelled dialog stores nothing.
    service_.store(workspace_.settings());
    status(QStringLiteral("Detector ready: %1").arg(QFileInfo(service_.options().detector.model_path).fileName()));
    return true;
}

// Replaces whatever `mapping` held, then reads the mapping file on top when one is set. On false
// the error has already been shown, and the caller only has to stop.
bool DetectCommands::make_mapping(ClassMapping& mapping)
{
    const DetectionOptions& options = service_.options();
    mapping = ClassMapping(workspace_.labels().classes(), options.add_new_classes);
    QString error;
    if (!options.mapping_path.isEmpty() && !mapping.load_file(options.mapping_path, &error)) {
        message(QStringLiteral("Class mapping"), error, true);
        return false;
    }
    return true;
}

void DetectCommands::detect_boxes()
{
    AnnotationStore& store = workspace_.store();
    if (store.image_path().isEmpty())
        return;
    if (service_.detecting()) {
        status(QStringLiteral("Still detecting boxes..."));
        return;
    }
    if (!service_.configured() && !edit_settings())
        return;
    const QString image_path = store.image_path();
    // The path alone can't tell whether the same file was opened again in the meantime; the
    // image's cache key can. Both are captured by value, since the store may hold another image
    // when the result arrives.
    const qint64 image_key = store.image().cacheKey();
    status(QStringLiteral("Detecting boxes in %1...").arg(QFileInfo(image_path).fileName()), 0);
    service_.detect(store.image(), [this, image_path, image_key](const DetectionResult& result) {
        detected(image_path, image_key, result);
    });
}

// Each way out emits detection_done, also when the result is dropped, fails or adds nothing.
void DetectCommands::detected(const QString& image_path, qint64 image_key, const DetectionResult& result)
{
    AnnotationStore& store = workspace_.store();
    // The image was closed or another opened meanwhile: its boxes do not belong here.
    if (store.image_path() != image_path || store.image().cacheKey() != image_key) {
        status(QStringLiteral("Detection of %1 ended after it was closed: no boxes added.")
                   .arg(QFileInfo(image_path).fileName()));
        emit detection_done();
        return;
    }
    ClassMapping mapping;
    if (!result.error.isEmpty()) {
        // Clears the "Detecting boxes" text, which has no timeout and would otherwise stay behind
        // the error.
        status(QString());
        message(QStringLiteral("Detect Boxes"), result.error, true);
    } else if (make_mapping(mapping)) {
        AnnotationDocument& document = workspace_.document();
        const QList<ShapeRecord> added = proposals_to_add(labelled_proposals(result, mapping), document.boxes(),
                                                          ProposalRule::SameLabelIou);
        if (added.isEmpty()) {
            status(QStringLiteral("Detect Boxes: no new boxes."));
        } else {
            // Taken before the proposals go in: with 3 boxes in the document, the first new one
            // gets index 3. This relies on new boxes being appended at the end.
            const int first = document.count();
            QStringList labels;
            for (const ShapeRecord& box : added)
                labels.append(box.label);
            workspace_.labels().add_classes(labels);
            workspace_.editor().propose(added, QStringLiteral("Detect %1").arg(boxes_text(added.size())));
            if (parts_.canvas && parts_.canvas->editing())
                parts_.canvas->selection()->select(first);
            status(QStringLiteral("Detected %1: the first is selected, Tab steps through them.")
                       .arg(boxes_text(added.size())));
        }
    }
    emit detection_done();
}

void DetectCommands::detect_folder()
{
    Dataset& dataset = workspace_.dataset();
    AnnotationStore& store = workspace_.store();
    if (dataset.folder().isEmpty() || dataset.images().isEmpty()) {
        message(FOLDER_TITLE, QStringLiteral("Open a folder of images first."), false);
        return;
    }
    if (!service_.configured() && !edit_settings())
        return;
    ClassMapping mapping;
    if (!make_mapping(mapping))
        return;
    const AnnotationFormat& format = store.format();
    const AnnotationLocation location = dataset.annotation_location(format.suffix());
    // Has to come before the loop below, which asks for each image whether it shares its
    // annotation file.
    dataset.update_clashes();

    QList<FolderJob> jobs;
    int annotated = 0, shared = 0;
    for (const QString& image : dataset.images()) {
        // Its annotation file is another image's too: writing it would mix their boxes.
        if (!dataset.shares_annotation_with(image).isNull()) {
            ++shared;
            continue;
        }
        // The last field marks the open image, whose file needs the separate handling after the
        // run.
        FolderJob job{image, location.path(image), false, image == store.image_path()};
        job.annotated = QFileInfo::exists(job.annotation);
        if (job.annotated && !service_.options().include_annotated)
            continue;
        // With 10 images, 2 of them sharing a file and 3 of the other 8 annotated, including
        // annotated ones gives 8 jobs and the question "3 of the 8"; No leaves 5. With the option
        // off, the same folder gives 5 jobs and no question.
        annotated += job.annotated ? 1 : 0;
        jobs.append(job);
    }
    // The one answer for the whole run, before it starts: annotation files are rewritten
    // only with it.
    if (annotated > 0) {
        const QString question =
            QStringLiteral("%1 of the %2 images have annotation files. Add the detected boxes that overlap none of "
                           "their boxes to those files?\n\nNo: leave those files as they are.")
                .arg(annotated)
                .arg(jobs.size());
        const QMessageBox::StandardButton answer = parts_.dialogs->message(
            parts_.window, QMessageBox::Question, FOLDER_TITLE, question,
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
        if (answer == QMessageBox::Cancel)
            return;
        // Anything but an explicit Yes counts as No, so existing files are rewritten only on
        // consent.
        if (answer != QMessageBox::Yes)
            jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [](const FolderJob& j) { return j.annotated; }),
                       jobs.end());
    }
    if (jobs.isEmpty()) {
        message(FOLDER_TITLE, QStringLiteral("Every image of the folder has an annotation file in this format."),
                false);
        return;
    }

    FolderDetection::Setup setup;
    setup.jobs = jobs;
    setup.format = &format;
    setup.model = service_.model();
    setup.mapping = mapping;
    setup.classes = workspace_.labels().classes();
    FolderDetection run;
    DetectProgressDialog progress(parts_.window);
    progress.set_progress(0, jobs.size(), 0);
    // Connected before the start, so that no early signal is missed. The image name is empty when
    // a step wrote no file, and then no mark needs reading again.
    connect(&run, &FolderDetection::progressed, &progress,
            [this, &progress](int done, int total, int boxes, const QString& written_image) {
                progress.set_progress(done, total, boxes);
                if (!written_image.isEmpty())
                    window_->refresh_mark(written_image);
            });
    connect(&run, &FolderDetection::finished, &progress, &DetectProgressDialog::finish);
    connect(&progress, &DetectProgressDialog::cancelled, &run, &FolderDetection::cancel);
    run.start(setup);
    parts_.dialogs->run(progress);
    // The run is a local object and its report is read next, so the worker must have ended by
    // here.
    if (run.running()) {
        // The dialog was closed some other way: the run stops with it.
        run.cancel();
        run.wait();
    }
    FolderDetection::Report report = run.report();

    // The open image's file is written only now, and only when its boxes are as they were
    // read: unsaved changes of the user's are neither lost nor written over.
    QString left_out;
    if (!report.held_job.image.isEmpty()) {
        const bool open = store.image_path() == report.held_job.image;
        if (open && workspace_.document().is_modified()) {
            left_out = report.held_job.image;
        } else {
            QString error;
            // Negative means failure, with the reason in `error`; 0 means nothing was added; a
            // positive number is the count of boxes. If the image is no longer the open one, a
            // null image is passed instead.
            const int added = write_proposals(report.held_job, open ? store.image() : QImage(), report.held, format,
                                              report.classes, &error);
            if (added < 0)
                report.skipped.append(QStringLiteral("%1: %2").arg(QFileInfo(report.held_job.image).fileName(), error));
            if (added > 0) {
                report.boxes += added;
                // Also lets the check below find the open image's file among the written ones and
                // reload it.
                report.written.append(report.held_job.annotation);
                window_->refresh_mark(report.held_job.image);
            }
        }
    }
    workspace_.labels().add_classes(report.classes);
    const QString open_image = store.image_path();
    // The path comes from the location the run used, so it compares equal to the paths in the
    // report.
    if (!open_image.isEmpty() && report.written.contains(location.path(open_image))) {
        if (workspace_.document().is_modified())
            left_out = open_image;
        else
            window_->reload_annotation();
    }

    QStringList lines;
    lines << QStringLiteral("Images: %1 of %2 done. %3 written to %4 annotation files.")
                 .arg(report.done)
                 .arg(report.total)
                 .arg(boxes_text(report.boxes))
                 .arg(report.written.size());
    if (report.cancelled)
        lines << QStringLiteral("Cancelled: the files written so far are kept.");
    if (!report.stopped.isEmpty())
        lines << QStringLiteral("Stopped: %1").arg(report.stopped);
    if (!left_out.isEmpty())
        lines << QStringLiteral("%1 has unsaved changes: its annotation file was left as it is.")
                     .arg(QFileInfo(left_out).fileName());
    if (shared > 0)
        lines << QStringLiteral("%1 images that share an annotation file with another were left out.").arg(shared);
    if (!report.skipped.isEmpty()) {
        lines << QStringLiteral("Skipped:");
        // Keeps the message box to a readable height: of 23 skipped images, 20 are listed,
        // followed by "and 3 more".
        const int shown = std::min<int>(report.skipped.size(), 20);
        for (int i = 0; i < shown; ++i)
            lines << QStringLiteral("  ") + report.skipped.at(i);
        if (report.skipped.size() > shown)
            lines << QStringLiteral("  and %1 more").arg(report.skipped.size() - shown);
    }
    // Skipped images or an early stop make it a warning; a cancellation alone stays plain
    // information.
    message(FOLDER_TITLE, lines.join(QLatin1Char('\n')), !report.skipped.isEmpty() || !report.stopped.isEmpty());
}
