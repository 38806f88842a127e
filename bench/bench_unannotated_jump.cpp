// Shift+D over a folder whose next image without an annotation is 50,000 rows away.
//
// Prints, as medians over several presses:
// - "d": a plain "d" to a prefetched image (the window then stats nothing);
// - "stat": stat() of the 50,000 annotation paths that lie between, once, with the paths
//   built beforehand (the least any way of finding the image must do);
// - "Shift+D": the jump itself, to an image of the same small size, which is not
//   prefetched (it is no neighbour), so a small decode is part of it; and the search
//   alone (Dataset::find_unannotated), for a view of where the time goes;
// and the ratio Shift+D / (d + stat), target <= 1.2.
// Auto Save is off for both presses (it would write one file for each, the same work).
// Everything runs on one CPU: the window's decoding thread shares it with the GUI thread.
// Quick mode (see bench_support.h) jumps 200 rows once.
#include "bench_support.h"

#include "app/main_window.h"
#include "canvas/canvas.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int DISTANCE = full_or_quick(50000, 200); // rows from the image on show to the next unannotated one
constexpr int AFTER = 5;                        // images after the target
const int PRESSES = full_or_quick(7, 1);

// Runs `action` and the events it leaves behind; milliseconds.
template <typename Action> double timed(Action action)
{
    QElapsedTimer timer;
    timer.start();
    action();
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread of the program inherits it.
    const bool pinned = pin_to_one_cpu() >= 0;
    GuiBench<> gui(argc, argv);

    QTemporaryDir work;
    const QString images_dir = work.path() + QStringLiteral("/images");
    const QString labels_dir = work.path() + QStringLiteral("/labels");
    QDir().mkpath(images_dir);
    QDir().mkpath(labels_dir);
    const QString source = work.path() + QStringLiteral("/source.png");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(source);
    const QString empty_annotation = work.path() + QStringLiteral("/empty.xml");
    QFile(empty_annotation).open(QIODevice::WriteOnly);

    // Hard links: 50,000 files in a few seconds, each a real image and annotation file.
    QElapsedTimer build;
    build.start();
    const int total = DISTANCE + 1 + AFTER;
    std::vector<QByteArray> between; // the annotation paths a search must look at
    for (int i = 0; i < total; ++i) {
        const QString name = QStringLiteral("img%1").arg(i, 6, 10, QLatin1Char('0'));
        const QByteArray image = QFile::encodeName(images_dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (::link(QFile::encodeName(source).constData(), image.constData()) != 0) {
            std::perror("link");
            return 1;
        }
        const QByteArray annotation = QFile::encodeName(labels_dir + QLatin1Char('/') + name + QStringLiteral(".xml"));
        if (i >= 1 && i < DISTANCE) {
            if (::link(QFile::encodeName(empty_annotation).constData(), annotation.constData()) != 0) {
                std::perror("link");
                return 1;
            }
        }
        if (i >= 1 && i <= DISTANCE)
            between.push_back(annotation);
    }
    std::printf("made %d images and %d annotation files in %.1f s%s\n", total, DISTANCE - 1, build.elapsed() / 1000.0,
                pinned ? ", pinned to one CPU" : " (could not pin to one CPU)");
    QThread::msleep(1100); // files as a user finds them: not written a moment ago

    MainWindow window(images_dir, QString(), labels_dir, std::make_shared<CancelAllDialogs>());
    window.show();
    process_events_for(200);
    window.actions().auto_saving->setChecked(false);
    if (!check_work(window.workspace().dataset().images().size() == total && !window.file_path().isEmpty(),
                    "the folder opened with every image")) {
        std::fprintf(stderr, "%d images listed\n", int(window.workspace().dataset().images().size()));
        return bench_exit_code(false);
    }
    const QString first = window.workspace().dataset().images().first();
    const QString target = window.workspace().dataset().images().at(DISTANCE);

    std::vector<double> next_ms;
    std::vector<double> stat_ms;
    std::vector<double> jump_ms;
    std::vector<double> search_ms;
    bool correct = true;
    for (int press = 0; press < PRESSES; ++press) {
        // A plain "d" from the first image to the prefetched second one.
        window.workspace().dataset().set_current(0);
        window.load_file(first);
        process_events_for(300); // the neighbours are decoded meanwhile
        next_ms.push_back(timed([&] { window.actions().open_next_image->trigger(); }));
        correct = correct && window.workspace().dataset().current() == 1;

        // stat() of the annotation paths between, once.
        stat_ms.push_back(timed([&] {
            struct stat st;
            int missing = 0;
            for (const QByteArray& path : between)
                missing += ::stat(path.constData(), &st) != 0 ? 1 : 0;
            correct = correct && missing == 1;
        }));

        // The search alone (part of Shift+D).
        search_ms.push_back(timed(
            [&] { correct = correct && window.workspace().dataset().find_unannotated(1, 1, ".xml") == DISTANCE; }));

        // Shift+D from the first image.
        window.workspace().dataset().set_current(0);
        window.load_file(first);
        process_events_for(300);
        jump_ms.push_back(timed([&] { window.actions().open_next_unannotated->trigger(); }));
        correct = correct && window.file_path() == target;
    }
    if (!check_work(correct, "every press landed where it should"))
        return bench_exit_code(false);
    const double next = median(next_ms);
    const double stats = median(stat_ms);
    const double jump = median(jump_ms);
    std::printf("d to a prefetched image:        %8.2f ms\n", next);
    std::printf("stat of %d annotation paths: %8.2f ms\n", DISTANCE, stats);
    std::printf("Shift+D, %d rows away:      %8.2f ms\n", DISTANCE, jump);
    std::printf("  of which the search:          %8.2f ms\n", median(search_ms));
    std::printf("ratio Shift+D / (d + stat):     %8.2f (target <= 1.20)\n", jump / (next + stats));
    // The figures are for reading: no target decides the exit status of a full run.
    return bench_exit_code(true);
}
