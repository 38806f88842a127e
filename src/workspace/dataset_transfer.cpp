/*
 * Export turns each image's annotation file into a dataset entry and passes it to a writer on an
 * AtomicFile; only the commit after the last entry puts the new file in place. Import takes two
 * steps: plan_import() reads the dataset file and pairs its entries with the folder's images
 * without writing, so the caller can decide about existing annotations, and import() then writes
 * one annotation file per planned image. Both take an image's size from its header and skip images
 * that fail, giving the reason in the returned outcome. The methods leave the object itself
 * unchanged.
 */
#include "workspace/dataset_transfer.h"

#include "formats/format_io.h"
#include "formats/image_header.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <memory>

// Cleaning the root drops a trailing slash, which the joins with '/' below rely on. `format` is
// kept by reference, so it must outlive this object.
DatasetTransfer::DatasetTransfer(const QString& root, const QStringList& images, const AnnotationLocation& location,
                                 const AnnotationFormat& format)
    : root_(QDir::cleanPath(root)), images_(images), location_(location), format_(format)
{
}

DatasetTransfer::ExportOutcome DatasetTransfer::export_to(const DatasetFormat& format, const QString& file,
                                                          const QStringList& classes, const Progress& progress) const
{
    ExportOutcome outcome;
    const int total = images_.size();
    try {
        AtomicFile out(file);
        const std::unique_ptr<DatasetWriter> writer = format.writer(out.device(), classes);
        for (int i = 0; i < total; ++i) {
            if (!progress(i, total)) {
                outcome.cancelled = true;
                return outcome; // the temporary file goes, the old file stays
            }
            const QString& image_path = images_.at(i);
            const QImage stand_in = header_stand_in(read_image_header(image_path));
            if (stand_in.isNull()) {
                outcome.problems.append(QStringLiteral("%1: the image's size cannot be read").arg(image_path));
                continue;
            }
            DatasetImage entry;
            // With root "/data/set", "/data/set/a/b.jpg" becomes "a/b.jpg", the form plan_import()
            // joins to the root again. The slash in the test keeps "/data/set2/b.jpg" from
            // matching.
            entry.file_name = image_path.startsWith(root_ + QLatin1Char('/')) ? image_path.mid(root_.size() + 1)
                                                                              : last_path_component(image_path);
            entry.width = stand_in.width();
            entry.height = stand_in.height();
            const QString annotation = location_.path(image_path);
            // An image without an annotation file is still listed, with no boxes; one whose file
            // reads incompletely is left out, so that part of its boxes cannot pass for all.
            if (QFileInfo::exists(annotation)) {
                const ReadResult read = format_.read(annotation, AnnotatedImage{image_path, stand_in});
                if (!read.complete) {
                    outcome.problems.append(QStringLiteral("%1: %2").arg(
                        annotation,
                        read.problems.isEmpty() ? QStringLiteral("cannot be read") : read.problems.first().reason()));
                    continue;
                }
                entry.boxes = read.boxes;
            }
            writer->add(entry);
            ++outcome.images;
            outcome.boxes += entry.boxes.size();
        }
        // The last chance to cancel before the file is replaced, and the only call when there are
        // no images.
        if (!progress(total, total)) {
            outcome.cancelled = true;
            return outcome;
        }
        writer->finish();
        out.commit();
    } catch (const FormatError& error) {
        // The counts gathered so far stay in the outcome, so `written` alone tells whether the
        // file was replaced.
        outcome.problems.append(error.reason());
        return outcome;
    }
    outcome.written = true;
    return outcome;
}

DatasetTransfer::ImportPlan DatasetTransfer::plan_import(const DatasetFormat& format, const QString& file) const
{
    ImportPlan plan;
    const DatasetReadResult read = format.read_dataset(file);
    for (const FormatError& problem : read.problems)
        plan.problems.append(problem.reason());
    plan.readable = read.complete;
    QHash<QString, int> listed;
    for (int i = 0; i < images_.size(); ++i)
        listed.insert(images_.at(i), i);
    for (const DatasetImage& entry : read.images) {
        // The reader refused names that leave the folder; this one names an image in it.
        const QString image_path = root_ + QLatin1Char('/') + entry.file_name;
        // Paths are compared as exact strings, so a difference in letter case counts as another
        // image.
        if (!listed.contains(image_path)) {
            plan.problems.append(QStringLiteral("%1: not an image of the opened folder").arg(entry.file_name));
            continue;
        }
        // Both lists grow together: import() finds the boxes of images[i] in entries[i].
        plan.entries.append(entry);
        plan.images.append(image_path);
        if (QFileInfo::exists(location_.path(image_path)))
            plan.existing.insert(image_path);
    }
    return plan;
}

DatasetTransfer::ImportOutcome DatasetTransfer::import(const ImportPlan& plan, const QSet<QString>& leave,
                                                       QStringList& classes, const Progress& progress) const
{
    ImportOutcome outcome;
    const int total = plan.images.size();
    for (int i = 0; i < total; ++i) {
        if (!progress(i, total)) {
            outcome.cancelled = true;
            return outcome;
        }
        const QString& image_path = plan.images.at(i);
        // An image left alone on request appears in neither `written` nor `problems`.
        if (leave.contains(image_path))
            continue;
        const QImage stand_in = header_stand_in(read_image_header(image_path));
        if (stand_in.isNull()) {
            outcome.problems.append(QStringLiteral("%1: the image's size cannot be read").arg(image_path));
            continue;
        }
        const QString annotation = location_.path(image_path);
        try {
            QDir().mkpath(QFileInfo(annotation).absolutePath());
            // The planned boxes become the whole content: boxes already in the file are not read
            // or merged. The false marks the image as not verified.
            format_.write(annotation, AnnotatedImage{image_path, stand_in}, plan.entries.at(i).boxes, false, classes);
        } catch (const FormatError& error) {
            // Unlike in export, a failure costs only this image; files written before it or before
            // a cancel stay.
            outcome.problems.append(error.reason());
            continue;
        }
        outcome.written.append(image_path);
    }
    progress(total, total);
    return outcome;
}
