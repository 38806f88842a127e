#pragma once

#include "formats/records.h"

#include <QColor>
#include <QPointF>
#include <QString>
#include <QVector>
#include <optional>

namespace bw_test {

// The four corners of an axis-aligned box in the order the annotation formats store them:
// top-left, top-right, bottom-right, bottom-left.
inline QVector<QPointF> corners(double x1, double y1, double x2, double y2)
{
    return {QPointF(x1, y1), QPointF(x2, y1), QPointF(x2, y2), QPointF(x1, y2)};
}

// A box of `label` over those corners, as the formats read and write it, with the
// colours the window gives it (none: the colours of its class).
inline ShapeRecord box(const QString& label, double x1, double y1, double x2, double y2, bool difficult = false,
                       const std::optional<QColor>& line_color = std::nullopt,
                       const std::optional<QColor>& fill_color = std::nullopt)
{
    ShapeRecord record;
    record.label = label;
    record.points = corners(x1, y1, x2, y2);
    record.difficult = difficult;
    record.line_color = line_color;
    record.fill_color = fill_color;
    return record;
}

} // namespace bw_test
