#pragma once

#include "formats/annotation_format.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QIODevice;
#include <memory>
#include <utility>

// One image of a dataset-level annotation file, with all its boxes.
struct DatasetImage {
    // Path relative to the images folder, with "/" separators ("sub/0001.jpg").
    QString file_name;
    int width = 0;
    int height = 0;
    QList<ShapeRecord> boxes;
};

// Everything one read of a dataset-level file gave.
struct DatasetReadResult {
    QList<DatasetImage> images;
    // Class names in the order of their numbers in the file.
    QStringList classes;
    // False when the file as a whole could not be read; `images` is empty then.
    bool complete = true;
    // Every entry that was left out, and why; or why the whole file was refused.
    QList<FormatError> problems;
};

// Writes a dataset-level file one image at a time, so that the whole dataset is never
// held at once (a folder of 100,000 images would need a tree of millions of entries).
// Made by DatasetFormat::writer() over the device the file goes to.
class DatasetWriter {
public:
    virtual ~DatasetWriter() = default;
    // The next image with its boxes. Throws FormatError; the output is unusable then.
    virtual void add(const DatasetImage& image) = 0;
    // Writes the rest of the file; nothing may be added after. Throws FormatError.
    virtual void finish() = 0;
};

// A format that keeps the boxes of a whole dataset in one file: it is read and written
// for all images at once, so its per-image write always refuses.
class DatasetFormat : public AnnotationFormat {
public:
    // Reads the whole file. Entries that make no sense are left out, each with its reason
    // in the result; only running out of memory escapes.
    virtual DatasetReadResult read_dataset(const QString& path) const = 0;

    // A writer of the file's content to `out`, which must stay open until it finished.
    // `classes` fixes the order of the class numbers; labels it lacks follow in the order
    // they first appear.
    virtual std::unique_ptr<DatasetWriter> writer(QIODevice& out, const QStringList& classes) const = 0;

    // The file's content for `images`, through writer(). Throws FormatError.
    QByteArray dataset_bytes(const QList<DatasetImage>& images, const QStringList& classes) const;

    // Writes that content to `path`, replacing the file whole or leaving it as it was.
    void write_dataset(const QString& path, const QList<DatasetImage>& images, const QStringList& classes) const;

protected:
    explicit DatasetFormat(Facts facts) : AnnotationFormat(std::move(facts)) { }

private:
    void write_file(const QString& path, const AnnotatedImage& image, const QList<ShapeRecord>& boxes, bool verified,
                    QStringList& classes) const final;
};

// The built-in dataset formats, each defined beside its reader and writer.
std::unique_ptr<DatasetFormat> make_coco_format();
