// Reading and writing speed of the three annotation formats.
//
// Writes 10,000 Pascal VOC files of 10 boxes each, reads them back, and has
// `xmllint --noout` parse the same files in one invocation; prints the times, files per
// second and the two ratios the formats aim for (reading at most 1.2x xmllint, writing at
// most 2x reading). Then the same count of YOLO and CreateML files, written and read.
//
// The whole run is pinned to one CPU, xmllint included (it inherits the pin): reading is
// single-threaded work compared with single-threaded work, and the vCPUs of these
// machines run at unequal speeds (unpinned, the same read / xmllint ratio ranged from 1.0
// to 1.7). The VOC reads and xmllint alternate for READ_ROUNDS rounds; min and median are
// printed, the ratio is that of the medians. The other figures are the best of ROUNDS.
//
// Usage: bench_formats [folder] [file count]   (default: the system's temp folder, 10000;
// 20 files and one round in quick mode, see bench_support.h)
// Every write goes through QSaveFile, which flushes each file to the disk; on a disk
// folder the writing figures therefore measure the disk as much as the code.

#include "formats/create_ml_io.h"
#include "formats/format_registry.h"
#include "formats/pascal_voc_io.h"
#include "formats/yolo_io.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int BOXES = 10;
const int ROUNDS = full_or_quick(3, 1);
const int READ_ROUNDS = full_or_quick(9, 1);

// One run, in seconds.
double seconds(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return timer.nsecsElapsed() / 1e9;
}

// Best of a few runs, in seconds.
double best_time(const std::function<void()>& run)
{
    double best = 1e300;
    for (int round = 0; round < ROUNDS; ++round)
        best = std::min(best, seconds(run));
    return best;
}

QString name_of(int i, const char* extension)
{
    return QStringLiteral("%1%2").arg(i, 5, 10, QLatin1Char('0')).arg(QLatin1String(extension));
}

void report(const char* what, int files, double seconds)
{
    std::printf("%-34s %8.3f s  %10.0f files/s\n", what, seconds, files / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cpu = pin_to_one_cpu();
    const QStringList args = app.arguments();
    const QString base = args.size() > 1 ? args[1] : QDir::tempPath();
    const int files = args.size() > 2 ? args[2].toInt() : full_or_quick(10000, 20);
    check_work(files > 0, "no file to write (the file count must be positive)");
    QTemporaryDir dir(QDir(base).filePath(QStringLiteral("bw-bench-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base));
        return 1;
    }
    std::printf("%d files of %d boxes each in %s, %s\n\n", files, BOXES, qPrintable(dir.path()),
                cpu >= 0 ? qPrintable(QStringLiteral("pinned to CPU %1").arg(cpu)) : "NOT pinned (pinning failed)");
    QDir(dir.path()).mkdir("voc");
    QDir(dir.path()).mkdir("yolo");
    QDir(dir.path()).mkdir("createml");
    const QDir voc(dir.filePath("voc"));
    const QDir yolo(dir.filePath("yolo"));
    const QDir createml(dir.filePath("createml"));

    QList<ShapeRecord> shapes;
    for (int b = 0; b < BOXES; ++b) {
        ShapeRecord shape;
        shape.label = QStringLiteral("class%1").arg(b % 4);
        shape.points = {QPointF(10.5 + b * 30, 20.25 + b * 20), QPointF(60.5 + b * 30, 20.25 + b * 20),
                        QPointF(60.5 + b * 30, 90.75 + b * 20), QPointF(10.5 + b * 30, 90.75 + b * 20)};
        shape.difficult = b % 3 == 0;
        shapes.append(shape);
    }
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);

    QStringList classes;
    // Pascal VOC.
    const double voc_write = best_time([&] {
        for (int i = 0; i < files; ++i)
            FormatRegistry::instance()
                .by_id("PascalVOC")
                ->write(voc.filePath(name_of(i, ".xml")), {QStringLiteral("/data/images/") + name_of(i, ".jpg"), image},
                        shapes, false, classes);
    });
    long long boxes_read = 0;
    const auto read_voc = [&] {
        boxes_read = 0;
        for (int i = 0; i < files; ++i)
            boxes_read += PascalVocReader(voc.filePath(name_of(i, ".xml"))).get_shapes().size();
    };
    const QString xmllint_path = QStandardPaths::findExecutable("xmllint");
    check_work(!xmllint_path.isEmpty(), "xmllint, the reader's reference, is not installed (run scripts/setup.sh)");
    QStringList names;
    for (int i = 0; i < files; ++i)
        names << name_of(i, ".xml");
    names.prepend("--noout");
    const auto run_xmllint = [&] {
        QProcess process;
        process.setWorkingDirectory(voc.path());
        process.start(xmllint_path, names);
        process.waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            std::fprintf(stderr, "xmllint failed: %s\n", process.readAllStandardError().left(500).constData());
            check_work(false, "xmllint read the files");
        }
    };
    // Both once untimed, so that the files are in the page cache for both alike.
    read_voc();
    if (!xmllint_path.isEmpty())
        run_xmllint();
    std::vector<double> voc_reads, xmllints;
    for (int round = 0; round < READ_ROUNDS; ++round) {
        voc_reads.push_back(seconds(read_voc));
        if (!xmllint_path.isEmpty())
            xmllints.push_back(seconds(run_xmllint));
    }
    if (boxes_read != static_cast<long long>(files) * BOXES) {
        std::fprintf(stderr, "read %lld boxes, expected %d\n", boxes_read, files * BOXES);
        check_work(false, "the Pascal VOC files were read back");
        return bench_exit_code(false);
    }
    const double voc_read = median(voc_reads);
    const double xmllint = xmllints.empty() ? -1 : median(xmllints);

    // YOLO (each save also rewrites classes.txt).
    const double yolo_write = best_time([&] {
        for (int i = 0; i < files; ++i)
            FormatRegistry::instance().by_id("YOLO")->write(
                yolo.filePath(name_of(i, ".txt")), {QStringLiteral("/data/images/") + name_of(i, ".jpg"), image},
                shapes, false, classes);
    });
    const double yolo_read = best_time([&] {
        boxes_read = 0;
        for (int i = 0; i < files; ++i)
            boxes_read += YoloReader(yolo.filePath(name_of(i, ".txt")), image).get_shapes().size();
    });
    check_work(boxes_read == static_cast<long long>(files) * BOXES, "the YOLO files were read back");

    // CreateML.
    const double createml_write = best_time([&] {
        for (int i = 0; i < files; ++i)
            FormatRegistry::instance()
                .by_id("CreateML")
                ->write(createml.filePath(name_of(i, ".json")),
                        {QStringLiteral("/data/images/") + name_of(i, ".jpg"), image}, shapes, false, classes);
    });
    const double createml_read = best_time([&] {
        boxes_read = 0;
        for (int i = 0; i < files; ++i)
            boxes_read +=
                CreateMLReader(createml.filePath(name_of(i, ".json")), name_of(i, ".jpg")).get_shapes().size();
    });
    check_work(boxes_read == static_cast<long long>(files) * BOXES, "the CreateML files were read back");

    report("Pascal VOC write", files, voc_write);
    report("Pascal VOC read (median)", files, voc_read);
    std::printf("%-34s %8.3f s\n", "Pascal VOC read (min)", minimum(voc_reads));
    if (xmllint > 0) {
        report("xmllint --noout, one call (median)", files, xmllint);
        std::printf("%-34s %8.3f s\n", "xmllint --noout (min)", minimum(xmllints));
    }
    report("YOLO write", files, yolo_write);
    report("YOLO read", files, yolo_read);
    report("CreateML write", files, createml_write);
    report("CreateML read", files, createml_read);
    std::printf("\n");
    if (xmllint > 0)
        std::printf("VOC read / xmllint   = %.2f, min %.2f (target <= 1.2; medians of %d alternating rounds)\n",
                    voc_read / xmllint, minimum(voc_reads) / minimum(xmllints), READ_ROUNDS);
    std::printf("VOC write / VOC read = %.2f (target <= 2.0)\n", voc_write / voc_read);
    // The figures are for reading: no target decides the exit status of a full run.
    return bench_exit_code(true);
}
