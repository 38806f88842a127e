#pragma once

#include "formats/records.h"

#include <QList>
#include <QString>
#include <QVector>
#include <array>

// libxml2's node type under its own name, so that its headers stay out of ours.
struct _xmlNode; // NOLINT(bugprone-reserved-identifier): the name is libxml2's

// One box of a Pascal VOC or YOLO writer: the integer bounding box from
// convert_points_to_bnd_box, the label and the difficult flag (0 or 1).
struct BndBox {
    int xmin = 0;
    int ymin = 0;
    int xmax = 0;
    int ymax = 0;
    QString name;
    int difficult = 0;
};

// Integer box (x_min, y_min, x_max, y_max) around the points: minima below 1 become 1,
// then every value loses its fraction. Throws FormatError (naming no file) for no points
// or values that are not finite or do not fit an int.
std::array<int, 4> convert_points_to_bnd_box(const QVector<QPointF>& points);

// Writes one Pascal VOC XML annotation file (tab indented, no XML declaration, UTF-8).
class PascalVocWriter {
public:
    // size is height, width and optionally depth. A null image_path writes no <path>
    // element.
    PascalVocWriter(const QString& folder, const QString& file, const QVector<int>& size,
                    const QString& source = QStringLiteral("Unknown"), const QString& image_path = QString());

    void add_bnd_box(int x_min, int y_min, int x_max, int y_max, const QString& name, int difficult);

    // The root element with everything above the objects, detached from any document;
    // null when the folder name, file name or size is missing.
    _xmlNode* gen_xml() const;
    // Appends one <object> per box to `root`.
    void append_objects(_xmlNode* root) const;
    // The complete file content.
    QByteArray to_bytes() const;
    // Writes the file, replacing any existing one. Throws FormatError.
    void save(const QString& target_file) const;

    QString folder_name;
    QString filename;
    QString database_src;
    QVector<int> img_size;
    QList<BndBox> box_list;
    QString local_img_path;
    bool verified = false;
};

// Reads one Pascal VOC XML file. Reading stops at the first thing it cannot use and keeps
// the boxes read before it; it never raises an error.
class PascalVocReader {
public:
    explicit PascalVocReader(const QString& file_path);

    const QList<ShapeRecord>& get_shapes() const { return shapes; }

    QString file_path;
    QList<ShapeRecord> shapes;
    bool verified = false;
    // False when reading stopped early (not XML, not an annotation, a broken box).
    bool complete = false;

private:
    // True when the whole file was read.
    bool parse_xml();
};
