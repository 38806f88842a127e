#pragma once

#include "formats/records.h"

#include <QList>
#include <QString>
#include <QVector>

// Centre and size of the box spanned by two x and two y values.
struct CreateMLCoordinates {
    double height = 0.0;
    double width = 0.0;
    double x = 0.0;
    double y = 0.0;
};

// Writes the entry of one image into a CreateML JSON file, keeping every other entry of
// the file as it was.
class CreateMLWriter {
public:
    // The entry of the image named `file` (no folder) with `boxes`, for the file `output`.
    CreateMLWriter(const QString& file, const QList<ShapeRecord>& boxes, const QString& output);

    // Merges this image's entry into output_file: replaces the first entry of the same
    // image in place (dropping any later ones of that image), or appends a new one. Throws FormatError when
    // the existing file cannot be read or is not a list of entries, or the new file cannot be written; the file is left
    // as it was then.
    void write() const;
    // The complete new file content for the given current content (null: no file yet).
    QByteArray merged_bytes(const QByteArray* existing) const;

    static CreateMLCoordinates calculate_coordinates(double x1, double x2, double y1, double y2);

    QString filename;
    QList<ShapeRecord> shapes;
    QString output_file;
    bool verified = false;
};

// Reads the boxes of one image out of a CreateML JSON file. A file that is not valid JSON
// gives the console line "JSON decoding failed" and no boxes. A missing file or a valid
// JSON document of the wrong structure raises FormatError.
class CreateMLReader {
public:
    // Only the last component of image_path (the image's file name) is used.
    CreateMLReader(const QString& path, const QString& image_path);

    const QList<ShapeRecord>& get_shapes() const { return shapes; }

    QString json_path;
    QString filename;
    QList<ShapeRecord> shapes;
    bool verified = false;
    // False when the file was not valid JSON ("JSON decoding failed").
    bool decoded = true;

private:
    void parse_json();
};
