// Opening a folder of 100,000 images: the scan, the file list and the first image, then
// the file list's marks arriving from the background.
//
// Reference (measured in the same run, alternating with our side): what a folder import
// did before the list had marks — the same scan, the same first image load, and a plain
// QListWidget filled with the absolute paths (one item per row), until the list has
// answered a scroll to its end. Our side: FolderCommands::import_images (scan, first
// image, model fill, marks reading started) until its list has answered the same scroll.
// Target: ours at most 1.5x the reference. Then, while the marks of all rows arrive, the
// longest gap between the ticks of a 10 ms timer on the GUI thread: at most 50 ms.
//
// Not pinned to one CPU: our side deliberately reads the marks on a second thread. Quick
// mode (see bench_support.h) opens 200 images once.
#include "bench_support.h"

#include "app/image_scan.h"
#include "app/folder_commands.h"
#include "app/main_window.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QListWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace {

const int FILE_COUNT = full_or_quick(100000, 200);
constexpr int FOLDERS = 10;
const int RUNS = full_or_quick(3, 1);

QByteArray voc(const QString& image, int boxes, bool verified)
{
    QByteArray xml = verified ? "<annotation verified=\"yes\">" : "<annotation>";
    xml += "<folder>d</folder><filename>" + image.toUtf8() +
           "</filename><size><width>640</width><height>480</height><depth>3</depth></size>";
    for (int i = 0; i < boxes; ++i)
        xml += "<object><name>car</name><pose>Unspecified</pose><truncated>0</truncated><difficult>0</difficult>"
               "<bndbox><xmin>10</xmin><ymin>10</ymin><xmax>90</xmax><ymax>70</ymax></bndbox></object>";
    return xml + "</annotation>\n";
}

// 100,000 images in ten folders (names unique across folders, so one annotation folder
// holds them all); the first image in natural order is a real 640x480 PNG, the rest are
// empty files (only the first is decoded). Every other image has a Pascal VOC file with
// three boxes in `ann`, every tenth of those is verified.
void build_tree(const QString& root, const QString& ann)
{
    QDir().mkpath(ann);
    for (int f = 1; f <= FOLDERS; ++f)
        QDir(root).mkpath(QStringLiteral("cam%1").arg(f));
    for (int i = 0; i < FILE_COUNT; ++i) {
        const QString name = QStringLiteral("frame%1").arg(i + 1);
        touch(QStringLiteral("%1/cam%2/%3.jpg").arg(root).arg(i % FOLDERS + 1).arg(name));
        if (i % 2 == 0)
            touch(QStringLiteral("%1/%2.xml").arg(ann, name), voc(name + ".jpg", 3, i % 20 == 0));
    }
    QImage first(640, 480, QImage::Format_RGB32);
    first.fill(Qt::darkCyan);
    first.save(root + QStringLiteral("/cam1/frame1.jpg"), "PNG");
}

// Heap memory in use, in KB (not what the process holds from the system: memory freed by
// one side and reused by the other would hide the difference).
long heap_in_use_kb()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    GuiBench<> gui(argc, argv);

    QTemporaryDir tree_dir;
    const QString root = tree_dir.path() + QStringLiteral("/images");
    const QString ann = tree_dir.path() + QStringLiteral("/ann");
    QElapsedTimer build;
    build.start();
    build_tree(root, ann);
    std::printf("built %d images and %d annotation files in %.1f s\n", FILE_COUNT, FILE_COUNT / 2,
                build.elapsed() / 1000.0);

    MainWindow window(QString(), QString(), ann, std::make_shared<CancelAllDialogs>());
    window.actions().auto_saving->setChecked(false);
    window.resize(1366, 768);
    window.show();
    QListWidget reference_list;
    reference_list.setUniformItemSizes(true); // as the window's list had
    reference_list.resize(300, 600);
    reference_list.show();
    drain_events();
    scan_all_images(root); // warms the directory cache for both sides alike

    // The same meter with nothing to do: what the shared machine alone costs the GUI thread.
    double idle_gap = 0;
    {
        StallMeter idle;
        idle.start();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < full_or_quick(3000, 300))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        idle.stop();
        idle_gap = idle.longest_ms();
    }

    FileListModel& model = window.parts().file_list_panel->model();
    QListView* view = window.parts().file_list_panel->view();
    std::vector<double> reference_ms, ours_ms, marks_ms, stall_ms;
    long reference_heap = 0, ours_heap = 0;
    for (int run = 0; run < RUNS; ++run) {
        {
            model.clear();
            reference_list.clear();
            drain_events();
            const long before = heap_in_use_kb();
            QElapsedTimer timer;
            timer.start();
            const QStringList images = scan_all_images(root);
            window.workspace().dataset().set_images(images);
            window.workspace().dataset().set_current(0);
            window.load_file(images.first());
            reference_list.addItems(images);
            reference_list.scrollToBottom();
            drain_events();
            reference_ms.push_back(timer.nsecsElapsed() / 1e6);
            reference_heap = heap_in_use_kb() - before;
            check_work(reference_list.count() == FILE_COUNT && !window.file_path().isEmpty(),
                       "the reference did not list every image and show the first");
        }
        {
            reference_list.clear();
            model.clear();
            drain_events();
            const long before = heap_in_use_kb();
            QElapsedTimer timer;
            timer.start();
            window.parts().folder_commands->import_images(root);
            view->scrollToBottom();
            drain_events();
            ours_ms.push_back(timer.nsecsElapsed() / 1e6);
            check_work(model.rowCount() == FILE_COUNT && !window.file_path().isEmpty(),
                       "the import did not list every image and show the first");

            StallMeter stalls;
            stalls.start();
            QElapsedTimer waiting;
            waiting.start();
            while (model.unknown_count() > 0 && waiting.elapsed() < 120000)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            stalls.stop();
            check_work(model.unknown_count() == 0, "the marks of every row arrived");
            marks_ms.push_back(timer.nsecsElapsed() / 1e6);
            stall_ms.push_back(stalls.longest_ms());
            ours_heap = heap_in_use_kb() - before;
        }
        std::printf("run %d: reference %.1f ms, ours %.1f ms, all marks at %.1f ms, longest GUI gap %.1f ms\n", run + 1,
                    reference_ms.back(), ours_ms.back(), marks_ms.back(), stall_ms.back());
    }
    const double reference = median(reference_ms);
    const double ours = median(ours_ms);
    const double stall = *std::max_element(stall_ms.begin(), stall_ms.end());
    std::printf("rows %d, annotated %d, verified %d\n", model.rowCount(), model.annotated_count(),
                model.verified_count());
    std::printf("reference (scan + first image + QListWidget fill + scroll): median %.1f ms\n", reference);
    std::printf("ours (import_images + scroll, marks started): median %.1f ms\n", ours);
    std::printf("ratio ours / reference: %.2f  (target <= 1.5)\n", ours / reference);
    std::printf("marks of all rows arrived after: median %.1f ms from the start of the import\n", median(marks_ms));
    std::printf("longest gap between 10 ms ticks while the marks arrived: %.1f ms  (target <= 50)\n", stall);
    std::printf("longest gap between 10 ms ticks over 3 s with nothing to do (the machine's own noise): %.1f ms\n",
                idle_gap);
    std::printf("heap grown by the list: reference %ld KB (a QListWidgetItem per row), ours %ld KB (model, "
                "marks and the shared path list)\n",
                reference_heap, ours_heap);
    // Every other image has an annotation, every tenth of those verified.
    check_work(model.annotated_count() == FILE_COUNT / 2 && model.verified_count() == FILE_COUNT / 20,
               "the marks counted every annotation");
    const bool ok = ours / reference <= 1.5 && stall <= 50.0;
    if (!bench_quick())
        std::printf("%s\n", ok ? "PASS" : "FAIL");
    return bench_exit_code(ok);
}
