#pragma once

#include <QPointF>
#include <QVector>

namespace bw_test {

// The four corners of an axis-aligned box in the order the annotation formats store them:
// top-left, top-right, bottom-right, bottom-left.
inline QVector<QPointF> corners(double x1, double y1, double x2, double y2)
{
    return {QPointF(x1, y1), QPointF(x2, y1), QPointF(x2, y2), QPointF(x1, y2)};
}

} // namespace bw_test
