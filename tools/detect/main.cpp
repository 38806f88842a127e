// boxwright-detect: proposes boxes for every image of a folder with the user's own
// detection model and writes them as annotation files, without a window or a display.

#include "common/command_line.h"
#include "detect/detector.h"
#include "formats/format_registry.h"
#include "workspace/annotation_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <cstdio>

using cli::format_named;
using cli::Skip;

namespace {

// Turns each picture below a folder into an annotation file holding the boxes a detection model
// finds in it. Control passes from main(), which fills one Options from the command line and
// rejects missing or unknown values, to run(), which loads the model and then takes the images one
// at a time: choose the target path, decode, detect, convert with shapes_of(), write. A problem
// with a single image is recorded and the loop goes on, while a problem with the folder or the
// model ends the run before the loop starts. The summary and the exit status come from the counts
// gathered on the way.
const char* const HELP = R"(Usage:
  boxwright-detect --model FILE [--classes FILE] --images DIR [--labels DIR]
                   --format voc|yolo|createml [--conf X] [--iou X] [--size N] [--force]
  boxwright-detect --help

Runs an ONNX object-detection model (YOLOv5/v7 or YOLOv8/v11 output, on the CPU) over
every image below the images folder and writes the boxes it finds as annotation files.

  --model FILE     the ONNX model.
  --classes FILE   its class names, one a line, in the model's order; without it, the
                   names stored in the model are used.
  --images DIR     folder of the images, searched with its subfolders.
  --labels DIR     folder for the annotation files; each lies in the same subfolder
                   below it as its image below the images folder. Without it, each
                   annotation file lies beside its image.
  --format F       voc (Pascal VOC .xml), yolo (.txt with classes.txt listing the
                   model's classes) or createml (.json per image).
  --conf X         confidence threshold, 0 to 1 (default 0.25).
  --iou X          overlap above which the weaker of two boxes of one class is
                   dropped, 0 to 1 (default 0.45).
  --size N         input size for a model that does not fix its own (default 640).
  --force          replace annotation files that exist already; without it, their
                   images are skipped.

No file is written for an image the model finds nothing in. Every file is written whole
or not at all. A progress bar is shown on a terminal, plain progress lines otherwise; the
summary lists every image skipped and why.

Exit status: 0 when every image was done, 1 when any was skipped, 2 for a wrong command
line or a model that cannot be used (then nothing is written).
)";

// Filled through pointers by the option table in main() and read-only from run() onwards. An empty
// `labels` means that each annotation goes beside its image.
struct Options {
    DetectorSettings detector;
    QString images, labels, format;
    bool force = false;
};

// Returns the exit status, so that a caller can report the problem and leave in one statement.
int usage(const QString& problem)
{
    return cli::usage("boxwright-detect", problem);
}

// Turns each box into a four-point shape, going round from the top left corner: a box at (10, 20),
// 30 wide and 40 high, becomes (10, 20), (40, 20), (40, 60), (10, 60). The order of the detections
// is kept.
QList<ShapeRecord> shapes_of(const std::vector<Detection>& detections, const QStringList& names)
{
    QList<ShapeRecord> shapes;
    for (const Detection& d : detections) {
        ShapeRecord shape;
        // value() gives an empty label for a class index outside the list, where at() would be an
        // invalid access.
        shape.label = names.value(d.class_index);
        const QRectF& b = d.box;
        shape.points = {b.topLeft(), b.topRight(), b.bottomRight(), b.bottomLeft()};
        shapes.append(shape);
    }
    return shapes;
}

// Expects options that main() has checked, and returns the exit status. Every image of the loop
// ends up in exactly one of `written`, `empty` or `skipped`.
int run(const Options& options)
{
    const QString root = QDir(options.images).absolutePath();
    if (!QFileInfo(root).isDir())
        return usage(QStringLiteral("%1 is not a folder").arg(options.images));
    // Not null here: main() made the same lookup and refused a format it could not find.
    const AnnotationFormat* format = format_named(options.format, false);

    // The model first: one that cannot be used stops the run before anything is written.
    QString error;
    std::unique_ptr<Detector> detector = load_detector(options.detector, &error);
    if (!detector) {
        std::fprintf(stderr, "boxwright-detect: %s\n", qPrintable(error));
        return 2;
    }
    // One list serves both for the labels of the shapes and for the classes handed to the writer,
    // so the two agree.
    const QStringList names = detector->class_names();

    // An empty path has to stay empty, since QDir("") would turn it into the current directory.
    const QString labels = options.labels.isEmpty() ? QString() : QDir(options.labels).absolutePath();
    const AnnotationLocation location(root, labels, true, format->suffix());
    const QStringList images = cli::images_below(root);
    // Maps the index of an image to the index of the one whose annotation file it would share.
    const QHash<int, int> clashes = location.clashes(images);
    QList<Skip> skipped;
    int written = 0;
    int empty = 0;
    long long boxes = 0;
    cli::Progress progress("Detecting", images.size());
    for (int i = 0; i < images.size(); ++i) {
        progress.show(i);
        const QString& image_path = images.at(i);
        // Comes before the test for an existing file. Otherwise the second image of a pair would
        // be reported as done already, or with --force would overwrite the result of the first.
        if (clashes.contains(i)) {
            skipped.append({image_path, QStringLiteral("shares its annotation file with %1")
                                            .arg(QDir::toNativeSeparators(images.at(clashes.value(i))))});
            continue;
        }
        const QString target = location.path(image_path);
        // Tested before decoding, so that a repeated run spends no detection time on images
        // already annotated.
        if (!options.force && QFileInfo::exists(target)) {
            skipped.append({target, QStringLiteral("exists already; --force replaces it")});
            continue;
        }
        QImageReader reader(image_path);
        // Has to be set before read(): it applies the orientation stored in the file, so the boxes
        // refer to the picture as it is meant to be seen.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (image.isNull()) {
            skipped.append({image_path, QStringLiteral("cannot be decoded: %1").arg(reader.errorString())});
            continue;
        }
        const QList<ShapeRecord> shapes = shapes_of(detector->detect(image), names);
        // Not a skip: it leaves the exit status alone, and a file already at the target stays as
        // it was, even with --force.
        if (shapes.isEmpty()) {
            ++empty;
            continue;
        }
        const QString folder = QFileInfo(target).absolutePath();
        // Done only once there is something to write, so no empty folders appear. mkpath() also
        // succeeds when the folder is already there.
        if (!QDir().mkpath(folder)) {
            skipped.append({target, QStringLiteral("its folder cannot be created")});
            continue;
        }
        // A fresh copy for each image, so that no change made to it while writing can carry over
        // to the next one.
        QStringList classes = names;
        try {
            format->write(target, AnnotatedImage{image_path, image}, shapes, false, classes);
        } catch (const FormatError& e) {
            skipped.append({target, e.reason()});
            continue;
        }
        // Reached only after write() has returned normally, so a failed file adds neither to the
        // files nor to the boxes.
        ++written;
        boxes += shapes.size();
    }
    // Inside the loop the count shown is of images finished before the current one: three images
    // give 0, 1, 2, and this call adds the closing 3.
    progress.show(images.size());
    cli::sync_output(labels.isEmpty() ? root : labels);

    std::printf("Images: %d\n", static_cast<int>(images.size()));
    std::printf("Written: %d file%s, %lld box%s\n", written, written == 1 ? "" : "s", boxes, boxes == 1 ? "" : "es");
    std::printf("Nothing found: %d\n", empty);
    std::printf("Skipped: %d\n", static_cast<int>(skipped.size()));
    for (const Skip& skip : skipped)
        std::printf("  %s: %s\n", qPrintable(QDir::toNativeSeparators(skip.file)), qPrintable(skip.reason));
    // With 10 images, 6 written, 3 without boxes and 1 skipped, the result is 1; without that skip
    // it would be 0.
    return skipped.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    Options options;
    // Builds the check for an option between 0 and 1, both included. The range test is negated so
    // that "nan", which toFloat() accepts, is refused too: each comparison with it is false.
    const auto fraction = [](const char* name, float* into) {
        // Captures by value, because the inner function runs during parsing, when the parameters
        // of the outer one are gone. An empty string means the value was accepted, and `into` is
        // written only then, so a refused value leaves the default in place.
        return cli::checked(name, [name, into](const QString& value) {
            bool ok = false;
            const float x = value.toFloat(&ok);
            if (!ok || !(x >= 0.f && x <= 1.f))
                return QStringLiteral("%1 takes a number from 0 to 1").arg(QLatin1String(name));
            *into = x;
            return QString();
        });
    };
    // The entries hold pointers into `options`, which must therefore outlive the parsing.
    const std::vector<cli::Option> known = {
        cli::flag("--force", &options.force),
        cli::text("--model", &options.detector.model_path),
        cli::text("--classes", &options.detector.classes_path),
        cli::text("--images", &options.images),
        cli::text("--labels", &options.labels),
        cli::text("--format", &options.format),
        fraction("--conf", &options.detector.confidence),
        fraction("--iou", &options.detector.iou),
        cli::number("--size", &options.detector.input_size, 32, 8192),
    };
    // The test is whether a status is present, not its value: a status of 0 ends the program as
    // well.
    if (const std::optional<int> status = cli::parse_options("boxwright-detect", HELP, args, known))
        return *status;
    if (options.detector.model_path.isEmpty())
        return usage(QStringLiteral("--model is needed"));
    if (options.images.isEmpty())
        return usage(QStringLiteral("--images is needed"));
    // run() uses the result of this same lookup without testing it, so this check must stay ahead
    // of the call.
    if (!format_named(options.format, false))
        return usage(QStringLiteral("--format takes voc, yolo or createml"));
    return run(options);
}
