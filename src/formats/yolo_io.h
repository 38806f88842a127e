#pragma once

#include "formats/pascal_voc_io.h"
#include "formats/records.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// One YOLO annotation line: class index, then centre and size as fractions of the image.
struct YoloLine {
    int class_index = 0;
    double x_center = 0.0;
    double y_center = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// Name of the shared class list beside the YOLO annotation files.
inline constexpr const char* YOLO_CLASSES_FILE = "classes.txt";

// Class names as stored in a classes file: line breaks at the start and end removed, the
// rest split at line breaks, the pieces kept untrimmed.
QStringList split_class_names(const QString& text);

// Writes one YOLO annotation file and the classes file beside it.
class YOLOWriter {
public:
    // `size` is the image's {height, width, depth}: the box coordinates are written as
    // fractions of it.
    explicit YOLOWriter(const QVector<int>& size);

    void add_bnd_box(int x_min, int y_min, int x_max, int y_max, const QString& name, int difficult);

    // The line values of `box`; appends the label to `class_list` when it is missing.
    YoloLine bnd_box_to_yolo_line(const BndBox& box, QStringList& class_list) const;

    // Writes `target_file` and "classes.txt" in its folder. The order of an existing
    // classes.txt is kept, so that indices in files saved earlier stay valid; names it
    // lacks (from `class_list`, then from the boxes) are appended. Labels of the boxes
    // missing from `class_list` are appended to it. Throws FormatError, and then
    // neither file has been touched, or only classes.txt has grown at its end.
    void save(QStringList& class_list, const QString& target_file) const;

    QVector<int> img_size;
    QList<BndBox> box_list;
};

// Reads one YOLO annotation file with the classes file and the size of its image.
// Throws FormatError for a missing or unreadable file, a line that is not five
// numbers, or a class index outside the class list; no boxes are delivered then.
class YoloReader {
public:
    // A null classes_path means "classes.txt" beside the annotation's real path.
    // `size`, when valid, is the image's own size and `image` a reduced picture of it.
    YoloReader(const QString& path, const QImage& image, const QString& classes_path = QString(),
               const QSize& size = QSize());

    const QList<ShapeRecord>& get_shapes() const { return shapes; }

    // The box of one line; throws FormatError for a class index outside `classes`.
    ShapeRecord yolo_line_to_shape(const YoloLine& line) const;

    QString file_path;
    QString class_list_path;
    QStringList classes;
    QVector<int> img_size;
    QList<ShapeRecord> shapes;
    bool verified = false;

private:
    void parse_yolo_format();
};
