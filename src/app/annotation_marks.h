#pragma once

#include "formats/format_registry.h"
#include "ui/file_list_model.h"
#include "workspace/annotation_location.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Finds the marks of the file list (annotation file present, verified, box count) by
// reading each image's annotation file where the window would load it from (the
// annotation location in force), in the current format.
//
// A folder can hold 100,000 images, so the reading runs on a private one-thread pool,
// in order, and reaches the model in batches that the GUI thread takes when woken by a
// queued call. A newer start (another folder, format or annotation folder) cancels the
// older reading, and whatever it had read but not handed over goes with it: no batch of
// an older reading ever lands on the newer list.
//
// Lives on the GUI thread; every public function is called from there. The worker sees
// only its Reading: the list and settings it reads (put there before it gets the
// reading) and the batches it hands over under the Reading's lock, plus the cancel flag.
class AnnotationMarks : public QObject {
    Q_OBJECT
public:
    explicit AnnotationMarks(FileListModel* model, QObject* parent = nullptr);
    // Cancels the reading and waits for the worker to stop.
    ~AnnotationMarks() override;
    AnnotationMarks(const AnnotationMarks&) = delete;
    AnnotationMarks& operator=(const AnnotationMarks&) = delete;

    // Reads every row's marks again for annotations at `location` in `format`.
    void start(const AnnotationLocation& location, const AnnotationFormat& format);
    // Starts only when the list was refilled since the last start, or the location or the
    // format differ from it.
    void follow(const AnnotationLocation& location, const AnnotationFormat& format);
    // The same for annotations directly in `save_dir` (null: beside each image).
    void start(const QString& save_dir, const AnnotationFormat& format) { start(flat(save_dir, format), format); }
    void follow(const QString& save_dir, const AnnotationFormat& format) { follow(flat(save_dir, format), format); }
    // Reads the marks of one image now, on this thread (after it was saved).
    void refresh(const QString& image_path);
    // Stops the reading; the marks not read stay unknown.
    void cancel();
    // A reading is under way.
    bool busy() const { return busy_; }

    // The marks of one image, read from its annotation file at `path`.
    static FileMarks read_marks(const QString& image_path, const QString& path, const AnnotationFormat& format);

    // Rows per batch at most, and the longest wait before a smaller batch is sent.
    static constexpr int BATCH_ROWS = 2048;
    static constexpr int BATCH_MS = 40;

signals:
    // The reading started last has delivered every row.
    void finished();

private slots:
    // Puts the batches that the current reading has ready into the model.
    void take_batches();

private:
    struct Batch {
        int first = 0;
        QVector<FileMarks> marks;
    };
    // One reading, shared by the GUI thread and the worker. The list and settings are
    // written before the worker gets the reading and only read after; `mutex` guards the
    // hand-over of the batches.
    struct Reading {
        QStringList images;
        AnnotationLocation location;
        const AnnotationFormat* format = nullptr; // one of the registry's, which live for the whole run
        std::mutex mutex;
        std::vector<Batch> ready; // read, not yet in the model
        bool done = false;        // the last batch is in `ready` (or was taken)
        bool woken = false;       // a take_batches call is on its way
        std::atomic<bool> cancelled{false};
    };
    // The worker's task: reads the reading last started, if no task has taken it yet.
    void read_next();

    FileListModel* model_;
    QThreadPool pool_;
    std::shared_ptr<Reading> reading_; // the one whose batches are taken; null: none
    std::mutex next_mutex_;
    std::shared_ptr<Reading> next_; // started, not yet taken by the worker
    bool busy_ = false;
    bool stale_ = true; // the list was refilled since the last start
    static AnnotationLocation flat(const QString& save_dir, const AnnotationFormat& format)
    {
        return AnnotationLocation(QString(), save_dir, false, format.suffix());
    }
    AnnotationLocation location_;
    const AnnotationFormat* format_ = &FormatRegistry::instance().default_format();
    // Rows read afresh on this thread since the reading started: its own older look at
    // them must not overwrite them.
    QSet<int> refreshed_;
};
