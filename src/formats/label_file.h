#pragma once

#include "formats/format_errors.h"
#include "formats/label_file_format.h"
#include "formats/records.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>
#include <optional>

// What the writers need to know about the image an annotation belongs to.
struct ImageFacts {
    QString folder_name;   // last component of the image's folder
    QString file_name;     // image file name, extension included
    QVector<int> img_size; // height, width, depth (1 for greyscale, else 3)
};

// Saves the boxes of the open image in one of the three annotation formats. Every save
// replaces its file(s) whole or not at all, and every failure comes out as LabelFileError.
class LabelFile {
public:
    // image is the decoded image, or a null image to load it from image_file.
    // The colour and database arguments are accepted for the callers' sake and ignored.
    void save_pascal_voc_format(const QString& filename, const QList<SavedShape>& boxes, const QString& image_file,
                                const QImage& image = QImage(), const std::optional<QColor>& line_color = std::nullopt,
                                const std::optional<QColor>& fill_color = std::nullopt,
                                const QString& database_src = QString());
    // Uses the order of the folder's existing classes.txt and extends class_list with the
    // labels of these boxes that it lacks.
    void save_yolo_format(const QString& filename, const QList<SavedShape>& boxes, const QString& image_file,
                          const QImage& image, QStringList& class_list,
                          const std::optional<QColor>& line_color = std::nullopt,
                          const std::optional<QColor>& fill_color = std::nullopt,
                          const QString& database_src = QString());
    void save_create_ml_format(const QString& filename, const QList<SavedShape>& boxes, const QString& image_file,
                               const QImage& image, const QStringList& class_list,
                               const std::optional<QColor>& line_color = std::nullopt,
                               const std::optional<QColor>& fill_color = std::nullopt,
                               const QString& database_src = QString());

    void toggle_verify() { verified = !verified; }

    // True when the file's extension, lower-cased, is the current suffix. Leading dots
    // of a file name do not start an extension.
    static bool is_label_file(const QString& filename);
    // Integer box (x_min, y_min, x_max, y_max) around the points: minima below 1 become 1,
    // then every value loses its fraction. Throws LabelFileError for no points or values
    // that are not finite or do not fit an int.
    static std::array<int, 4> convert_points_to_bnd_box(const QVector<QPointF>& points);
    // Folder name, file name and size triple of the image.
    static ImageFacts image_facts(const QString& image_path, const QImage& image_data);

    // Extension of the current annotation format; follows the window's format choice.
    static QString suffix;

    bool verified = false;
};
