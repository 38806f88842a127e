// "d" on a folder of 24-megapixel JPEGs.
//
// Prints, as min and median over several presses (the machine is shared, single runs are
// noisy), with the image fitted into a view of 1920x1080:
// - the time from the key press to the next image painted at fit-to-window with the
//   GUI thread idle again, against QImageReader alone decoding one such image into
//   memory of the same size that it already holds (QImageReader::read(QImage*) into a
//   preallocated image, which is what the window does with the memory of an image it let
//   go of): cold (the next image's file changed, so it must be decoded on the spot: it
//   is painted reduced first), target <= 0.35x, and the full-resolution picture in its
//   place, painted, target <= 1.2x; prefetched (the user looked at the image long enough
//   for the background decode), target <= 0.15x. The decode into fresh memory is printed beside
//   it: the difference (the new pages of a 96 MB image) is what reusing memory saves,
//   a saving of its own rather than part of the ratio. A press whose next file was
//   replaced by a portrait picture decodes into memory of another shape, so it is
//   compared with the decode into fresh memory;
// - the same for QImageReader decoding the reduced picture alone (1/2 for this view),
//   which bounds what the cold press can reach;
// - the peak resident memory (VmHWM) while walking 200 such images, against a fixed
//   baseline (see below) plus three decoded images.
// The presses and the reference decodes are interleaved, and the GUI thread (which both
// the press and the reference decode on) is pinned to one CPU while they are timed: the
// vCPUs of these machines run at unequal speeds. The other threads, the background
// decoder's among them, are kept on the other CPUs then: pinned, the GUI thread could not
// be moved away from a decode started in the background, as the system does unpinned.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (xcb under Xvfb
// adds the cost of putting the window on the X server). Quick mode (see bench_support.h)
// walks a dozen small images and presses once of each kind.
#include "bench_support.h"

#include "app/image_walker.h"
#include "app/folder_commands.h"
#include "app/main_window.h"
#include "canvas/canvas.h"
#include "ui/dialog_host.h"
#include "ui/resources_init.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTransform>

#include <algorithm>
#include <thread>
#include <cstdio>
#include <stdio.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/time.h>
#include <utime.h>
#include <vector>

// Qt's own entry to the shortcut machinery (what a real key press goes through first).
bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods, const QString& text,
                                  bool autorep, ushort count);

namespace {

const int WIDTH = full_or_quick(6000, 600);
const int HEIGHT = full_or_quick(4000, 400);
constexpr int DISTINCT_IMAGES = 4;
const int FILE_COUNT = full_or_quick(200, 12);
const int PRESSES = full_or_quick(9, 1); // per kind
// The view the images are fitted into (the canvas's scroll area); in quick mode one that
// the window's docks let it have and that still asks for pictures reduced by half.
const QSize VIEW = full_or_quick(QSize(1920, 1080), QSize(240, 480));

// QImageReader alone, as the window reads (automatic orientation), into fresh memory;
// milliseconds.
double decode_like_window(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    const double ms = timer.nsecsElapsed() / 1e6;
    check_work(!image.isNull(), qPrintable(QStringLiteral("decode of %1").arg(path)));
    return ms;
}

// The same decode into `reused`, an image of the decoded size and format that the reader
// fills in place; milliseconds.
double decode_into(const QString& path, QImage* reused)
{
    const uchar* const memory = reused->constBits();
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const bool ok = reader.read(reused);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!check_work(ok, qPrintable(QStringLiteral("decode of %1").arg(path))))
        return ms;
    if (reused->constBits() != memory)
        std::fprintf(stderr, "the reference decode did not reuse its memory\n");
    return ms;
}

// QImageReader alone decoding the picture reduced to `size` (libjpeg's scaling); ms.
double decode_reduced_like_window(const QString& path, const QSize& size)
{
    QElapsedTimer timer;
    timer.start();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setScaledSize(size);
    const QImage image = reader.read();
    const double ms = timer.nsecsElapsed() / 1e6;
    check_work(image.size() == size, qPrintable(QStringLiteral("reduced decode of %1").arg(path)));
    return ms;
}

long status_kb(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Resets VmHWM to the current RSS (Linux 4.0 and later); false when not possible.
bool reset_peak_rss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// A photo-like picture: gradients, a few shapes, moderate noise (so the JPEG is neither
// trivial to decode nor huge).
QImage make_picture(int seed)
{
    QImage image(WIDTH, HEIGHT, QImage::Format_RGB32);
    QRandomGenerator rng(static_cast<quint32>(seed));
    for (int y = 0; y < HEIGHT; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < WIDTH; ++x) {
            const int n = static_cast<int>(rng.generate() % 10);
            line[x] = qRgb((x * 255 / WIDTH + seed * 40 + n) & 255, (y * 255 / HEIGHT + n) & 255,
                           ((x + y) / 37 + seed * 20 + n) & 255);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor::fromHsv(static_cast<int>(rng.bounded(360)), 200, 220));
        painter.drawEllipse(QPointF(rng.bounded(WIDTH), rng.bounded(HEIGHT)), 200 + rng.bounded(800),
                            200 + rng.bounded(600));
    }
    return image;
}

// Watches the canvas's paints: which pixmap at which scale was painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(Canvas* canvas) : canvas_(canvas) { canvas->installEventFilter(this); }
    qint64 last_key = 0;
    double last_scale = 0;
    bool last_full = false; // the last paint showed the full-resolution picture
    int paints = 0;
    int reduced_paints = 0; // paints of a reduced picture

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == canvas_ && event->type() == QEvent::Paint) {
            last_key = canvas_->pixmap().cacheKey();
            last_scale = canvas_->scale();
            last_full = canvas_->pixmap().size() == canvas_->image_size();
            reduced_paints += last_full ? 0 : 1;
            ++paints;
        }
        return false;
    }

private:
    Canvas* canvas_;
};

struct Bench {
    MainWindow& window;
    PaintWatch& watch;
    bool key_path_works = true;
    int stuck = 0; // presses after which the same image was still on show

    struct Press {
        double painted = 0; // ms until the new image was painted, at any resolution
        double full = 0;    // ms until its full-resolution picture was painted
    };

    // Presses "d" the way a keyboard does and returns the milliseconds until the new
    // image was painted at fit-to-window and no event is left pending.
    double press_next() { return press_next_until_full(false).painted; }

    // The same, and also the milliseconds until the full-resolution picture was painted
    // in the place of a reduced one.
    Press press_next_until_full(bool wait_for_full = true)
    {
        const QString before = window.file_path();
        QElapsedTimer timer;
        timer.start();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        if (key_path_works) {
            if (!qt_sendShortcutOverrideEvent(target, 0, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"), false, 1)) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
                QApplication::sendEvent(target, &press);
            }
        }
        if (window.file_path() == before && !key_path_works)
            window.actions().open_next_image->trigger();
        if (window.file_path() == before && key_path_works) {
            std::printf("(key press did not reach the action; triggering it instead)\n");
            key_path_works = false;
            timer.restart();
            window.actions().open_next_image->trigger();
        }
        if (window.file_path() == before)
            ++stuck;
        const qint64 key = window.parts().canvas->pixmap().cacheKey();
        const double scale = window.parts().canvas->scale();
        // Until the new image was painted at its final scale and a pass finds nothing to
        // do; then until the full picture is painted (when it is not already).
        Press press;
        bool painted = false;
        QElapsedTimer guard;
        guard.start();
        while (guard.elapsed() < 10000) {
            const int paints = watch.paints;
            QApplication::sendPostedEvents();
            QApplication::processEvents(QEventLoop::AllEvents);
            const bool idle = watch.paints == paints && watch.last_scale == scale;
            // The first pass that painted the new image at its final scale (the full picture
            // may follow so soon that no idle pass comes in between).
            const bool painted_now = watch.paints != paints && watch.last_scale == scale;
            if (!painted && (idle || painted_now) && (watch.last_key == key || watch.last_full)) {
                painted = true;
                press.painted = timer.nsecsElapsed() / 1e6;
            }
            if (painted && (!wait_for_full || (idle && watch.last_full))) {
                press.full = timer.nsecsElapsed() / 1e6;
                break;
            }
        }
        if (!painted)
            press.painted = press.full = timer.nsecsElapsed() / 1e6;
        if (wait_for_full)
            check_work(watch.last_full, "the full-resolution picture was painted");
        return press;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    prepare_bench_environment(home);
    QApplication app(argc, argv);
    init_boxwright_resources();

    QTemporaryDir work;
    const QString images_dir = work.path() + QStringLiteral("/images");
    const QString labels_dir = work.path() + QStringLiteral("/labels");
    QDir().mkpath(images_dir);
    QDir().mkpath(labels_dir);
    QElapsedTimer build;
    build.start();
    QStringList sources;
    for (int i = 0; i < DISTINCT_IMAGES; ++i) {
        const QString source = work.path() + QStringLiteral("/source%1.jpg").arg(i);
        make_picture(i + 1).save(source, "JPEG", 90);
        sources.append(source);
    }
    const QString portrait = work.path() + QStringLiteral("/portrait.jpg");
    make_picture(DISTINCT_IMAGES + 1).transformed(QTransform().rotate(90)).save(portrait, "JPEG", 90);
    QStringList files;
    for (int i = 1; i <= FILE_COUNT; ++i) {
        const QString file = images_dir + QStringLiteral("/img%1.jpg").arg(i);
        QFile::copy(sources.at(i % DISTINCT_IMAGES), file);
        files.append(file);
    }
    std::printf("made %d JPEGs of %dx%d (%.1f MB each) in %.1f s\n", FILE_COUNT, WIDTH, HEIGHT,
                QFile(files.first()).size() / 1e6, build.elapsed() / 1000.0);
    QThread::msleep(1100); // files as a user finds them: not written a moment ago

    // Saving prints one line per image on standard output; keep the figures readable.
    std::fflush(stdout);
    const int saved_stdout = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);

    // A first decode loads the JPEG plugin and its library: part of the fixed baseline.
    decode_like_window(sources.first());
    const QString calibration_file = files.at(FILE_COUNT * 3 / 4);
    const double calibration = decode_like_window(calibration_file);

    MainWindow window(QString(), QString(), QString(), std::make_shared<CancelAllDialogs>());
    window.workspace().dataset().set_annotation_folder(
        labels_dir); // Auto Save (on by default) writes here on every "d"
    window.resize(1200, 800);
    window.show();
    window.activateWindow();
    process_events_for(300);
    // The view made VIEW large, whatever the frame around it takes.
    const QWidget* view = window.parts().scroll_area->viewport();
    window.resize(window.size() + VIEW - view->size());
    process_events_for(300);
    if (!check_work(view->size() == VIEW, "the view has the size asked for"))
        std::fprintf(stderr, "view %dx%d\n", view->width(), view->height());
    PaintWatch watch(window.parts().canvas);
    Bench bench{window, watch};

    // Memory. The fixed baseline is the window after it has shown a few images as wide as
    // the large ones but only 16 rows high (so that every fixed cost of showing images is
    // paid: the background decoder's thread, the lists, the annotation writer, and the
    // decoding and painting buffers that grow with the image width), plus the decoder's
    // own working memory (the peak of one 24-megapixel decode beyond the image it
    // produces). Then the peak while walking all 200 large images with look times from
    // none to longer than a decode.
    const QString small_dir = work.path() + QStringLiteral("/small");
    QDir().mkpath(small_dir);
    for (int i = 1; i <= 3; ++i) {
        QImage small(WIDTH, 16, QImage::Format_RGB32);
        small.fill(QColor::fromHsv(i * 100, 200, 200));
        small.save(small_dir + QStringLiteral("/s%1.jpg").arg(i), "JPEG", 90);
    }
    QThread::msleep(1100);
    window.parts().folder_commands->import_images(small_dir);
    for (int i = 0; i < 2; ++i) {
        process_events_for(200);
        bench.press_next();
    }
    process_events_for(300);
    const double image_kb = WIDTH * HEIGHT * 4.0 / 1024;
    const long idle_kb = status_kb("VmRSS:");
    bool peak_reset = reset_peak_rss();
    // On a thread of its own, like the background decoder (a thread's first large decode
    // sets up its own allocator arena).
    std::thread([&calibration_file] { decode_like_window(calibration_file); }).join();
    const long one_decode_peak_kb = status_kb("VmHWM:");
    const double decoder_kb = std::max(0.0, one_decode_peak_kb - image_kb - idle_kb);
    const double baseline_kb = idle_kb + decoder_kb;
    peak_reset = peak_reset && reset_peak_rss();
    window.parts().folder_commands->import_images(images_dir);
    // From the first image, whatever the folder's resume point says (a fresh home folder
    // has none, but the walk must not depend on that).
    if (window.workspace().dataset().current() != 0)
        window.parts().walker->open_row(0);
    process_events_for(50);
    const int look_ms[] = {0, static_cast<int>(calibration / 3), static_cast<int>(calibration),
                           static_cast<int>(calibration * 2)};
    int walked = 1;
    QElapsedTimer walk_timer;
    walk_timer.start();
    const int stuck_in_walk = bench.stuck;
    while (window.workspace().dataset().current() + 1 < FILE_COUNT && bench.stuck == stuck_in_walk) {
        process_events_for(look_ms[walked % 4]);
        bench.press_next();
        ++walked;
    }
    const long peak_kb = peak_reset ? status_kb("VmHWM:") : -1;
    check_work(walked == FILE_COUNT && window.workspace().dataset().current() == FILE_COUNT - 1,
               "the walk reached every image");
    const double walk_s = walk_timer.elapsed() / 1000.0;
    const QString last_shown = QFileInfo(window.file_path()).fileName();

    // Navigation timing: QImageReader decodes alone (into reused and into fresh memory), a
    // prefetched press and cold presses, interleaved so that all see the same load on the
    // machine, with the GUI thread on one CPU. Reopening the folder resumes at the image
    // the walk ended on (the last one), so the presses start from a known image instead:
    // each round presses three times and must find a next image every time.
    window.parts().folder_commands->import_images(images_dir);
    const int first_pressed = 0;
    window.parts().walker->open_row(first_pressed);
    if (!check_work(window.workspace().dataset().current() == first_pressed,
                    "the timed presses start from the first image")) {
        std::fflush(stdout);
        ::dup2(saved_stdout, 1);
        std::printf("on image %d of %d (%s), unsaved changes: %s; status: %s\n",
                    window.workspace().dataset().current() + 1, int(window.workspace().dataset().images().size()),
                    qPrintable(window.file_path()), window.dirty() ? "yes" : "no",
                    qPrintable(window.statusBar()->currentMessage()));
        return bench_exit_code(false);
    }
    const int stuck_before = bench.stuck;
    const int look = full_or_quick(std::max(1500, 3 * static_cast<int>(calibration)), 300);
    QImage reused(WIDTH, HEIGHT, QImage::Format_RGB32);
    reused.fill(Qt::black); // its pages are in memory, as those of an image shown before
    const int cpu = pin_to_one_cpu();
    if (cpu >= 0)
        keep_other_threads_off(cpu);
    std::vector<double> decode_ms, fresh_decode_ms, reduced_decode_ms, warm_ms, cold_ms, cold_full_ms, fresh_ms,
        fresh_full_ms;
    const QSize reduced_size(WIDTH / 2, HEIGHT / 2); // what this view asks of these images
    for (int i = 0; i < PRESSES; ++i) {
        process_events_for(look);
        const QString reference = files.at(FILE_COUNT / 2 + i);
        decode_ms.push_back(decode_into(reference, &reused));
        fresh_decode_ms.push_back(decode_like_window(reference));
        reduced_decode_ms.push_back(decode_reduced_like_window(reference, reduced_size));
        warm_ms.push_back(bench.press_next());
        process_events_for(look);
        // The next file is touched: its prefetched image no longer matches the file and
        // must be decoded again, on the spot.
        const QString next = window.workspace().dataset().images().value(window.workspace().dataset().current() + 1);
        ::utime(QFile::encodeName(next).constData(), nullptr);
        const Bench::Press cold_press = bench.press_next_until_full();
        cold_ms.push_back(cold_press.painted);
        cold_full_ms.push_back(cold_press.full);
        process_events_for(look);
        // The next file is replaced by a picture of another shape (portrait), decoded on
        // the spot into memory of another shape.
        const QString replaced = window.workspace().dataset().images().value(window.workspace().dataset().current() +
                                                                             1);
        QFile::remove(replaced + QStringLiteral(".part"));
        QFile::copy(portrait, replaced + QStringLiteral(".part"));
        ::rename(QFile::encodeName(replaced + QStringLiteral(".part")).constData(),
                 QFile::encodeName(replaced).constData());
        const Bench::Press fresh_press = bench.press_next_until_full();
        fresh_ms.push_back(fresh_press.painted);
        fresh_full_ms.push_back(fresh_press.full);
    }
    unpin();
    check_work(watch.reduced_paints > 0, "cold presses painted a reduced picture first");
    check_work(bench.stuck == stuck_before && window.workspace().dataset().current() == first_pressed + 3 * PRESSES,
               "every timed press moved to the next image");
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    ::close(null_fd);

    std::printf("walked %d images in %.1f s; shown at the end: %s\n", walked, walk_s, qPrintable(last_shown));
    std::printf("timed with the GUI thread %s\n",
                cpu >= 0 ? qPrintable(QStringLiteral("pinned to CPU %1").arg(cpu)) : "NOT pinned (pinning failed)");
    const double decode = median(decode_ms);
    const double fresh_decode = median(fresh_decode_ms);
    const double warm = median(warm_ms);
    const double cold = median(cold_ms);
    const auto print_row = [](const char* name, const std::vector<double>& values) {
        std::printf("%-44s median %6.1f ms (min %6.1f, max %6.1f, %d runs)\n", name, median(values), minimum(values),
                    *std::max_element(values.begin(), values.end()), static_cast<int>(values.size()));
    };
    print_row("QImageReader decode into reused memory:", decode_ms);
    print_row("QImageReader decode into fresh memory:", fresh_decode_ms);
    print_row("QImageReader decode of the reduced picture:", reduced_decode_ms);
    print_row("\"d\" to painted, prefetched:", warm_ms);
    print_row("\"d\" to painted, cold:", cold_ms);
    print_row("\"d\" to full picture painted, cold:", cold_full_ms);
    print_row("\"d\" cold, replaced by a portrait:", fresh_ms);
    print_row("\"d\" to full picture, portrait:", fresh_full_ms);
    std::printf("memory reuse saves %.1f ms per decode (fresh %.1f ms - reused %.1f ms, medians)\n",
                fresh_decode - decode, fresh_decode, decode);

    const double cold_ratio = cold / decode;
    const double cold_full_ratio = median(cold_full_ms) / decode;
    const double warm_ratio = warm / decode;
    const double portrait_ratio = median(fresh_full_ms) / fresh_decode;
    std::printf("reduced decode alone (reduced / reused-memory decode): %.2f, min %.2f  (no target)\n",
                median(reduced_decode_ms) / decode, minimum(reduced_decode_ms) / minimum(decode_ms));
    std::printf("cold ratio (d to painted / reused-memory decode): %.2f, min %.2f  (target <= 0.35)\n", cold_ratio,
                minimum(cold_ms) / minimum(decode_ms));
    std::printf("cold ratio, full picture (d to full painted / reused-memory decode): %.2f, min %.2f  "
                "(target <= 1.2)\n",
                cold_full_ratio, minimum(cold_full_ms) / minimum(decode_ms));
    std::printf("prefetched ratio (d / reused-memory decode): %.2f, min %.2f  (target <= 0.15)\n", warm_ratio,
                minimum(warm_ms) / minimum(decode_ms));
    // A second cold case: a portrait of the same pixel count, decoded into new memory of
    // its shape, so the fair reference is the decode into fresh memory.
    std::printf("cold ratio, portrait (d to painted / fresh-memory decode): %.2f, min %.2f  (no target)\n",
                median(fresh_ms) / fresh_decode, minimum(fresh_ms) / minimum(fresh_decode_ms));
    std::printf("cold ratio, portrait, full picture (d to full painted / fresh-memory decode): %.2f, min %.2f  "
                "(target <= 1.2)\n",
                portrait_ratio, minimum(fresh_full_ms) / minimum(fresh_decode_ms));
    const double image_mb = image_kb / 1024;
    bool memory_ok = true;
    if (peak_kb > 0) {
        const double peak_mb = peak_kb / 1024.0;
        const double baseline_mb = baseline_kb / 1024.0;
        const double limit_mb = baseline_mb + 3 * image_mb;
        memory_ok = peak_mb <= limit_mb;
        std::printf(
            "fixed baseline: %.1f MB (window after showing %dx16 images %.1f MB + decoder working memory %.1f MB)\n",
            baseline_mb, WIDTH, idle_kb / 1024.0, decoder_kb / 1024.0);
        std::printf("peak RSS (VmHWM) walking %d images: %.1f MB = baseline + %.3f decoded images of %.1f MB "
                    "(limit baseline + 3 images = %.1f MB)\n",
                    walked, peak_mb, (peak_mb - baseline_mb) / image_mb, image_mb, limit_mb);
    } else {
        std::printf("peak RSS: not measurable (cannot reset VmHWM)\n");
    }
    const bool ok = cold_ratio <= 0.35 && cold_full_ratio <= 1.2 && portrait_ratio <= 1.2 && warm_ratio <= 0.15 &&
                    memory_ok;
    if (!bench_quick())
        std::printf("%s\n", ok ? "PASS" : "FAIL");
    return bench_exit_code(ok);
}
