#pragma once

#include <QColor>
#include <QMetaType>
#include <QPointF>
#include <QString>
#include <QVector>
#include <optional>

// One box as the formats read and write it. The points are image pixels (fractions
// allowed). A reader gives the four corners (x_min, y_min), (x_max, y_min), (x_max, y_max),
// (x_min, y_max) and never sets the colours: the window colours a box from its label. A
// writer takes the box's corner points in the shape's own order and uses only the label,
// the points and the difficult flag.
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

Q_DECLARE_METATYPE(ShapeRecord)
