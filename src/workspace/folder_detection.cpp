/*
 * Runs a detector over a list of images on a worker thread and merges what it finds into their
 * annotation files. start() fills setup_ and resets report_ before the thread exists; work() then
 * only reads setup_, updates report_ under mutex_ and posts image_done() after each image it gets
 * through. When the thread ends, a queued handler calls wait(), which joins and deletes it, and
 * then emits finished(). The handoff calls mark the points where one thread's writes pass to the
 * other.
 */
#include "workspace/folder_detection.h"

#include "formats/annotation_format.h"
#include "workspace/thread_handoff.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

QList<LabelledProposal> labelled_proposals(const DetectionResult& result, const ClassMapping& mapping)
{
    QList<LabelledProposal> proposals;
    for (const Detection& d : result.detections) {
        // With three class names only indices 0 to 2 are usable; a detection outside them is
        // dropped, as is one whose class the mapping gives no label.
        if (d.class_index < 0 || d.class_index >= result.class_names.size())
            continue;
        if (const std::optional<QString> label = mapping.label_for(result.class_names.at(d.class_index)))
            proposals.append({*label, d.box});
    }
    return proposals;
}

int write_proposals(const FolderJob& job, const QImage& image, const QList<LabelledProposal>& proposals,
                    const AnnotationFormat& format, QStringList& classes, QString* error)
{
    const AnnotatedImage annotated{job.image, image};
    const bool exists = QFileInfo::exists(job.annotation);
    QList<ShapeRecord> existing;
    bool verified = false;
    if (exists) {
        // The reverse case is allowed: if an annotated job's file has gone since the set-up, a new
        // one is made.
        if (!job.annotated) {
            *error = QStringLiteral("its annotation file appeared during the run; left as it is");
            return -1;
        }
        ReadResult read = format.read(job.annotation, annotated);
        if (!read.complete) {
            *error = QStringLiteral("its annotation file could not be read whole; left as it is");
            return -1;
        }
        // The file is rewritten whole below, so its boxes and verified mark must be carried over
        // or they would be lost.
        existing = read.boxes;
        verified = read.verified;
    }
    const QList<ShapeRecord> added = proposals_to_add(
        proposals, existing, exists ? ProposalRule::OverlapNothing : ProposalRule::SameLabelIou);
    // Leaving here means that no folder or file is made for an image without new boxes.
    if (added.isEmpty())
        return 0;
    // New labels go to the end, so earlier positions hold: [car, dog] with two cat boxes becomes
    // [car, dog, cat].
    for (const ShapeRecord& box : added)
        if (!classes.contains(box.label))
            classes.append(box.label);
    QDir().mkpath(QFileInfo(job.annotation).path());
    try {
        format.write(job.annotation, annotated, existing + added, verified, classes);
    } catch (const FormatError& e) {
        *error = e.reason();
        return -1;
    }
    // Counts only the new boxes: 3 existing and 2 added write 5 and give 2.
    return added.size();
}

FolderDetection::FolderDetection(QObject* parent) : QObject(parent)
{
}

FolderDetection::~FolderDetection()
{
    cancel();
    wait();
}

void FolderDetection::start(Setup setup)
{
    // thread_ stays set until wait() clears it, so a start during a run is ignored.
    if (thread_)
        return;
    setup_ = std::move(setup);
    cancel_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        report_ = Report();
        report_.total = setup_.jobs.size();
        report_.classes = setup_.classes;
    }
    thread_ = QThread::create([this] { work(); });
    // With `this` as context the handler runs on this object's thread, where deleting the QThread
    // is possible; run directly on the worker it would wait for itself.
    connect(thread_, &QThread::finished, this, [this] {
        wait();
        emit finished();
    });
    handoff_send(this); // the set-up's last write
    thread_->start();
}

void FolderDetection::cancel()
{
    // Only sets a flag that work() checks before each image, so a cancel during the last image
    // leaves the report's `cancelled` false.
    cancel_ = true;
}

void FolderDetection::wait()
{
    // Makes a second call harmless: the destructor and the finished handler may both come here.
    if (!thread_)
        return;
    thread_->wait();
    handoff_receive(this); // the thread's last write
    delete thread_;
    thread_ = nullptr;
}

FolderDetection::Report FolderDetection::report() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
}

void FolderDetection::image_done(int done, int total, int boxes, const QString& written_image)
{
    handoff_receive(this);
    emit progressed(done, total, boxes, written_image);
}

void FolderDetection::work()
{
    handoff_receive(this);
    // Destroyed after every other local: the thread's last write comes before the mark that
    // the wait for its end receives.
    struct LastWrite {
        const FolderDetection* run;
        ~LastWrite() { handoff_send(run); }
    } last_write{this};
    // One list serves the whole run, so a label added for one image keeps its position for the
    // next.
    QStringList classes = setup_.classes;
    for (const FolderJob& job : setup_.jobs) {
        if (cancel_) {
            std::lock_guard<std::mutex> lock(mutex_);
            report_.cancelled = true;
            break;
        }
        QString problem;
        QString written; // the image
        int added = 0;
        QImageReader reader(job.image);
        // Applies the orientation stored in the file, so the model sees the image upright and its
        // boxes refer to that view.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull()) {
            problem = QStringLiteral("cannot be decoded (%1)").arg(reader.errorString());
        } else {
            const DetectionResult result = setup_.model->detect(image);
            // A model error would meet the following images too, so it ends the run; this image is
            // not counted as done.
            if (!result.error.isEmpty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                report_.stopped = result.error;
                break;
            }
            const QList<LabelledProposal> proposals = labelled_proposals(result, setup_.mapping);
            // The held image counts as done, but its proposals are not in the `boxes` total.
            if (job.held) {
                std::lock_guard<std::mutex> lock(mutex_);
                report_.held = proposals;
                report_.held_job = job;
            } else {
                added = write_proposals(job, image, proposals, *setup_.format, classes, &problem);
                if (added > 0)
                    written = job.image;
            }
        }
        int done = 0, boxes = 0, total = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!problem.isEmpty())
                report_.skipped.append(QStringLiteral("%1: %2").arg(QFileInfo(job.image).fileName(), problem));
            if (!written.isEmpty())
                report_.written.append(job.annotation);
            // A failed write gives -1 and must not lower the total: results of 4, -1 and 0 make 4
            // boxes over 3 images done.
            report_.boxes += std::max(added, 0);
            report_.classes = classes;
            done = ++report_.done;
            boxes = report_.boxes;
            total = report_.total;
        }
        // A call by name, its arguments copied by Qt: nothing made on this thread for the
        // call itself is left for the GUI thread to read or destroy.
        handoff_send(this);
        QMetaObject::invokeMethod(this, "image_done", Qt::QueuedConnection, Q_ARG(int, done), Q_ARG(int, total),
                                  Q_ARG(int, boxes), Q_ARG(QString, written));
    }
}
