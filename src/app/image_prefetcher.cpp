#include "app/image_prefetcher.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QWaitCondition>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace {

// What identifies the file that was decoded: a rewrite changes the times (the change
// time cannot be set back by any tool), a replacement by rename changes the inode.
struct FileStamp {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const FileStamp& a, const FileStamp& b)
{
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode && a.size == b.size
           && same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

FileStamp stamp_of(const QString& path)
{
    FileStamp stamp;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

qint64 to_ms(const timespec& t)
{
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// True when the file was last touched long enough ago that any later change is sure to
// show as a different stamp (file systems keep times in coarse ticks, some in seconds).
bool settled(const FileStamp& stamp, qint64 settle_ms)
{
    if (!stamp.valid)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 last_touch = std::max(to_ms(stamp.modified), to_ms(stamp.changed));
    return to_ms(now) - last_touch >= settle_ms;
}

struct Entry {
    QString path;
    QImage image;
    FileStamp stamp;
};

} // namespace

struct ImagePrefetcher::State {
    Decoder decoder;
    QThreadPool pool;
    mutable QMutex mutex;
    QWaitCondition changed;
    std::vector<Entry> held;   // at most the shown image and its neighbours
    QStringList wanted;        // the paths allowed in `held`
    QStringList queue;         // paths still to decode, first first
    QString in_flight;         // the path being decoded, empty when none
    bool worker_running = false;
    bool stopping = false;
    qint64 settle_ms = 1000;

    bool holds(const QString& path) const
    {
        return std::any_of(held.begin(), held.end(), [&path](const Entry& e) { return e.path == path; });
    }

    // Moves the images not in `wanted` out of `held` (into `dropped`, so that the caller
    // frees them outside the lock) and takes unwanted paths off the queue.
    void prune(std::vector<Entry>& dropped)
    {
        auto keep_end = std::stable_partition(held.begin(), held.end(),
                                              [this](const Entry& e) { return wanted.contains(e.path); });
        std::move(keep_end, held.end(), std::back_inserter(dropped));
        held.erase(keep_end, held.end());
        QStringList still_queued;
        for (const QString& path : qAsConst(queue))
            if (wanted.contains(path))
                still_queued.append(path);
        queue = still_queued;
    }
};

ImagePrefetcher::ImagePrefetcher(Decoder decoder) : state_(std::make_unique<State>())
{
    state_->decoder = decoder ? std::move(decoder) : Decoder(&ImagePrefetcher::decode_file);
    state_->pool.setMaxThreadCount(1);
    // The worker thread stays around between images; starting one per image costs more
    // than it saves memory.
    state_->pool.setExpiryTimeout(-1);
}

ImagePrefetcher::~ImagePrefetcher()
{
    {
        QMutexLocker lock(&state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
    }
    state_->pool.waitForDone();
}

QImage ImagePrefetcher::decode_file(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

void ImagePrefetcher::set_settle_time(int milliseconds)
{
    QMutexLocker lock(&state_->mutex);
    state_->settle_ms = std::max(0, milliseconds);
}

QImage ImagePrefetcher::take(const QString& path, const QStringList& keep)
{
    std::vector<Entry> dropped;
    QImage image;
    FileStamp decoded_stamp;
    {
        QMutexLocker lock(&state_->mutex);
        state_->wanted = keep;
        state_->wanted.append(path);
        state_->prune(dropped);
        // The caller decodes `path` itself unless it is held or nearly done: a queued
        // decode of it would only duplicate that work.
        state_->queue.removeAll(path);
        while (!path.isEmpty() && state_->in_flight == path)
            state_->changed.wait(&state_->mutex);
        for (const Entry& entry : state_->held) {
            if (entry.path == path) {
                image = entry.image;
                decoded_stamp = entry.stamp;
                break;
            }
        }
    }
    dropped.clear();  // frees the dropped images without holding the lock
    if (image.isNull())
        return QImage();
    if (stamp_of(path) == decoded_stamp)
        return image;
    // The file changed after it was decoded: the held image is stale.
    QMutexLocker lock(&state_->mutex);
    auto& held = state_->held;
    held.erase(std::remove_if(held.begin(), held.end(), [&path](const Entry& e) { return e.path == path; }),
               held.end());
    return QImage();
}

void ImagePrefetcher::prefetch(const QString& current_path, const QImage& current_image,
                               const QStringList& neighbours)
{
    // Stamped after the image was decoded: a change in between leaves a fresh change
    // time, which `settled` rejects, so an image older than its file is never kept.
    const FileStamp current_stamp = current_image.isNull() ? FileStamp() : stamp_of(current_path);
    std::vector<Entry> dropped;
    {
        QMutexLocker lock(&state_->mutex);
        State& s = *state_;
        s.wanted = neighbours;
        s.wanted.append(current_path);
        s.prune(dropped);
        if (!current_image.isNull() && !s.holds(current_path) && settled(current_stamp, s.settle_ms))
            s.held.push_back(Entry{current_path, current_image, current_stamp});
        for (const QString& path : neighbours) {
            if (!path.isEmpty() && path != current_path && !s.holds(path) && path != s.in_flight
                && !s.queue.contains(path))
                s.queue.append(path);
        }
        if (!s.queue.isEmpty() && !s.worker_running && !s.stopping) {
            s.worker_running = true;
            State* state = state_.get();
            s.pool.start([state] { run_worker(state); });
        }
    }
}

void ImagePrefetcher::run_worker(State* state)
{
    QMutexLocker lock(&state->mutex);
    while (!state->stopping && !state->queue.isEmpty()) {
        const QString path = state->queue.takeFirst();
        const qint64 settle_ms = state->settle_ms;
        state->in_flight = path;
        lock.unlock();

        // Stamped before decoding: a change during the decode then shows as a stamp
        // mismatch when the image is taken.
        const FileStamp stamp = stamp_of(path);
        QImage image;
        if (settled(stamp, settle_ms))
            image = state->decoder(path);

        lock.relock();
        state->in_flight.clear();
        if (!image.isNull() && !state->stopping && state->wanted.contains(path) && !state->holds(path))
            state->held.push_back(Entry{path, image, stamp});
        state->changed.wakeAll();
        if (!image.isNull()) {
            // An image nobody wants any more is freed outside the lock.
            lock.unlock();
            image = QImage();
            lock.relock();
        }
    }
    state->worker_running = false;
    state->changed.wakeAll();
}

void ImagePrefetcher::clear()
{
    std::vector<Entry> dropped;
    QMutexLocker lock(&state_->mutex);
    state_->wanted.clear();
    state_->queue.clear();
    dropped.swap(state_->held);
    lock.unlock();
}

bool ImagePrefetcher::wait_for_idle(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeout_ms));
    QMutexLocker lock(&state_->mutex);
    while (state_->worker_running) {
        if (!state_->changed.wait(&state_->mutex, deadline))
            return !state_->worker_running;
    }
    return true;
}

QStringList ImagePrefetcher::held_paths() const
{
    QMutexLocker lock(&state_->mutex);
    QStringList paths;
    for (const Entry& entry : state_->held)
        paths.append(entry.path);
    return paths;
}
