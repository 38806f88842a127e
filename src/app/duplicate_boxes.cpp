/*
 * Thins a list of shapes by comparing each one with those already kept, so the first of a
 * near-identical group stays and the order holds.
 */
#include "app/duplicate_boxes.h"

#include <algorithm>
#include <cmath>

double duplicate_threshold(const QSize& image)
{
    // One percent of the longer side: 1920x1080 gives 19.2, while 150x100 gives the floor of 2.
    return std::max(2.0, 0.01 * std::max(image.width(), image.height()));
}

namespace {

bool near_duplicate(const Shape& a, const Shape& b, double threshold)
{
    if (a.label != b.label || a.points.size() != b.points.size())
        return false;
    for (int i = 0; i < a.points.size(); ++i) {
        if (std::abs(a.points[i].x() - b.points[i].x()) > threshold ||
            std::abs(a.points[i].y() - b.points[i].y()) > threshold)
            return false;
    }
    return true;
}

} // namespace

QList<ShapePtr> remove_near_duplicates(const QList<ShapePtr>& shapes, double threshold)
{
    QList<ShapePtr> survivors;
    for (const ShapePtr& shape : shapes) {
        // Compared with kept shapes only: at threshold 2, x of 0, 2, 4 keeps 0 and 4.
        const bool duplicate = std::any_of(survivors.begin(), survivors.end(), [&](const ShapePtr& kept) {
            return near_duplicate(*kept, *shape, threshold);
        });
        if (!duplicate)
            survivors.append(shape);
    }
    return survivors;
}
