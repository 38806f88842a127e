#pragma once

#include "formats/records.h"

#include <QPointF>
#include <QString>
#include <QVector>

namespace bw_test {

// The four corners of an axis-aligned box in the order the annotation formats store them:
// top-left, top-right, bottom-right, bottom-left.
inline QVector<QPointF> corners(double x1, double y1, double x2, double y2)
{
    return {QPointF(x1, y1), QPointF(x2, y1), QPointF(x2, y2), QPointF(x1, y2)};
}

// A box of `label` over those corners, as the formats read and write it.
inline ShapeRecord box(const QString& label, double x1, double y1, double x2, double y2, bool difficult = false)
{
    ShapeRecord record;
    record.label = label;
    record.points = corners(x1, y1, x2, y2);
    record.difficult = difficult;
    return record;
}

} // namespace bw_test
