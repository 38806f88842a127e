// boxwright-convert: converts the annotations of a whole dataset between the formats of
// the program, and counts what a dataset holds, without a window or a display.

#include "formats/format_io.h"
#include "formats/format_registry.h"
#include "formats/image_header.h"
#include "formats/yolo_io.h"
#include "workspace/annotation_location.h"

#include "common/command_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QSet>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

using cli::format_named;
using cli::Progress;
using cli::Skip;
using cli::sync_output;

namespace {

// Printed as it stands by --help. Options are matched against the list in main(), not against this
// text, so a new option has to be added in both places.
const char* const HELP = R"(Usage:
  boxwright-convert --from FORMAT --to FORMAT --images DIR [--labels DIR|FILE]
                    [--classes FILE] --out DIR|FILE [--force] [--jobs N]
  boxwright-convert stats --format FORMAT --images DIR [--labels DIR|FILE] [--classes FILE]
  boxwright-convert --help

Converts the box annotations of every image below the images folder from one format
to another, or (stats) counts what they hold.

Formats: voc (Pascal VOC .xml), yolo (.txt with classes.txt), createml (.json per
image), coco (one COCO object-detection .json for the whole dataset).

  --images DIR     folder of the images, searched with its subfolders.
  --labels DIR     folder of the per-image annotation files; each lies in the same
                   subfolder below it as its image below the images folder. Without
                   it, each annotation file lies beside its image.
  --labels FILE    with --from coco (or stats --format coco): the COCO file.
  --classes FILE   class list, one name a line: fixes the class numbers of YOLO
                   files and the COCO category ids (1-based), in its order; classes
                   it lacks follow in the order they first appear.
  --out DIR        folder for the per-image annotation files written (the same
                   subfolders as the images).
  --out FILE       with --to coco: the COCO file written.
  --force          replace files that exist already; without it they are skipped.
  --jobs N         read and write with N threads (default 1).

Image sizes are read from the image files' headers. Every file is written whole or
not at all, and the output is flushed to disk once at the end. A progress bar is shown
on a terminal, plain progress lines otherwise; the summary lists every file skipped
and why.

stats prints the number of images, of annotated images, of boxes, the boxes of each
class and the boxes that fall outside their image.

Exit status: 0 when everything was converted (or counted), 1 when anything was skipped
or refused, 2 for a wrong command line.
)";

// Filled by parse_options() through pointers to these fields, then only read by Run. For stats,
// `from` holds the format given with --format.
struct Options {
    bool stats = false;
    QString from, to, images, labels, classes, out;
    bool force = false;
    // The command line accepts 1 to 256; parallel() lowers it further when there are fewer items
    // than threads.
    int jobs = 1;
};

// One image of the dataset, as read.
struct Item {
    QString image;    // absolute path
    QString relative; // below the images folder, with "/"
    // Default-constructed it is invalid (-1 x -1). Later steps use isValid() to tell whether the
    // image takes part in the output and the counts.
    QSize size;       // from the file's header
    bool grey = false;
    // Separate from `boxes` being empty: an annotation file that holds no boxes still makes the
    // image annotated, so it is counted by stats and written by convert.
    bool annotated = false;
    QList<ShapeRecord> boxes;
};

// One run of the program. list_dataset() settles the source format and fills items_, the reading
// step completes each item in place, and then the items are written or counted. What is left out
// on the way gathers in skipped_, which also decides the exit status. An object serves one
// convert() or one stats(), since the lists are not reset.
class Run {
public:
    explicit Run(const Options& options) : options_(options) { }
    int convert();
    int stats();

private:
    // Lists the dataset's images (with their boxes, for a COCO file); read_items() reads
    // the rest.
    bool list_dataset(const QString& format_name);
    // Reads the image sizes and annotation files of items [first, end).
    void read_items(int first, int end, Progress& progress);
    void read_all(const char* what);
    bool header_size(Item& item) const;
    void read_item(Item& item, QList<Skip>& skips) const;
    void parallel(int first, int end, Progress& progress, const std::function<void(int, QList<Skip>&)>& work);
    QStringList class_order() const;
    QStringList listed_classes() const;
    int convert_to_dataset(const DatasetFormat& target);
    int finish(int written, long long boxes);

    // A reference, so the Options must outlive the Run.
    const Options& options_;
    QString root_;
    // Null until list_dataset() sets it; read_item() relies on it.
    const AnnotationFormat* source_ = nullptr;
    // Set by list_dataset() for per-image formats only. A dataset format has no annotation file
    // for each image, and read_item() returns before using this.
    AnnotationLocation location_;
    // Complete before any thread starts. The threads change only the element whose index they
    // drew, and the vector must not grow meanwhile, as that would move the elements under them.
    std::vector<Item> items_;
    // Changed only on the main thread: parallel() appends the threads' own lists after they have
    // been joined.
    QList<Skip> skipped_;
};

// Runs `work` over [first, end) on the jobs' threads, this one among them: it shows the
// progress between its own items, so no thread waits on a timer.
void Run::parallel(int first, int end, Progress& progress, const std::function<void(int, QList<Skip>&)>& work)
{
    // The next index to hand out. The increment is atomic, so no two threads get the same item,
    // and a slow item holds up only the thread that has it.
    std::atomic<int> next{first};
    // With 8 jobs and 3 items this is 3; with no items it is still 1, and drain(0) ends at once.
    const int threads = std::max(1, std::min(options_.jobs, end - first));
    // One list for each thread, so that `work` can append without a lock. With several threads,
    // the order of the skips in the summary depends on which thread drew which item.
    std::vector<QList<Skip>> skips(static_cast<size_t>(threads));
    const auto drain = [&](size_t t) {
        for (int i = next++; i < end; i = next++) {
            work(i, skips[t]);
            // Only the calling thread runs as number 0, so Progress is used by one thread and
            // needs no lock. The index it shows counts items handed out; some before it may still
            // be in work on other threads.
            if (t == 0)
                progress.show(std::min(i + 1, end));
        }
    };
    // An exception that leaves `work` on one of these threads ends the program, so `work` has to
    // catch what it expects and report it as a skip.
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(drain, static_cast<size_t>(t));
    drain(0);
    for (std::thread& thread : pool)
        thread.join();
    // Thread 0 may not have drawn the last item, so the end is shown here, once everything is
    // done.
    progress.show(end);
    for (const QList<Skip>& list : skips)
        skipped_ += list;
}

// Stores what the header gives even when it is not readable; the caller must go by the result, not
// by the item's fields.
bool Run::header_size(Item& item) const
{
    const ImageHeader header = read_image_header(item.image);
    item.size = header.size;
    item.grey = header.grey;
    return header.readable();
}

// Runs on several threads at once: it writes only to its own item and the list it was given, and
// reads the members that list_dataset() set up earlier.
void Run::read_item(Item& item, QList<Skip>& skips) const
{
    if (source_->scope() == FormatScope::PerDataset) {
        // The boxes came with the list; the image must be there, in the images folder.
        if (!QFileInfo(item.image).isFile())
            skips.append({item.image, QStringLiteral("the image is not in the images folder")});
        else if (!header_size(item))
            skips.append({item.image, QStringLiteral("the image's size cannot be read from its header")});
        else
            return;
        // The item stays in items_, because indices are in use on other threads. Emptied and with
        // an invalid size, it is passed over by the writing and counting steps.
        item.annotated = false;
        item.boxes.clear();
        item.size = QSize();
        return;
    }
    if (!header_size(item)) {
        skips.append({item.image, QStringLiteral("the image's size cannot be read from its header")});
        return;
    }
    const QString path = location_.path(item.image);
    // An image without an annotation file is no error: it keeps its size, stays unannotated and is
    // not listed as skipped.
    if (!QFileInfo::exists(path))
        return;
    const ReadResult read = source_->read(path, AnnotatedImage{item.image, header_stand_in({item.size, item.grey})});
    if (!read.complete) {
        // The annotation file is named here, not the image, with the first problem as the reason.
        // No boxes are taken over from a file read only in part.
        skips.append(
            {path, read.problems.isEmpty() ? QStringLiteral("cannot be read") : read.problems.first().reason()});
        return;
    }
    item.annotated = true;
    item.boxes = read.boxes;
}

// False stops the run with status 1, after a message on standard error. Problems inside a COCO
// file do not stop it: they go to skipped_, and the images that could be read are still used.
bool Run::list_dataset(const QString& format_name)
{
    root_ = QDir(options_.images).absolutePath();
    if (!QFileInfo(root_).isDir()) {
        std::fprintf(stderr, "boxwright-convert: %s is not a folder\n", qPrintable(options_.images));
        return false;
    }
    // Not null: main() has looked up the same name before it makes the Run.
    const AnnotationFormat* format = format_named(format_name, true);
    source_ = format;
    if (format->scope() == FormatScope::PerDataset) {
        if (options_.labels.isEmpty()) {
            std::fprintf(stderr, "boxwright-convert: --labels FILE names the COCO file to read\n");
            return false;
        }
        const DatasetReadResult read = static_cast<const DatasetFormat*>(format)->read_dataset(options_.labels);
        for (const FormatError& problem : read.problems)
            skipped_.append({options_.labels, problem.reason()});
        for (const DatasetImage& entry : read.images) {
            Item item;
            // The file's own name for the image is placed below the images folder. Whether the
            // image is there is checked later, in read_item().
            item.image = root_ + QLatin1Char('/') + entry.file_name;
            item.relative = entry.file_name;
            item.annotated = true;
            item.boxes = entry.boxes;
            items_.push_back(item);
        }
        return true;
    }

    const QStringList images = cli::images_below(root_);
    location_ = AnnotationLocation(root_, options_.labels.isEmpty() ? QString() : QDir(options_.labels).absolutePath(),
                                   true, format->suffix());
    // The keys and values are indices into `images`, so the list must stay as it is until the loop
    // below has ended.
    const QHash<int, int> clashes = location_.clashes(images);
    for (int i = 0; i < images.size(); ++i) {
        // An image found here is left out, and the reason names the other one. Two items with one
        // annotation path would otherwise be written to the same file, possibly by two threads at
        // once.
        if (clashes.contains(i)) {
            skipped_.append(
                {images.at(i), QStringLiteral("shares its annotation file with %1").arg(images.at(clashes.value(i)))});
            continue;
        }
        Item item;
        item.image = images.at(i);
        // Cuts off the root and the slash after it: with root "/data/img" (9 characters),
        // "/data/img/a/b.png" becomes "a/b.png".
        item.relative = images.at(i).mid(root_.size() + 1);
        items_.push_back(item);
    }
    return true;
}

void Run::read_items(int first, int end, Progress& progress)
{
    parallel(first, end, progress,
             [this](int i, QList<Skip>& skips) { read_item(items_[static_cast<size_t>(i)], skips); });
}

void Run::read_all(const char* what)
{
    Progress progress(what, static_cast<int>(items_.size()));
    read_items(0, static_cast<int>(items_.size()), progress);
}

QStringList Run::listed_classes() const
{
    QStringList classes;
    if (!options_.classes.isEmpty()) {
        const std::optional<QByteArray> bytes = read_whole_file(options_.classes);
        if (bytes)
            classes = split_class_names(QString::fromUtf8(*bytes));
    }
    return classes;
}

// Needs the boxes of all items, so it comes after read_all(). With "cat, dog" listed and boxes
// labelled dog, bird, cat, the result is cat, dog, bird. It goes through items_ in order, so the
// numbering does not depend on the number of threads.
QStringList Run::class_order() const
{
    QStringList classes = listed_classes();
    QSet<QString> known(classes.begin(), classes.end());
    for (const Item& item : items_)
        for (const ShapeRecord& box : item.boxes)
            if (!known.contains(box.label)) {
                known.insert(box.label);
                classes.append(box.label);
            }
    return classes;
}

// Prints the summary on standard output, while progress goes to standard error. A single skip
// makes the status 1, even when other files were written.
int Run::finish(int written, long long boxes)
{
    std::printf("Written: %d file%s, %lld box%s\n", written, written == 1 ? "" : "s", boxes, boxes == 1 ? "" : "es");
    std::printf("Skipped: %d\n", static_cast<int>(skipped_.size()));
    for (const Skip& skip : skipped_)
        std::printf("  %s: %s\n", qPrintable(QDir::toNativeSeparators(skip.file)), qPrintable(skip.reason));
    return skipped_.isEmpty() ? 0 : 1;
}

// Images at a time of an export to one file: read together (on all the jobs' threads),
// written in order, then dropped, so that memory holds the file's text and not the boxes.
const int EXPORT_BATCH = 256;

int Run::convert_to_dataset(const DatasetFormat& target)
{
    const QString out = QFileInfo(options_.out).absoluteFilePath();
    // Asked before any image is read, so a refusal costs no work.
    if (QFileInfo::exists(out) && !options_.force) {
        skipped_.append({out, QStringLiteral("exists already; --force replaces it")});
        return finish(0, 0);
    }
    long long boxes = 0;
    try {
        AtomicFile file(out);
        // Gets only the listed classes: with per-image sources the boxes are read batch by batch,
        // after the writer exists. Declared after `file`, it is also destroyed before the device
        // it writes to.
        const std::unique_ptr<DatasetWriter> writer = target.writer(file.device(), listed_classes());
        const int count = static_cast<int>(items_.size());
        Progress progress("Converting", count);
        for (int first = 0; first < count; first += EXPORT_BATCH) {
            // 600 images make the batches 0-255, 256-511 and 512-599. The indices run on across
            // them, so a single progress bar covers the whole export.
            const int end = std::min(count, first + EXPORT_BATCH);
            read_items(first, end, progress);
            for (int i = first; i < end; ++i) {
                Item& item = items_[static_cast<size_t>(i)];
                // Images without annotations are added as well, with no boxes, unlike the
                // per-image export, which writes nothing for them.
                if (item.size.isValid()) {
                    writer->add({item.relative, item.size.width(), item.size.height(), item.boxes});
                    boxes += item.boxes.size();
                }
                // Assigning a new list lets go of the old storage, which clear() need not do.
                item.boxes = QList<ShapeRecord>();
            }
        }
        // The writer has to complete its text before commit() puts the file in place. A
        // FormatError on the way goes to the catch below, and the run reports nothing written.
        writer->finish();
        file.commit();
    } catch (const FormatError& error) {
        skipped_.append({out, error.reason()});
        return finish(0, 0);
    }
    if (!sync_output(QFileInfo(out).absolutePath())) {
        skipped_.append({out, QStringLiteral("written, but could not be flushed to disk")});
        return finish(0, 0);
    }
    return finish(1, boxes);
}

int Run::convert()
{
    if (!list_dataset(options_.from))
        return 1;
    // Each file is written whole under a temporary name; the output is made durable once,
    // at the end.
    set_flush_each_file(false);
    const AnnotationFormat* target = format_named(options_.to, true);
    if (target->scope() == FormatScope::PerDataset)
        return convert_to_dataset(*static_cast<const DatasetFormat*>(target));

    // Everything is read before anything is written, because the class list handed to each write()
    // must already hold the labels of all items.
    read_all("Reading");
    const QStringList classes = class_order();
    const QString out = QDir(options_.out).absolutePath();
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "boxwright-convert: cannot create %s\n", qPrintable(out));
        return 1;
    }
    const AnnotationLocation location(root_, out, true, target->suffix());
    // Atomic, as the lambda below adds to them from several threads.
    std::atomic<int> written{0};
    std::atomic<long long> written_boxes{0};
    Progress progress("Writing", static_cast<int>(items_.size()));
    parallel(0, static_cast<int>(items_.size()), progress, [&](int i, QList<Skip>& skips) {
        const Item& item = items_[static_cast<size_t>(i)];
        // No skip is added here: a failed read was listed when it happened, and a missing
        // annotation file is not a failure.
        if (!item.annotated || !item.size.isValid())
            return;
        const QString path = location.path(item.image);
        if (!options_.force && QFileInfo::exists(path)) {
            skips.append({path, QStringLiteral("exists already; --force replaces it")});
            return;
        }
        // A copy for each file, so that no thread passes the shared list to write().
        QStringList own_classes = classes;
        // Caught inside the work, so one file that fails becomes a skip and the others go on.
        try {
            QDir().mkpath(QFileInfo(path).absolutePath());
            target->write(path, AnnotatedImage{item.image, header_stand_in({item.size, item.grey})}, item.boxes, false,
                          own_classes);
        } catch (const FormatError& error) {
            skips.append({path, error.reason()});
            return;
        }
        ++written;
        written_boxes += item.boxes.size();
    });
    // With nothing written there is nothing to flush.
    if (written.load() > 0 && !sync_output(out))
        skipped_.append({out, QStringLiteral("the files written could not be flushed to disk")});
    return finish(written.load(), written_boxes.load());
}

int Run::stats()
{
    if (!list_dataset(options_.from))
        return 1;
    read_all("Reading");
    int annotated = 0;
    long long boxes = 0;
    long long outside = 0;
    QMap<QString, long long> per_class;
    for (const Item& item : items_) {
        // Images whose size could not be read are left out of every count; their boxes could not
        // be checked against a border.
        if (!item.size.isValid())
            continue;
        annotated += item.annotated ? 1 : 0;
        for (const ShapeRecord& box : item.boxes) {
            ++boxes;
            ++per_class[box.label];
            // The break counts a box once, however many of its points lie outside. The border
            // itself is inside: x = 640 is fine in an image 640 wide. Because the condition is a
            // negated whole, a NaN coordinate also counts as outside.
            for (const QPointF& point : box.points)
                if (!(point.x() >= 0 && point.y() >= 0 && point.x() <= item.size.width() &&
                      point.y() <= item.size.height())) {
                    ++outside;
                    break;
                }
        }
    }
    int images = 0;
    for (const Item& item : items_)
        images += item.size.isValid() ? 1 : 0;
    std::printf("Images: %d\n", images);
    std::printf("Annotated images: %d\n", annotated);
    std::printf("Boxes: %lld\n", boxes);
    std::printf("Boxes outside their image: %lld\n", outside);
    std::printf("Boxes per class:\n");
    // Follows the order of the class list, not the map's alphabetical one. Listed classes without
    // a box get no line.
    for (const QString& label : class_order())
        if (per_class.contains(label))
            std::printf("  %s: %lld\n", qPrintable(label), per_class.value(label));
    if (!skipped_.isEmpty()) {
        std::printf("Skipped: %d\n", static_cast<int>(skipped_.size()));
        for (const Skip& skip : skipped_)
            std::printf("  %s: %s\n", qPrintable(QDir::toNativeSeparators(skip.file)), qPrintable(skip.reason));
    }
    return skipped_.isEmpty() ? 0 : 1;
}

int usage(const QString& problem)
{
    return cli::usage("boxwright-convert", problem);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    Options options;
    // Recognised only as the first argument, and removed because parse_options() would refuse it
    // as an unknown option.
    if (!args.isEmpty() && args.first() == QLatin1String("stats")) {
        options.stats = true;
        args.removeFirst();
    }
    std::vector<cli::Option> known = {
        cli::flag("--force", &options.force),   cli::text("--from", &options.from),
        cli::text("--to", &options.to),         cli::text("--images", &options.images),
        cli::text("--labels", &options.labels), cli::text("--classes", &options.classes),
        cli::text("--out", &options.out),       cli::number("--jobs", &options.jobs, 1, 256),
    };
    // stats names the one format it reads with --format.
    if (options.stats)
        known.push_back(cli::text("--format", &options.from));
    // Tests whether there is a status, not its value: --help gives 0 and must end the program too.
    if (const std::optional<int> status = cli::parse_options("boxwright-convert", HELP, args, known))
        return *status;
    // Run uses the result of format_named() without a null check, so unknown names have to be
    // refused here; --to is checked in the same way below.
    if (options.from.isEmpty() || !format_named(options.from, true))
        return usage(options.stats ? "--format takes voc, yolo, createml or coco"
                                   : "--from takes voc, yolo, createml or coco");
    if (options.images.isEmpty())
        return usage("--images is needed");
    Run run(options);
    if (options.stats)
        return run.stats();
    // --to and --out are asked for only now, since stats has returned already and needs neither.
    if (options.to.isEmpty() || !format_named(options.to, true))
        return usage("--to takes voc, yolo, createml or coco");
    if (options.out.isEmpty())
        return usage("--out is needed");
    return run.convert();
}
