/*
 * Takes an image's size and pixel format from Qt's reader without decoding the pixels, and can
 * turn them into a one-bit image for code that expects a QImage.
 */
#include "formats/image_header.h"

#include <QImageReader>

ImageHeader read_image_header(const QString& path)
{
    QImageReader reader(path);
    ImageHeader header;
    reader.setAutoTransform(true);
    header.size = reader.size();
    // size() ignores the stored orientation, so a quarter turn swaps the sides here: 4000x3000
    // becomes 3000x4000. The 270-degree value contains this bit too.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        header.size.transpose();
    const QImage::Format kind = reader.imageFormat();
    header.grey = kind == QImage::Format_Grayscale8 || kind == QImage::Format_Grayscale16 ||
                  kind == QImage::Format_Mono || kind == QImage::Format_MonoLSB;
    return header;
}

QImage header_stand_in(const ImageHeader& header)
{
    if (!header.readable())
        return QImage();
    // One bit a pixel; the colour table alone tells grey from colour.
    QImage image(header.size, QImage::Format_Mono);
    if (header.grey)
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    else
        image.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    // The pixels are never filled in, so only the size and colour table mean anything.
    return image;
}
