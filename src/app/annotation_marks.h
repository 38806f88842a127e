#pragma once

#include "formats/label_file_format.h"
#include "ui/file_list_model.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

// Finds the marks of the file list (annotation file present, verified, box count) by
// reading each image's annotation file where the window would load it from: the
// annotation folder, or beside the image when there is none, in the current format.
//
// A folder can hold 100,000 images, so the reading runs on a private one-thread pool,
// in order, and reaches the model in batches as queued calls on the GUI thread. A newer
// start (another folder, format or annotation folder) cancels the older reading, and
// whatever it had already sent is dropped on arrival: no batch of an older reading ever
// lands on the newer list.
//
// Lives on the GUI thread; every public function is called from there. The worker sees
// only copies of the image list and the settings, plus its own cancel flag.
class AnnotationMarks : public QObject {
    Q_OBJECT
public:
    explicit AnnotationMarks(FileListModel* model, QObject* parent = nullptr);
    // Cancels the reading and waits for the worker to stop.
    ~AnnotationMarks() override;
    AnnotationMarks(const AnnotationMarks&) = delete;
    AnnotationMarks& operator=(const AnnotationMarks&) = delete;

    // Reads every row's marks again for annotations in `save_dir` (null: beside each
    // image) in `format`.
    void start(const QString& save_dir, LabelFileFormat format);
    // Starts only when the list was refilled since the last start, or the folder or the
    // format differ from it.
    void follow(const QString& save_dir, LabelFileFormat format);
    // Reads the marks of one image now, on this thread (after it was saved).
    void refresh(const QString& image_path);
    // Stops the reading; the marks not read stay unknown.
    void cancel();
    // A reading is under way.
    bool busy() const { return busy_; }

    // Where the window loads an image's annotation from in that folder and format.
    static QString annotation_path(const QString& image_path, const QString& save_dir, LabelFileFormat format);
    // The marks of one image, read from its annotation file.
    static FileMarks read_marks(const QString& image_path, const QString& save_dir, LabelFileFormat format);

    // Rows per batch at most, and the longest wait before a smaller batch is sent.
    static constexpr int BATCH_ROWS = 2048;
    static constexpr int BATCH_MS = 40;

signals:
    // The reading started last has delivered every row.
    void finished();

private:
    struct Reading {
        std::atomic<bool> cancelled{false};
    };
    void deliver(quint64 reading, int first, const QVector<FileMarks>& marks);

    FileListModel* model_;
    QThreadPool pool_;
    std::shared_ptr<Reading> reading_;
    quint64 generation_ = 0; // the reading whose batches are taken
    bool busy_ = false;
    bool stale_ = true; // the list was refilled since the last start
    QString save_dir_;
    LabelFileFormat format_ = LabelFileFormat::PASCAL_VOC;
    // Rows read afresh on this thread since the reading started: its own older look at
    // them must not overwrite them.
    QSet<int> refreshed_;
};
