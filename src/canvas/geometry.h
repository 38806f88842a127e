#pragma once

#include <QPointF>

#include <cmath>

// Euclidean length of a point taken as a vector.
inline double distance(const QPointF& p)
{
    return std::sqrt(p.x() * p.x() + p.y() * p.y());
}
