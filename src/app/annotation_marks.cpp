#include "app/annotation_marks.h"

#include "workspace/thread_handoff.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

AnnotationMarks::AnnotationMarks(FileListModel* model, QObject* parent) : QObject(parent), model_(model)
{
    pool_.setMaxThreadCount(1);
    // A refilled list is a new list: nothing read for the old one applies to it.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        cancel();
        stale_ = true;
    });
}

AnnotationMarks::~AnnotationMarks()
{
    cancel();
    // Before the QObject part goes: the worker posts its batches to this object.
    pool_.waitForDone();
    handoff_receive(this); // the worker's last use of this object is over
}

FileMarks AnnotationMarks::read_marks(const QString& image_path, const QString& path, const AnnotationFormat& format)
{
    FileMarks marks;
    marks.known = true;
    if (!QFileInfo(path).isFile())
        return marks;
    marks.annotated = true;
    // The same readers as loading, so that the count is the number of boxes the image
    // shows when opened.
    // The image's size only scales the boxes; the count does not need it.
    const ReadResult result = format.read(path, AnnotatedImage{image_path, QImage()});
    // A file the reader gave up on is not an annotation to count on.
    marks.boxes = result.complete ? result.boxes.size() : -1;
    marks.verified = result.verified;
    return marks;
}

void AnnotationMarks::cancel()
{
    if (reading_)
        reading_->cancelled = true;
    // Batches of that reading not taken yet stay in it and go with it.
    reading_.reset();
    busy_ = false;
}

void AnnotationMarks::follow(const AnnotationLocation& location, const AnnotationFormat& format)
{
    if (stale_ || location != location_ || &format != format_)
        start(location, format);
}

void AnnotationMarks::start(const AnnotationLocation& location, const AnnotationFormat& format)
{
    cancel();
    stale_ = false;
    location_ = location;
    format_ = &format;
    refreshed_.clear();
    model_->forget_marks();
    if (model_->rowCount() == 0) {
        emit finished();
        return;
    }
    auto reading = std::make_shared<Reading>();
    reading->images = model_->images(); // shared, not copied: the worker only reads it
    reading->location = location;
    reading->format = &format;
    reading_ = reading;
    busy_ = true;
    // The reading reaches the worker under a lock that the worker takes first: the order
    // stays visible to ThreadSanitizer, which cannot see the order of Qt's own hand-over.
    // The task itself carries nothing but this object's address.
    {
        const std::lock_guard<std::mutex> lock(next_mutex_);
        next_ = reading;
    }
    pool_.start([this] { read_next(); });
}

void AnnotationMarks::read_next()
{
    // However the task ends, its last use of this object comes before the destructor's
    // wait for the pool ends.
    struct LastUse {
        const AnnotationMarks* marks;
        ~LastUse() { handoff_send(marks); }
    } last_use{this};
    std::shared_ptr<Reading> reading;
    {
        const std::lock_guard<std::mutex> lock(next_mutex_);
        reading.swap(next_);
    }
    // A later start took the place of the one that queued this task; that start's own
    // task finds nothing left and ends here.
    if (!reading)
        return;
    const QStringList& images = reading->images;
    const AnnotationLocation& location = reading->location;
    Batch batch;
    QElapsedTimer since_sent;
    since_sent.start();
    for (int row = 0; row < images.size(); ++row) {
        if (reading->cancelled)
            return;
        batch.marks.append(read_marks(images.at(row), location.path(images.at(row)), *reading->format));
        const bool last = row + 1 == images.size();
        if (!last && batch.marks.size() < BATCH_ROWS && since_sent.elapsed() < BATCH_MS)
            continue;
        bool wake = false;
        {
            const std::lock_guard<std::mutex> lock(reading->mutex);
            reading->ready.push_back(std::move(batch));
            reading->done = last;
            wake = !reading->woken;
            reading->woken = true;
        }
        // One call on the GUI thread takes every batch that is waiting by then.
        if (wake)
            QMetaObject::invokeMethod(this, "take_batches", Qt::QueuedConnection);
        batch = Batch();
        batch.first = row + 1;
        since_sent.restart();
    }
}

void AnnotationMarks::take_batches()
{
    // A wake-up of an older reading finds the current one's batches, or none: either way
    // only the current reading's batches are ever taken.
    const std::shared_ptr<Reading> reading = reading_;
    if (!reading)
        return;
    std::vector<Batch> batches;
    bool done = false;
    {
        const std::lock_guard<std::mutex> lock(reading->mutex);
        batches.swap(reading->ready);
        done = reading->done;
        reading->woken = false;
    }
    for (Batch& batch : batches) {
        for (int i = 0; i < batch.marks.size(); ++i)
            if (refreshed_.contains(batch.first + i))
                batch.marks[i] = model_->marks(batch.first + i);
        model_->set_marks(batch.first, batch.marks);
    }
    if (done) {
        busy_ = false;
        reading_.reset();
        emit finished();
    }
}

void AnnotationMarks::refresh(const QString& image_path)
{
    const int row = model_->row_of(image_path);
    if (row < 0)
        return;
    if (busy_)
        refreshed_.insert(row);
    model_->set_marks(row, {read_marks(image_path, location_.path(image_path), *format_)});
}
