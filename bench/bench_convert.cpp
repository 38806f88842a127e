// The dataset converter's speed: Pascal VOC files (10 boxes each) to YOLO with one and two
// jobs, against reading the same files and writing the same outputs through the format
// classes directly; and the export of the dataset to one COCO file, against reading the
// VOC files, with the converter's peak memory.
//
//   bench_convert [folder] [files]     (10,000 files in /tmp by default; 30 in quick mode)

#include "bench_support.h"

#include "formats/format_registry.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <sys/resource.h>

namespace {

// Sets both the shapes written per file and the total checked after reading: 30 files must give
// 300 boxes. Up to 20 boxes stay inside the 640x480 picture with the offsets used in main.
const int BOXES = 10;

QString name_of(int i, const char* suffix)
{
    // Pads the index to six digits, so 7 with ".txt" gives img000007.txt. The shared index is what
    // pairs a picture with its annotation and its output.
    return QStringLiteral("img%1%2").arg(i, 6, 10, QLatin1Char('0')).arg(QLatin1String(suffix));
}

// Runs the converter; its wall time in seconds, or a negative number when it failed.
double run_convert(const QStringList& args)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    // The clock is already running, so launching the process and its exit count in the result.
    process.start(QStringLiteral(BW_CONVERT), args);
    // -1 waits without a time limit, however long the conversion takes. The wait also matters to
    // children_peak_kb(), which sees only children that have been waited for.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "boxwright-convert %s failed: %s\n", qPrintable(args.join(' ')),
                     process.readAllStandardOutput().constData());
        return -1;
    }
    return clock.nsecsElapsed() / 1e9;
}

// Largest resident size, in kB, of any child process waited for so far.
long children_peak_kb()
{
    // For children this is the maximum over the processes, not a sum, and it never falls. A
    // reading therefore belongs to one run only if no earlier child used more.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString base = args.size() > 1 ? args[1] : QDir::tempPath();
    // toInt() gives 0 for text that is not a number, so the check below catches that as well as a
    // negative count.
    const int files = args.size() > 2 ? args[2].toInt() : full_or_quick(10000, 30);
    check_work(files > 0, "no file to convert (the file count must be positive)");
    // The folder and its contents are deleted when dir goes out of scope.
    QTemporaryDir dir(QDir(base).filePath(QStringLiteral("bw-bench-convert-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(base));
        return 1;
    }
    const QString images = dir.filePath("images");
    QDir().mkpath(images);
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    {
        // The picture is encoded once and the same bytes are written for each file. The inner
        // block closes the buffer before png is used.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    QList<ShapeRecord> shapes;
    for (int b = 0; b < BOXES; ++b) {
        ShapeRecord shape;
        shape.label = QStringLiteral("class%1").arg(b % 4);
        // A 50x70 rectangle, corners in order from the top left, moved 30 right and 20 down per
        // box: box 9 spans x 280 to 330 and y 200 to 270.
        shape.points = {QPointF(10 + b * 30, 20 + b * 20), QPointF(60 + b * 30, 20 + b * 20),
                        QPointF(60 + b * 30, 90 + b * 20), QPointF(10 + b * 30, 90 + b * 20)};
        shape.difficult = b % 3 == 0;
        shapes.append(shape);
    }
    const FormatRegistry& registry = FormatRegistry::instance();
    const AnnotationFormat& voc = *registry.by_id("PascalVOC");
    const AnnotationFormat& yolo = *registry.by_id("YOLO");
    QStringList classes;
    for (int i = 0; i < files; ++i) {
        const QString path = images + '/' + name_of(i, ".png");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
            check_work(false, "cannot write the images");
        voc.write(images + '/' + name_of(i, ".xml"), {path, image}, shapes, false, classes);
    }
    std::printf("%d Pascal VOC files of %d boxes each (640x480 PNG images) in %s\n\n", files, BOXES,
                qPrintable(dir.path()));

    // Reading the files and writing the outputs through the format classes, no converter.
    long long boxes_read = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < files; ++i)
        boxes_read +=
            voc.read(images + '/' + name_of(i, ".xml"), {images + '/' + name_of(i, ".png"), QImage()}).boxes.size();
    const double read_only = clock.nsecsElapsed() / 1e9;
    check_work(boxes_read == static_cast<long long>(files) * BOXES, "the VOC files were not read whole");
    const QString direct = dir.filePath("direct");
    QDir().mkpath(direct);
    // The second pass reads the VOC files again, so read_write is a complete time of its own and
    // read_only must not be added to it.
    clock.restart();
    for (int i = 0; i < files; ++i) {
        const QString image_path = images + '/' + name_of(i, ".png");
        const ReadResult read = voc.read(images + '/' + name_of(i, ".xml"), {image_path, QImage()});
        QStringList names;
        yolo.write(direct + '/' + name_of(i, ".txt"), {image_path, image}, read.boxes, false, names);
    }
    const double read_write = clock.nsecsElapsed() / 1e9;

    // The list ends with --out, so the output folder has to be the first argument appended.
    const QStringList to_yolo{"--from", "voc", "--to", "yolo", "--images", images, "--out"};
    // A run that converts nothing gives the idle peak. It must come before the conversions, since
    // the peak can only rise.
    run_convert({"--help"});
    const long idle_kb = children_peak_kb();
    const QString coco_file = dir.filePath("set.json");
    // The COCO export goes before the YOLO runs, and its peak is read straight after, so that
    // their memory cannot show up in coco_kb.
    const double coco = run_convert({"--from", "voc", "--to", "coco", "--images", images, "--out", coco_file});
    const long coco_kb = children_peak_kb();
    const double jobs1 = run_convert(to_yolo + QStringList{dir.filePath("yolo1"), "--jobs", "1"});
    const double jobs2 = run_convert(to_yolo + QStringList{dir.filePath("yolo2"), "--jobs", "2"});
    // A failed run returns -1, which would otherwise pass the "at most" targets below.
    check_work(coco > 0 && jobs1 > 0 && jobs2 > 0, "a conversion failed");
    check_work(QFileInfo::exists(dir.filePath("yolo2/") + name_of(files - 1, ".txt")), "the YOLO files are missing");
    const double coco_kb_size = QFileInfo(coco_file).size() / 1024.0;

    std::printf("read the VOC files (format classes):           %8.3f s\n", read_only);
    std::printf("read + write YOLO (format classes, 1 thread):  %8.3f s\n", read_write);
    std::printf("boxwright-convert voc -> yolo --jobs 1:        %8.3f s  (%.2fx read + write; target <= 1.3x)\n", jobs1,
                jobs1 / read_write);
    std::printf("boxwright-convert voc -> yolo --jobs 2:        %8.3f s  (%.2fx --jobs 1; target <= 0.65x)\n", jobs2,
                jobs2 / jobs1);
    std::printf("boxwright-convert voc -> coco:                 %8.3f s  (%.2fx reading; target <= 1.5x)\n", coco,
                coco / read_only);
    // The divisor is at least 1 kB, so an empty file cannot divide by zero. With a 4000 kB file,
    // idle 20000 and peak 30000, this prints 2.50x.
    std::printf("COCO file %.0f kB; converter peak %ld kB, idle %ld kB: %.2fx the file over idle (target <= 3x)\n",
                coco_kb_size, coco_kb, idle_kb, (coco_kb - idle_kb) / std::max(1.0, coco_kb_size));

    // The targets must hold together. If read + write takes 10 s, one job may take 13 s; if it
    // takes 12 s, two jobs may take 7.8 s.
    const bool met = jobs1 <= 1.3 * read_write && jobs2 <= 0.65 * jobs1 && coco <= 1.5 * read_only &&
                     (coco_kb - idle_kb) <= 3 * coco_kb_size;
    return bench_exit_code(met);
}
