#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// What an image file's header tells, its pixels not decoded: reading a whole dataset's
// sizes this way costs a fraction of decoding it.
struct ImageHeader {
    QSize size;        // as the header gives it: invalid or empty when it cannot be read
    bool grey = false; // greyscale or black and white
    bool readable() const { return size.isValid() && !size.isEmpty(); }
};

// The size is the one the window shows, with the file's stored orientation applied: boxes
// are drawn on the picture as shown, and YOLO's fractions are of that size.
ImageHeader read_image_header(const QString& path);

// An image of the header's size and colour kind, one bit a pixel: enough for the formats,
// which want its size and depth. Null when the header was not readable.
QImage header_stand_in(const ImageHeader& header);
