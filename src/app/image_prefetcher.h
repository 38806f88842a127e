#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Decodes the images next to the one on show on a worker thread, so that moving to a
// neighbour ("d", "a") finds its image already decoded instead of decoding a large
// JPEG on the GUI thread.
//
// Memory stays bounded: besides the image on show, only the images asked for as its
// neighbours are kept; everything else is let go as soon as the shown image changes.
// The memory of an image let go is reused for the next decode of an image of the same
// size (fresh memory costs the system time to hand out and to take back), or else
// returned by the worker thread, never during a key press on the GUI thread.
//
// An image is handed out only while its file is the same one that was decoded (same
// device, inode, size, modification and change times); a file changed, replaced or
// removed since is reported as not prefetched, and the caller decodes it afresh.
//
// Once a view size is set, a JPEG much larger than the view is decoded twice: reduced
// (reduced_decode.h) and then in full. The neighbours are decoded reduced before either
// is decoded in full, so that a step in either direction shows a picture at once; the
// shown image's full decode, when asked for, goes before both.
//
// A file whose header asks for more memory than image_allocation_limit() (image_problems.h)
// is not decoded at all: it reads as a null image, as an undecodable file does.
//
// All public functions are meant for one thread (the GUI thread); the decoding runs on
// a private one-thread pool, so it never competes with other users of the global pool
// and never decodes two images at once.
class ImagePrefetcher {
public:
    using Decoder = std::function<QImage(const QString& path)>;

    // `decoder` turns a file into an image on the worker thread. By default (null)
    // QImageReader with the stored orientation applied, like the window's own reading,
    // reusing memory let go of where it fits.
    explicit ImagePrefetcher(Decoder decoder = nullptr);
    // Drops the queued work and waits for a decode in progress.
    ~ImagePrefetcher();
    ImagePrefetcher(const ImagePrefetcher&) = delete;
    ImagePrefetcher& operator=(const ImagePrefetcher&) = delete;

    // `path` is about to be shown and `keep` are its neighbours: every other image is
    // let go. Returns the decoded image of `path` when one is held (waiting for it when
    // it is being decoded right now) and its file has not changed since; otherwise a null
    // image, and the caller decodes the file itself (decode_now).
    QImage take(const QString& path, const QStringList& keep = {});

    // A held image of `path` at any resolution: the full one, or else a reduced one.
    struct Picture {
        QImage image;    // null: none held
        QSize full_size; // the image's own size (the image's size when it is the full one)
        // Beside a full image: the reduced picture decoded before it, if any. Painting a
        // fitted view from it is much cheaper than sampling the full picture.
        QImage preview;
        bool reduced() const { return !image.isNull() && image.size() != full_size; }
    };
    // As take, but a reduced picture is handed out too when the full one is not held
    // (a full decode of `path` already under way is neither waited for nor stopped).
    Picture take_picture(const QString& path, const QStringList& keep = {});

    // The size of the view the images are shown in, in device pixels (empty: unknown, every
    // image is decoded in full only).
    void set_view_size(const QSizeF& pixels);
    QSizeF view_size() const;

    // Decodes `path` reduced for the view on the calling thread (null when it is not a JPEG
    // that a reduction suits: then it is decoded in full).
    Picture decode_reduced_now(const QString& path);

    // Puts the full decode of `path` (shown now, or about to be, as a reduced picture)
    // before all other work.
    void decode_full_first(const QString& path);

    // The full image of `path` when held. With `wait`, a decode of it that is queued or
    // under way is finished first (without one, null).
    QImage full_image(const QString& path, bool wait);

    // Called on the worker thread each time a full decode of a wanted image is held.
    void set_full_ready(std::function<void(const QString& path)> ready);

    // Decodes `path` on the calling thread, as QImageReader with automatic orientation
    // does, into the memory of an image let go of when one of the same size is at hand.
    // Null when the file cannot be decoded.
    QImage decode_now(const QString& path);

    // `current_path` is on show as `current_image`: keep that image (so that stepping back
    // to it needs no decode), let go of every image other than it and `neighbours`, and
    // decode the neighbours not yet held, in the given order, in the background.
    // A reduced `current_image` (smaller than `full_size`) is kept as such; `preview` is a
    // reduced picture shown beside a full `current_image`, kept with it.
    void prefetch(const QString& current_path, const QImage& current_image, const QStringList& neighbours,
                  const QSize& full_size = QSize(), const QImage& preview = QImage());

    // An image the caller lets go of: its memory serves a decode of the same size or is
    // returned by the worker thread, not by whoever drops the last reference.
    void recycle(QImage image);

    // Lets go of every image and all queued work (a decode in progress is finished and
    // thrown away).
    void clear();

    // Blocks until the worker has nothing left to do; false on timeout (negative: no limit).
    bool wait_for_idle(int timeout_ms = -1);

    // Paths whose images are held right now (tests and diagnostics).
    QStringList held_paths() const;

    // A file whose modification or change time lies less than this many milliseconds
    // before the moment it was examined may still be being written, and a later change
    // within the file system's timestamp resolution would go unnoticed: such an image
    // is not kept. Default 1000 ms.
    void set_settle_time(int milliseconds);

    // QImageReader with automatic orientation. When `spare` is the only reference to an
    // image of the size and pixel format the file decodes to, and the decoder is known to
    // write every pixel (JPEG), the image is decoded into spare's memory.
    static QImage decode_file(const QString& path, QImage spare = QImage());

private:
    struct State;
    static void run_worker(State* state);
    std::unique_ptr<State> state_;
};
