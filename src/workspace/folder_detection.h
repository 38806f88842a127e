#pragma once

#include "formats/records.h"
#include "workspace/class_mapping.h"
#include "workspace/detection_service.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

class AnnotationFormat;

// The boxes of a detection with the labels `mapping` gives their classes; boxes of
// dropped classes are left out.
QList<LabelledProposal> labelled_proposals(const DetectionResult& result, const ClassMapping& mapping);

// One image of a folder run.
struct FolderJob {
    QString image;
    QString annotation; // its annotation file in the run's format
    // It had an annotation file when the run was set up (the user agreed to add to it):
    // only proposals that overlap none of its boxes are added.
    bool annotated = false;
    // The image open in the window: detected, but its file is left to the window, which
    // writes it at the end unless the user changed its boxes meanwhile.
    bool held = false;
};

// Writes the proposals for one image into its annotation file (in `format`, replaced
// whole through a save file): added to the boxes the file has when `job.annotated`,
// else into a new file, which is not made when the file has appeared since the run was
// set up. `image` may be null (the writers read its size from the file). Gives the
// number of boxes added (0: nothing written) or -1 with the reason in `error`.
// `classes` grows by the labels a format's class list lacked.
int write_proposals(const FolderJob& job, const QImage& image, const QList<LabelledProposal>& proposals,
                    const AnnotationFormat& format, QStringList& classes, QString* error);

// "Detect Boxes in Folder": runs the model over many images on a thread of its own and
// writes each image's annotation file as soon as its boxes are known, so that a cancelled
// or interrupted run keeps what it wrote. Lives on the GUI thread: its signals arrive
// there, queued.
class FolderDetection : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QList<FolderJob> jobs;
        const AnnotationFormat* format = nullptr; // one of the registry's
        std::shared_ptr<LoadedModel> model;
        ClassMapping mapping;
        QStringList classes; // the class list, for formats that write one
    };
    // What the run did, once finished() came.
    struct Report {
        int total = 0;
        int done = 0; // images worked through (written, without boxes, or skipped)
        int boxes = 0;
        QStringList written; // annotation files written, in order
        QStringList skipped; // "image: reason"
        QString stopped;     // why the whole run stopped early (a model that fails); empty if not
        bool cancelled = false;
        QStringList classes;          // the class list the writers extended
        QList<LabelledProposal> held; // the proposals for the held image
        FolderJob held_job;           // the held image's job (image empty: none)
    };

    explicit FolderDetection(QObject* parent = nullptr);
    // Cancels a run still going and waits for it.
    ~FolderDetection() override;

    void start(Setup setup);
    // The run stops after the image it is on; finished() follows.
    void cancel();
    bool running() const { return thread_ != nullptr; }
    // Waits for the run to end (after a cancel, at most one image).
    void wait();
    Report report() const;

signals:
    // After each image: `written_image` is the image whose annotation file it wrote, or empty.
    void progressed(int done, int total, int boxes, const QString& written_image);
    void finished();

private slots:
    // The queued call of the run's thread after each image.
    void image_done(int done, int total, int boxes, const QString& written_image);

private:
    void work();

    Setup setup_;
    QThread* thread_ = nullptr;
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_; // guards report_
    Report report_;
};
