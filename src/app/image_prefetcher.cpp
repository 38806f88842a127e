#include "app/image_prefetcher.h"

#include "app/image_problems.h"
#include "app/reduced_decode.h"
#include "workspace/thread_handoff.h"

#include <QFile>
#include <QImageReader>
#include <QThreadPool>

#include <malloc.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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
    return a.valid && b.valid && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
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

// Decodes `path` like QImageReader with automatic orientation. When `spare` is the only
// reference to its memory, that memory is large enough for the picture without being
// much larger, and the decoder is known to write every pixel (JPEG), the picture is
// decoded into spare's memory (a portrait picture fits the memory of a landscape one of
// the same size). Otherwise `unused` gets the spare before the decode takes new memory.
QImage read_image(const QString& path, QImage spare, const std::function<void(QImage&&)>& unused)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A header that claims a huge picture is refused before any memory is taken.
    if (exceeds_allocation_limit(reader.size())) {
        if (!spare.isNull())
            unused(std::move(spare));
        return QImage();
    }
    bool reusable = false;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    qsizetype bytes_per_line = 0;
    // Only decoders known to write every pixel of a reused image qualify: with any other,
    // parts of the previous picture could show through.
    const QByteArray kind = reader.format();
    if (!spare.isNull() && spare.isDetached() && (kind == "jpeg" || kind == "jpg")) {
        size = reader.size();
        format = reader.imageFormat();
        const int depth = QImage::toPixelFormat(format).bitsPerPixel();
        if (size.isValid() && depth > 0) {
            bytes_per_line = ((static_cast<qsizetype>(size.width()) * depth + 31) / 32) * 4; // 32-bit aligned rows
            const qsizetype needed = bytes_per_line * size.height();
            const qsizetype available = spare.sizeInBytes();
            // A much larger block would keep memory nobody uses for as long as the image lives.
            reusable = needed > 0 && needed <= available && available <= needed + needed / 4;
        }
    }
    if (!reusable) {
        if (!spare.isNull())
            unused(std::move(spare));
        return reader.read();
    }
    // A fresh image over the same memory: no text, resolution or colour space of the
    // previous picture carries over. The memory lives as long as the new image.
    auto* owner = new QImage(std::move(spare));
    QImage target(
        owner->bits(), size.width(), size.height(), static_cast<int>(bytes_per_line), format,
        [](void* info) { delete static_cast<QImage*>(info); }, owner);
    if (!reader.read(&target))
        return QImage();
    return target;
}

void free_now(QImage&& image)
{
    image = QImage();
}

struct Entry {
    QString path;
    QImage image;
    FileStamp stamp;
    // False for a shown image whose file changed a moment before it was examined: never
    // handed out, only kept so that its memory is let go of here (reused, or returned
    // off the GUI thread) rather than wherever its last user drops it.
    bool trusted = true;
    QSize full_size; // larger than the image's for a reduced picture
    QImage preview;  // beside a full image: the reduced picture decoded before it, or null
    bool reduced() const { return image.size() != full_size; }
};

} // namespace

struct ImagePrefetcher::State {
    Decoder decoder; // null: decode_file, reusing memory
    QThreadPool pool;
    // Standard locks rather than Qt's: ThreadSanitizer sees the order they give, which it
    // cannot see inside the Qt library.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> held;   // at most the shown image and its neighbours
    QStringList wanted;        // the paths allowed in `held`
    QStringList queue;         // paths still to decode, first first
    QStringList reduced_queue; // paths to decode reduced, first first; before `queue`
    QString urgent;            // the path in `queue` that goes before `reduced_queue`
    QString in_flight;         // the path being decoded, empty when none
    bool in_flight_reduced = false;
    bool in_flight_urgent = false; // decoded because it is on show, however new its file
    QSizeF view_pixels;
    // The image on show, and the one the user just stepped away from. The latter is the
    // neighbour least likely to be wanted next: where it has a reduced picture, only that
    // is kept (a step back shows it at once and decodes the full one), which keeps two
    // large images in memory instead of three.
    QString shown;
    QString behind;
    std::function<void(const QString&)> full_ready;
    // Images let go of: reused by the next decode of the same size, or freed by the
    // worker. Returning a large image's memory to the system takes a noticeable time,
    // which the GUI thread should not spend while the user waits for an image.
    std::vector<QImage> spares;
    // Returns memory while the worker decodes into memory it reuses: the decode takes no
    // new memory then, and the picture on show comes sooner.
    QThreadPool releaser;
    bool worker_running = false;
    bool stopping = false;
    qint64 settle_ms = 1000;

    bool holds(const QString& path) const
    {
        return std::any_of(held.begin(), held.end(), [&path](const Entry& e) { return e.path == path; });
    }

    // A full image of `path` that may be handed out.
    bool holds_trusted(const QString& path) const
    {
        return std::any_of(held.begin(), held.end(),
                           [&path](const Entry& e) { return e.path == path && e.trusted && !e.reduced(); });
    }

    // Only a reduced picture of `path` that may be handed out.
    bool holds_reduced_trusted(const QString& path) const
    {
        return std::any_of(held.begin(), held.end(),
                           [&path](const Entry& e) { return e.path == path && e.trusted && e.reduced(); });
    }

    bool holds_untrusted(const QString& path) const
    {
        return std::any_of(held.begin(), held.end(), [&path](const Entry& e) { return e.path == path && !e.trusted; });
    }

    // `path` is about to be shown, with `keep` as its neighbours.
    void step_to(const QString& path, const QStringList& keep)
    {
        behind = shown != path && keep.contains(shown) ? shown : QString();
        show(path, keep);
    }

    // `path` is on show with `keep` as its neighbours: everything else is let go.
    void show(const QString& path, const QStringList& keep)
    {
        shown = path;
        wanted = keep;
        wanted.append(path);
        prune();
        release_surplus_while_busy();
    }

    // Lets go of the images not in `wanted`, and of the full image of `behind` where its
    // reduced picture stays, and takes unwanted paths off the queue.
    void prune()
    {
        auto keep_end = std::stable_partition(held.begin(), held.end(),
                                              [this](const Entry& e) { return wanted.contains(e.path); });
        for (auto it = keep_end; it != held.end(); ++it)
            give_up(*it);
        held.erase(keep_end, held.end());
        for (Entry& entry : held) {
            if (entry.path == behind && !entry.reduced() && !entry.preview.isNull()) {
                spares.push_back(std::move(entry.image));
                entry.image = std::move(entry.preview);
                entry.preview = QImage();
            }
        }
        queue.removeAll(behind);
        QStringList still_queued;
        for (const QString& path : qAsConst(queue))
            if (wanted.contains(path))
                still_queued.append(path);
        queue = still_queued;
        QStringList still_reduced;
        for (const QString& path : qAsConst(reduced_queue))
            if (wanted.contains(path))
                still_reduced.append(path);
        reduced_queue = still_reduced;
        if (!wanted.contains(urgent))
            urgent.clear();
    }

    // The memory of an entry let go of goes to the worker: a full image's to be reused,
    // a preview's to be returned (a small picture's memory serves no full decode).
    void give_up(Entry& entry)
    {
        spares.push_back(std::move(entry.image));
        if (!entry.preview.isNull())
            spares.push_back(std::move(entry.preview));
    }

    void let_go(const QString& path)
    {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->path == path) {
                give_up(*it);
                held.erase(it);
                return;
            }
        }
    }

    bool holds_full(const QString& path) const
    {
        return std::any_of(held.begin(), held.end(),
                           [&path](const Entry& e) { return e.path == path && !e.reduced(); });
    }

    // The largest image let go of that nobody else refers to any more (its memory may be
    // overwritten), or a null image.
    QImage take_spare()
    {
        auto best = spares.end();
        for (auto it = spares.begin(); it != spares.end(); ++it)
            if (!it->isNull() && it->isDetached() && (best == spares.end() || it->sizeInBytes() > best->sizeInBytes()))
                best = it;
        if (best == spares.end())
            return QImage();
        QImage spare = std::move(*best);
        spares.erase(best);
        return spare;
    }

    QImage decode(const QString& path, QImage spare, const std::function<void(QImage&&)>& unused) const
    {
        if (!decoder)
            return read_image(path, std::move(spare), unused);
        if (!spare.isNull())
            unused(std::move(spare));
        return decoder(path);
    }

    // Takes out of `spares` all but the `reusable` largest ones that nobody else refers to.
    std::vector<QImage> surplus_spares(size_t reusable)
    {
        // The largest are the ones a full decode can reuse.
        std::stable_sort(spares.begin(), spares.end(),
                         [](const QImage& a, const QImage& b) { return a.sizeInBytes() > b.sizeInBytes(); });
        std::vector<QImage> kept;
        std::vector<QImage> surplus;
        for (QImage& image : spares) {
            if (kept.size() < reusable && !image.isNull() && image.isDetached())
                kept.push_back(std::move(image));
            else
                surplus.push_back(std::move(image));
        }
        spares.swap(kept);
        return surplus;
    }

    void release(std::vector<QImage>&& images)
    {
        auto* released = new std::vector<QImage>(std::move(images));
        handoff_send(released);
        releaser.start([released] {
            handoff_receive(released);
            delete released;
        });
    }

    // While the worker is busy with a decode, memory let go of beyond what the decodes to
    // come can reuse is returned at once rather than after it: stepping on quickly would
    // otherwise pile up images that nobody holds (call with the mutex held).
    void release_surplus_while_busy()
    {
        if (in_flight.isEmpty() || stopping)
            return;
        size_t reusable = static_cast<size_t>(queue.size());
        if (!shown.isEmpty() && !holds_full(shown) && !queue.contains(shown) &&
            !(in_flight == shown && !in_flight_reduced))
            ++reusable; // its full decode is about to be asked for
        std::vector<QImage> surplus = surplus_spares(reusable);
        if (!surplus.empty())
            release(std::move(surplus));
    }

    // Starts the worker when it has something to do (call with the mutex held).
    void wake_worker()
    {
        if (worker_running || stopping || (queue.isEmpty() && reduced_queue.isEmpty() && spares.empty()))
            return;
        worker_running = true;
        State* self = this;
        pool.start([self] { ImagePrefetcher::run_worker(self); });
    }
};

ImagePrefetcher::ImagePrefetcher(Decoder decoder) : state_(std::make_unique<State>())
{
    state_->decoder = std::move(decoder);
    state_->pool.setMaxThreadCount(1);
    // The worker thread stays around between images; starting one per image costs more
    // than it saves.
    state_->pool.setExpiryTimeout(-1);
    state_->releaser.setMaxThreadCount(1);
}

ImagePrefetcher::~ImagePrefetcher()
{
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
        // The worker's last step is under the lock: after this wait it touches nothing.
        state_->changed.wait(lock, [this] { return !state_->worker_running; });
    }
    state_->pool.waitForDone();
    state_->releaser.waitForDone();
}

QImage ImagePrefetcher::decode_file(const QString& path, QImage spare)
{
    return read_image(path, std::move(spare), &free_now);
}

void ImagePrefetcher::set_settle_time(int milliseconds)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->settle_ms = std::max(0, milliseconds);
}

QImage ImagePrefetcher::take(const QString& path, const QStringList& keep)
{
    QImage image;
    FileStamp decoded_stamp;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        State& s = *state_;
        // What is let go here stays at hand until the image is on show: its memory
        // serves the next decode (decode_now or the worker's).
        s.step_to(path, keep);
        // The caller decodes `path` itself unless it is held or nearly done: a queued
        // decode of it would only duplicate that work.
        s.queue.removeAll(path);
        s.changed.wait(lock, [&] { return path.isEmpty() || s.in_flight != path; });
        bool untrusted = false;
        for (const Entry& entry : s.held) {
            if (entry.path == path) {
                untrusted = !entry.trusted;
                if (entry.trusted && !entry.reduced()) {
                    image = entry.image;
                    decoded_stamp = entry.stamp;
                }
                break;
            }
        }
        if (untrusted)
            s.let_go(path); // its memory serves the decode that follows
    }
    if (image.isNull())
        return QImage();
    if (stamp_of(path) == decoded_stamp)
        return image;
    // The file changed after it was decoded: the held image is stale.
    image = QImage();
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->let_go(path);
    return QImage();
}

ImagePrefetcher::Picture ImagePrefetcher::take_picture(const QString& path, const QStringList& keep)
{
    Picture picture;
    FileStamp decoded_stamp;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        State& s = *state_;
        s.step_to(path, keep);
        s.reduced_queue.removeAll(path);
        // A reduced decode is quick to wait for; a full one under way goes on, and the
        // caller shows a reduced picture meanwhile.
        s.changed.wait(lock, [&] { return path.isEmpty() || s.in_flight != path || !s.in_flight_reduced; });
        const Entry* best = nullptr;
        for (const Entry& entry : s.held)
            if (entry.path == path && entry.trusted && (!best || best->reduced()))
                best = &entry;
        if (best) {
            picture.image = best->image;
            picture.full_size = best->full_size;
            picture.preview = best->preview;
            decoded_stamp = best->stamp;
        } else if (s.holds_untrusted(path)) {
            s.let_go(path);
        }
    }
    if (picture.image.isNull() || stamp_of(path) == decoded_stamp)
        return picture;
    // The file changed after it was decoded: the held image is stale.
    picture = Picture();
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->let_go(path);
    state_->queue.removeAll(path);
    return picture;
}

void ImagePrefetcher::set_view_size(const QSizeF& pixels)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->view_pixels = pixels;
}

QSizeF ImagePrefetcher::view_size() const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->view_pixels;
}

ImagePrefetcher::Picture ImagePrefetcher::decode_reduced_now(const QString& path)
{
    ReducedPicture reduced = decode_reduced(path, view_size());
    return Picture{std::move(reduced.image), reduced.full_size, QImage()};
}

void ImagePrefetcher::decode_full_first(const QString& path)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    State& s = *state_;
    // A full decode of it already under way as a neighbour's goes on; but a neighbour's
    // decode leaves out a file touched a moment ago, so it is asked for again, and the
    // worker skips it when the one under way did deliver.
    if (path.isEmpty() || s.holds_trusted(path) || (s.in_flight == path && !s.in_flight_reduced && s.in_flight_urgent))
        return;
    if (!s.wanted.contains(path))
        s.wanted.append(path);
    s.queue.removeAll(path);
    s.queue.prepend(path);
    s.urgent = path;
    s.wake_worker();
}

QImage ImagePrefetcher::full_image(const QString& path, bool wait)
{
    QImage image;
    FileStamp decoded_stamp;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        State& s = *state_;
        if (wait && s.queue.contains(path)) {
            s.queue.removeAll(path);
            s.queue.prepend(path);
            s.urgent = path;
            s.wake_worker();
        }
        if (wait)
            s.changed.wait(lock, [&] { return s.stopping || (s.in_flight != path && !s.queue.contains(path)); });
        // An untrusted one too: it is compared with the file right here.
        for (const Entry& entry : s.held) {
            if (entry.path == path && !entry.reduced()) {
                image = entry.image;
                decoded_stamp = entry.stamp;
            }
        }
    }
    if (image.isNull() || stamp_of(path) == decoded_stamp)
        return image;
    return QImage();
}

void ImagePrefetcher::set_full_ready(std::function<void(const QString& path)> ready)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->full_ready = std::move(ready);
}

QImage ImagePrefetcher::decode_now(const QString& path)
{
    QImage spare;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        spare = state_->take_spare();
    }
    // A spare that does not fit goes to the worker, which returns its memory while this
    // decode runs: the decode fills its new memory gradually, so the two hardly overlap.
    QImage image = state_->decode(path, std::move(spare), [this](QImage&& unused) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->spares.push_back(std::move(unused));
        state_->wake_worker();
    });
    if (image.isNull()) {
        // No prefetch follows a failed load: the worker returns what was let go of now.
        // (After a successful one, the neighbours' decodes reuse it first.)
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->wake_worker();
    }
    return image;
}

void ImagePrefetcher::prefetch(const QString& current_path, const QImage& current_image, const QStringList& neighbours,
                               const QSize& full_size, const QImage& preview)
{
    // Stamped after the image was decoded: a change in between leaves a fresh change
    // time, which `settled` rejects, so an image older than its file is never kept.
    const FileStamp current_stamp = current_image.isNull() ? FileStamp() : stamp_of(current_path);
    std::unique_lock<std::mutex> lock(state_->mutex);
    State& s = *state_;
    if (s.shown != current_path)
        s.behind.clear(); // not reached by a step
    s.show(current_path, neighbours);
    const QSize current_full = full_size.isValid() ? full_size : current_image.size();
    if (!current_image.isNull() && !s.holds(current_path)) {
        s.held.push_back(Entry{current_path, current_image, current_stamp, settled(current_stamp, s.settle_ms),
                               current_full, preview});
    } else if (!current_image.isNull() && current_image.size() != current_full) {
        // Shown reduced while its full decode, started at once, finished first: the
        // reduced picture stays as the full one's preview.
        for (Entry& entry : s.held)
            if (entry.path == current_path && !entry.reduced() && entry.preview.isNull())
                entry.preview = current_image;
    }
    if (!s.view_pixels.isEmpty()) {
        for (const QString& path : neighbours) {
            if (!path.isEmpty() && path != current_path && !s.holds(path) &&
                !(path == s.in_flight && s.in_flight_reduced) && !s.reduced_queue.contains(path))
                s.reduced_queue.append(path);
        }
    }
    for (const QString& path : neighbours) {
        // The image just left keeps its reduced picture only (see `behind`).
        const bool reduced_only = path == s.behind && s.holds_reduced_trusted(path);
        if (!path.isEmpty() && path != current_path && !reduced_only && !s.holds_trusted(path) && path != s.in_flight &&
            !s.queue.contains(path))
            s.queue.append(path);
    }
    s.wake_worker();
}

void ImagePrefetcher::run_worker(State* state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        QImage spare;
        QString path;
        bool reduced = false;
        bool urgent = false;
        if (!state->stopping && !state->urgent.isEmpty() && state->queue.contains(state->urgent)) {
            urgent = true;
            path = state->urgent;
            state->queue.removeAll(path);
            state->urgent.clear();
            // Asked for while a neighbour's decode of it was under way, which delivered.
            if (state->holds_full(path))
                continue;
        } else if (!state->stopping && !state->reduced_queue.isEmpty()) {
            path = state->reduced_queue.takeFirst();
            reduced = true;
        } else if (!state->stopping && !state->queue.isEmpty()) {
            path = state->queue.takeFirst();
        }
        if (!path.isEmpty() && !reduced) {
            // An untrusted image of the same file goes first: its memory suits the new one.
            if (state->holds_untrusted(path))
                state->let_go(path);
            spare = state->take_spare();
        }
        // Memory let go of beyond what the queued decodes can reuse is returned before
        // this decode takes any; beside it when it reuses memory.
        std::vector<QImage> freeing = state->surplus_spares(state->stopping ? 0 : state->queue.size());
        if (!freeing.empty() && !spare.isNull() && !state->stopping) {
            state->release(std::move(freeing));
            freeing.clear();
        } else if (!freeing.empty()) {
            lock.unlock();
            freeing.clear();
            lock.lock();
        }
        if (path.isEmpty()) {
            if (state->spares.empty() &&
                (state->stopping || (state->queue.isEmpty() && state->reduced_queue.isEmpty())))
                break;
            continue;
        }
        const qint64 settle_ms = state->settle_ms;
        const QSizeF view = state->view_pixels;
        state->in_flight = path;
        state->in_flight_reduced = reduced;
        state->in_flight_urgent = urgent;
        lock.unlock();

        // Stamped before decoding: a change during the decode then shows as a stamp
        // mismatch when the image is taken.
        const FileStamp stamp = stamp_of(path);
        QImage image;
        QSize full_size;
        // The shown image is decoded whatever its age: its picture is wanted now. One
        // touched a moment ago is only never handed out for a later showing.
        const bool trusted = settled(stamp, settle_ms);
        if (trusted || urgent) {
            if (reduced) {
                ReducedPicture picture = decode_reduced(path, view);
                // A neighbour's reduced picture is kept for as long as it is a neighbour:
                // at the view's size it holds a fraction of the memory and looks the same.
                image = shrunk_to_view(picture.image, picture.full_size, view);
                full_size = picture.full_size;
            } else {
                // A neighbour's picture about to take fresh memory: what the allocator still
                // holds of pictures let go of goes back to the system first, or the new one
                // would come on top of it (on this thread, while nobody waits for it).
                if (spare.isNull() && !urgent)
                    malloc_trim(0);
                image = state->decode(path, std::move(spare), &free_now);
                full_size = image.size();
            }
        }
        spare = QImage();

        lock.lock();
        state->in_flight.clear();
        state->in_flight_reduced = false;
        state->in_flight_urgent = false;
        bool ready = false;
        if (!image.isNull() && !state->stopping && state->wanted.contains(path)) {
            auto it = std::find_if(state->held.begin(), state->held.end(),
                                   [&path](const Entry& e) { return e.path == path; });
            if (it == state->held.end()) {
                state->held.push_back(Entry{path, std::move(image), stamp, trusted, full_size, QImage()});
                ready = !reduced;
            } else if (!reduced && it->reduced() && path == state->behind) {
                // Stepped away from while it was being decoded: like any image just left,
                // it keeps its reduced picture only (the full one serves a later decode).
            } else if (!reduced && it->reduced()) {
                // The reduced picture stays beside the full one, to paint fitted views from.
                QImage preview = std::move(it->image);
                *it = Entry{path, std::move(image), stamp, trusted, full_size, std::move(preview)};
                ready = true;
            } else if (reduced && !it->reduced() && it->preview.isNull() && it->stamp == stamp) {
                it->preview = std::move(image);
            }
        }
        if (!image.isNull() && !reduced)
            state->spares.push_back(std::move(image)); // nobody wants it any more
        state->changed.notify_all();
        const auto full_ready = ready ? state->full_ready : nullptr;
        if (full_ready || !image.isNull()) {
            lock.unlock();
            image = QImage();
            if (full_ready)
                full_ready(path);
            lock.lock();
        }
    }
    state->worker_running = false;
    state->changed.notify_all();
}

void ImagePrefetcher::recycle(QImage image)
{
    if (image.isNull())
        return;
    std::unique_lock<std::mutex> lock(state_->mutex);
    State& s = *state_;
    // Already in hand here: this reference is not the last.
    const qint64 key = image.cacheKey();
    if (std::any_of(s.spares.begin(), s.spares.end(), [key](const QImage& i) { return i.cacheKey() == key; }) ||
        std::any_of(s.held.begin(), s.held.end(),
                    [key](const Entry& e) { return e.image.cacheKey() == key || e.preview.cacheKey() == key; }))
        return;
    s.spares.push_back(std::move(image));
    s.release_surplus_while_busy();
    s.wake_worker();
}

void ImagePrefetcher::clear()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    State& s = *state_;
    s.wanted.clear();
    s.queue.clear();
    s.shown.clear();
    s.behind.clear();
    s.prune();
    s.wake_worker();
}

bool ImagePrefetcher::wait_for_idle(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    const auto idle = [this] { return !state_->worker_running; };
    if (timeout_ms < 0) {
        state_->changed.wait(lock, idle);
        return true;
    }
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), idle);
}

QStringList ImagePrefetcher::held_paths() const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    QStringList paths;
    for (const Entry& entry : state_->held)
        paths.append(entry.path);
    return paths;
}
