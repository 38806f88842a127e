// Folder scan and file-panel fill on a tree of 100,000 image files.
//
// Prints the time of scan_all_images (walk + natural sort) against
// `find DIR -type f | LC_ALL=C sort` on the same tree (target <= 1.5x): the same walk and a
// plain sort of the same lines. For context it prints `find` alone (the walk) and
// `find | sort -V`, whose version comparator is far slower than a natural sort needs to be
// and so flattered the scan when it was the reference. Then how long filling the file
// panel keeps the GUI thread busy (FolderCommands::import_images of a MainWindow, and the panel fill
// on its own), against `find | LC_ALL=C sort` too (target <= 2).
//
// The scan and the references are single-threaded work (a pipeline's `sort` only starts
// sorting once `find` has finished), so while they are timed the calling thread is pinned
// to one CPU and the shell it starts inherits the pin: the vCPUs of these machines run at
// unequal speeds. The runs are interleaved; min and median are printed. Quick mode (see
// bench_support.h) scans 200 files once.
#include "bench_support.h"

#include "app/image_scan.h"
#include "app/folder_commands.h"
#include "app/main_window.h"
#include "ui/dialog_host.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const int FILE_COUNT = full_or_quick(100000, 200);
const int RUNS = full_or_quick(9, 1);
constexpr int NOTES = 200; // files that are not images

// 100,000 image files in nested folders, mixed-case extensions, unpadded numbers (so that
// natural order differs from plain text order), plus a few non-image files. Each holds a
// tiny PNG (decoding goes by content, whatever the extension): the import opens the first
// image as it would in a real folder, rather than stepping over thousands of broken files.
void build_tree(const QString& root)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImage(2, 2, QImage::Format_RGB32).save(&buffer, "PNG");
    }
    static const char* const extensions[] = {".jpg", ".JPG", ".png", ".PNG", ".jpeg", ".Jpeg", ".bmp", ".gif"};
    const QStringList folders = {QStringLiteral("cam1"),         QStringLiteral("cam2"),
                                 QStringLiteral("cam10"),        QStringLiteral("Batch 3/day1"),
                                 QStringLiteral("Batch 3/day2"), QStringLiteral("batch20/a/b"),
                                 QStringLiteral("misc"),         QStringLiteral("x9")};
    for (const QString& folder : folders)
        QDir(root).mkpath(folder);
    int made = 0;
    for (int i = 0; made < FILE_COUNT; ++i) {
        const QString folder = folders.at(i % folders.size());
        const QString name = QStringLiteral("%1/%2/IMG_%3_part%4%5")
                                 .arg(root, folder)
                                 .arg(i * 7919 % 1000003)
                                 .arg(i % 13)
                                 .arg(QString::fromLatin1(extensions[i % 8]));
        touch(name, png);
        ++made;
    }
    for (int i = 0; i < NOTES; ++i) {
        QFile note(QStringLiteral("%1/misc/note%2.txt").arg(root).arg(i));
        note.open(QIODevice::WriteOnly);
    }
}

// Runs `find DIR -type f` followed by `then` (e.g. "| LC_ALL=C sort"), reading its output;
// milliseconds.
double time_find(const QString& root, const QByteArray& then, int* lines = nullptr)
{
    const QByteArray command = "LC_ALL=C find '" + QFile::encodeName(root) + "' -type f " + then;
    QElapsedTimer timer;
    timer.start();
    FILE* pipe = ::popen(("bash -c \"" + command + "\"").constData(), "r");
    if (!pipe)
        return -1;
    char buffer[1 << 16];
    int count = 0;
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        count += static_cast<int>(std::count(buffer, buffer + got, '\n'));
    ::pclose(pipe);
    if (lines)
        *lines = count;
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    GuiBench<> gui(argc, argv);

    QTemporaryDir tree_dir;
    const QString root = tree_dir.path() + QStringLiteral("/tree");
    QElapsedTimer build;
    build.start();
    build_tree(root);
    std::printf("built %d files in %.1f s\n", FILE_COUNT, build.elapsed() / 1000.0);

    const QByteArray plain_sort = "| LC_ALL=C sort";
    // Warm the directory cache for both sides alike.
    int find_lines = 0;
    time_find(root, plain_sort, &find_lines);
    scan_all_images(root);

    const int cpu = pin_to_one_cpu();
    std::vector<double> find_sort_ms, find_only_ms, find_version_ms, scan_ms;
    int scanned = 0;
    for (int run = 0; run < RUNS; ++run) {
        find_sort_ms.push_back(time_find(root, plain_sort, &find_lines));
        QElapsedTimer timer;
        timer.start();
        const QStringList images = scan_all_images(root);
        scan_ms.push_back(timer.nsecsElapsed() / 1e6);
        scanned = images.size();
        find_only_ms.push_back(time_find(root, QByteArray()));
        find_version_ms.push_back(time_find(root, "| LC_ALL=C sort -V"));
    }
    unpin();
    check_work(scanned == FILE_COUNT, "the scan found every image");
    check_work(find_lines == FILE_COUNT + NOTES, "find listed every file");
    const double find_median = median(find_sort_ms);
    const double scan_median = median(scan_ms);
    std::printf("pinned to %s, %d interleaved runs (min / median)\n",
                cpu >= 0 ? qPrintable(QStringLiteral("CPU %1").arg(cpu)) : "NO CPU (pinning failed)", RUNS);
    std::printf("scan_all_images:       %6d images %7.1f / %7.1f ms\n", scanned, minimum(scan_ms), scan_median);
    std::printf("find | LC_ALL=C sort:  %6d lines  %7.1f / %7.1f ms\n", find_lines, minimum(find_sort_ms), find_median);
    std::printf("for context, find alone:              %7.1f / %7.1f ms\n", minimum(find_only_ms),
                median(find_only_ms));
    std::printf("for context, find | LC_ALL=C sort -V: %7.1f / %7.1f ms\n", minimum(find_version_ms),
                median(find_version_ms));
    std::printf("scan ratio (scan / find|sort): %.2f, min %.2f  (target <= 1.5)\n", scan_median / find_median,
                minimum(scan_ms) / minimum(find_sort_ms));
    std::printf("walk ratio (scan / find alone): %.2f\n", scan_median / median(find_only_ms));

    // The panel fill alone, and a whole folder import on a shown window.
    MainWindow window(QString(), QString(), QString(), std::make_shared<CancelAllDialogs>());
    window.resize(1200, 800);
    window.show();
    drain_events();
    const QStringList images = scan_all_images(root);
    std::vector<double> fill_ms, import_ms;
    for (int run = 0; run < RUNS; ++run) {
        window.parts().file_list_panel->model().clear();
        drain_events();
        QElapsedTimer timer;
        timer.start();
        window.parts().file_list_panel->model().set_images(root, images);
        drain_events();
        fill_ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    for (int run = 0; run < RUNS; ++run) {
        QElapsedTimer timer;
        timer.start();
        window.parts().folder_commands->import_images(root);
        drain_events();
        import_ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    check_work(window.parts().file_list_panel->count() == FILE_COUNT && !window.file_path().isEmpty(),
               "the import listed every image and showed the first");
    const double fill_median = median(fill_ms);
    const double import_median = median(import_ms);
    std::printf("file panel fill (%d rows, incl. layout and repaint): median %.1f ms\n",
                window.parts().file_list_panel->count(), fill_median);
    std::printf("import_images (scan + first load + fill): median %.1f ms\n", import_median);
    std::printf("fill ratio (panel fill / find|sort): %.2f  (target <= 2)\n", fill_median / find_median);
    std::printf("import ratio (whole import / find|sort): %.2f\n", import_median / find_median);
    const bool ok = scan_median / find_median <= 1.5 && fill_median / find_median <= 2.0;
    if (!bench_quick())
        std::printf("%s\n", ok ? "PASS" : "FAIL");
    return bench_exit_code(ok);
}
