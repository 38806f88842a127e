#pragma once

#include "formats/records.h"

#include <QList>
#include <QSize>
#include <QVector>

// Near-duplicate boxes, as a merge of the server's boxes into the open image leaves them.

// Distance, in image pixels, under which two corners count as the same: the larger of
// 2 and 1 % of the image's longer side.
double duplicate_threshold(const QSize& image);

// The positions of the boxes to drop, ascending: a box is dropped when an earlier
// survivor has the same label, the same number of points, and every corner (paired by
// position) within `threshold` in x and in y.
QVector<int> near_duplicate_indexes(const QList<ShapeRecord>& boxes, double threshold);
