/*
 * Finds near-duplicate boxes in one pass, comparing each box with the earlier survivors only.
 */
#include "document/duplicate_boxes.h"

#include <algorithm>
#include <cmath>

double duplicate_threshold(const QSize& image)
{
    // A 1920 x 1080 image gives 19.2; a 150 x 100 one would give 1.5 and is raised to 2.
    return std::max(2.0, 0.01 * std::max(image.width(), image.height()));
}

namespace {

bool near_duplicate(const ShapeRecord& a, const ShapeRecord& b, double threshold)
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

QVector<int> near_duplicate_indexes(const QList<ShapeRecord>& boxes, double threshold)
{
    QVector<int> survivors;
    QVector<int> dropped;
    for (int i = 0; i < boxes.size(); ++i) {
        // Dropped boxes are not compared against: with threshold 2 and corners at x 0, 2 and 4,
        // the second goes and the third stays.
        const bool duplicate = std::any_of(survivors.cbegin(), survivors.cend(), [&](int kept) {
            return near_duplicate(boxes.at(kept), boxes.at(i), threshold);
        });
        (duplicate ? dropped : survivors).append(i);
    }
    return dropped;
}
