#pragma once

#include "formats/format_errors.h"
#include "formats/label_file_format.h"
#include "formats/records.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <utility>

// The image whose boxes a format reads or writes.
struct AnnotatedImage {
    // Absolute path of the image file (CreateML finds the image's entry by its file name;
    // Pascal VOC writes it into the file).
    QString path;
    // The decoded image, with its stored orientation applied, or null. Writers that need
    // the size load the image from `path` when it is null; the YOLO reader scales its
    // fractions by this image's size, so a null image gives boxes of size 0, which is
    // enough to count them.
    QImage image;
    // The image's own size when `image` is a reduced picture of it (invalid: the image's
    // size). Boxes and the sizes written refer to this one.
    QSize size = QSize();
};

// What the writers need to know about the image an annotation belongs to.
struct ImageFacts {
    QString folder_name;   // last component of the image's folder
    QString file_name;     // image file name, extension included
    QVector<int> img_size; // height, width, depth (1 for greyscale, else 3)
};

// Folder name, file name and size triple of the image (plain loading from the path when
// no decoded image is given: a stored orientation is not applied then).
ImageFacts image_facts(const AnnotatedImage& image);

// Everything one read of an annotation file gave.
struct ReadResult {
    QList<ShapeRecord> boxes;
    bool verified = false;
    // False when the file could not be read to its end. `boxes` then holds what was read
    // before the fault (Pascal VOC keeps it; the other formats give nothing), and writing
    // the boxes back would lose the rest of the file.
    bool complete = true;
    // Why the reading stopped, for the user; empty when complete.
    QList<FormatError> problems;
};

// Whether a format keeps one file per image, or one file for a whole dataset (written
// once for all images, so it has no per-image write).
enum class FormatScope { PerImage, PerDataset };

// One annotation format: its names, its file suffix, and the reading and writing of its
// files. The instances live in the FormatRegistry for the whole run; they hold no state,
// so any thread may use them at once.
class AnnotationFormat {
public:
    virtual ~AnnotationFormat() = default;
    AnnotationFormat(const AnnotationFormat&) = delete;
    AnnotationFormat& operator=(const AnnotationFormat&) = delete;

    // Stable name of the format ("PascalVOC"): what the format switch takes.
    const QString& id() const { return facts_.id; }
    // Name shown to the user (the save-format action's text).
    const QString& display_name() const { return facts_.display_name; }
    // Extension of its files, with the dot (".xml").
    const QString& suffix() const { return facts_.suffix; }
    // Name of its icon in the resources.
    const QString& icon_name() const { return facts_.icon_name; }
    FormatScope scope() const { return facts_.scope; }
    // Its value in the settings file.
    LabelFileFormat stored_value() const { return facts_.stored_value; }

    // Reads the boxes of `image` from the file at `path`. A file that is missing or cannot
    // be read in full is reported in the result (complete false, with its problems), never
    // thrown; only running out of memory escapes.
    virtual ReadResult read(const QString& path, const AnnotatedImage& image) const = 0;

    // Writes the boxes of `image` to `path` (the full target, suffix included), replacing
    // the file whole or leaving it as it was. `classes` is the caller's list of class
    // names: a format that keeps a class list extends it with the labels it lacked.
    // Throws FormatError, and nothing else, for every failure; a per-dataset format
    // throws it always, since its file is not written one image at a time.
    void write(const QString& path, const AnnotatedImage& image, const QList<ShapeRecord>& boxes, bool verified,
               QStringList& classes) const;

    // True when the file name's extension, lower-cased, is this format's suffix. Leading
    // dots of a file name do not start an extension (".xml" has none).
    bool matches(const QString& path) const;
    // `path` with the suffix appended, unless it ends with it already (in any letter case).
    QString with_suffix(const QString& path) const;

protected:
    // What a format is called and how its files are named, fixed for the run.
    struct Facts {
        QString id;
        QString display_name;
        QString suffix;
        QString icon_name;
        FormatScope scope;
        LabelFileFormat stored_value;
    };
    explicit AnnotationFormat(Facts facts) : facts_(std::move(facts)) { }

private:
    Facts facts_;
    virtual void write_file(const QString& path, const AnnotatedImage& image, const QList<ShapeRecord>& boxes,
                            bool verified, QStringList& classes) const = 0;
};
