#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

// A JPEG much larger than the view is first decoded at a fraction of its size: libjpeg
// scales by 1/2, 1/4 and 1/8 while it decodes, far faster than a full decode followed by
// any scaling, and the picture is on screen while the full one is still being decoded.

// The largest of 8, 4 and 2 by which an image of `image_size` (its own pixels, stored
// orientation applied) can be divided and still show at least one picture pixel per
// screen pixel when fitted into a view of `view_pixels` (device pixels); 1 when no
// reduction qualifies or the view is unknown.
int reduction_factor(const QSize& image_size, const QSizeF& view_pixels);

struct ReducedPicture {
    QImage image;    // stored orientation applied; null when the file is not reduced
    QSize full_size; // the image's own size, stored orientation applied
};

// Decodes `path` reduced for a view of `view_pixels` when it is a JPEG that
// reduction_factor() reduces; otherwise (another format, small enough, unreadable header,
// a header asking for too much memory) a null image, and the caller decodes it in full.
ReducedPicture decode_reduced(const QString& path, const QSizeF& view_pixels);

// `reduced`, a reduced picture of an image of `full_size`, smoothly scaled down to what a
// view of `view_pixels` shows of it fitted (with the same room as reduction_factor), when
// that saves a good part of its memory; otherwise `reduced` itself.
QImage shrunk_to_view(const QImage& reduced, const QSize& full_size, const QSizeF& view_pixels);

// Whether decode_reduced would reduce `path` (reads the file's header only).
bool worth_reducing(const QString& path, const QSizeF& view_pixels);
