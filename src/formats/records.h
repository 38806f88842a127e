#pragma once

#include <QColor>
#include <QMetaType>
#include <QPointF>
#include <QString>
#include <QVector>
#include <optional>

// One box as an annotation reader hands it to the window. The points are the four
// corners (x_min, y_min), (x_max, y_min), (x_max, y_max), (x_min, y_max) in image
// pixels. Readers never set the colours: the window colours a box from its label.
struct ShapeRecord {
    QString label;
    QVector<QPointF> points;
    std::optional<QColor> line_color;
    std::optional<QColor> fill_color;
    bool difficult = false;

    bool operator==(const ShapeRecord& other) const
    {
        return label == other.label && points == other.points && line_color == other.line_color &&
               fill_color == other.fill_color && difficult == other.difficult;
    }
    bool operator!=(const ShapeRecord& other) const { return !(*this == other); }
};

// One canvas box as the window hands it to the save facade, in canvas order. The points
// are the shape's corner points in its own order (image pixels, fractions allowed).
// The writers use only label, points and difficult.
struct SavedShape {
    QString label;
    QColor line_color;
    QColor fill_color;
    QVector<QPointF> points;
    bool difficult = false;
};

Q_DECLARE_METATYPE(ShapeRecord)
Q_DECLARE_METATYPE(SavedShape)
