#include "canvas/overlaid_view.h"

#include <QPainter>
#include <array>

namespace {

using Table = std::array<uchar, 256>;

// What the Overlay composition makes of each value of one channel of an opaque pixel,
// taken from QPainter itself so that the result is the same to the last bit.
std::array<Table, 3> overlay_tables(const QColor& color)
{
    QImage ramp(256, 1, QImage::Format_RGB32);
    for (int i = 0; i < 256; ++i)
        ramp.setPixel(i, 0, qRgb(i, i, i));
    QPainter painter(&ramp);
    painter.setCompositionMode(QPainter::CompositionMode_Overlay);
    painter.fillRect(ramp.rect(), color);
    painter.end();
    std::array<Table, 3> tables{};
    for (int i = 0; i < 256; ++i) {
        const QRgb p = ramp.pixel(i, 0);
        tables[0][static_cast<size_t>(i)] = static_cast<uchar>(qRed(p));
        tables[1][static_cast<size_t>(i)] = static_cast<uchar>(qGreen(p));
        tables[2][static_cast<size_t>(i)] = static_cast<uchar>(qBlue(p));
    }
    return tables;
}

} // namespace

void blend_overlay(QImage& image, const QColor& color)
{
    const QImage::Format format = image.format();
    if (color.alpha() != 255 || (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Overlay);
        painter.fillRect(image.rect(), color);
        return;
    }
    const auto tables = overlay_tables(color);
    // Opaque pixels, nearly all of them, take one look-up per channel into tables that
    // already hold the channel in its place.
    std::array<quint32, 256> red{}, green{}, blue{};
    for (size_t i = 0; i < 256; ++i) {
        red[i] = 0xff000000u | quint32(tables[0][i]) << 16;
        green[i] = quint32(tables[1][i]) << 8;
        blue[i] = tables[2][i];
    }
    const bool premultiplied = format == QImage::Format_ARGB32_Premultiplied;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0, w = image.width(); x < w; ++x) {
            const QRgb p = line[x];
            if (!premultiplied || p >= 0xff000000u) {
                line[x] = red[(p >> 16) & 0xff] | green[(p >> 8) & 0xff] | blue[p & 0xff];
            } else if (qAlpha(p) > 0) {
                const QRgb opaque = qUnpremultiply(p);
                line[x] = qPremultiply(qRgba(tables[0][size_t(qRed(opaque))], tables[1][size_t(qGreen(opaque))],
                                             tables[2][size_t(qBlue(opaque))], qAlpha(p)));
            }
        }
    }
}

void OverlaidView::paint(QPainter& painter, const QRect& exposed, const QPixmap& pixmap, const QTransform& to_widget,
                         const QColor& color, const QSize& widget_size)
{
    const QRect area =
        to_widget.mapRect(QRectF(pixmap.rect())).toAlignedRect().intersected(QRect(QPoint(), widget_size));
    if (area != area_ || pixmap.cacheKey() != pixmap_key_ || color != color_ || to_widget != transform_) {
        area_ = area;
        pixmap_key_ = pixmap.cacheKey();
        color_ = color;
        transform_ = to_widget;
        rebuild(pixmap, to_widget, color);
    }
    const QRect part = exposed.intersected(area_);
    if (part.isEmpty())
        return;
    painter.save();
    painter.resetTransform();
    painter.drawImage(part, picture_, part.translated(-area_.topLeft()));
    painter.restore();
}

void OverlaidView::clear()
{
    picture_ = QImage();
    area_ = QRect();
    pixmap_key_ = 0;
}

void OverlaidView::rebuild(const QPixmap& pixmap, const QTransform& to_widget, const QColor& color)
{
    if (area_.isEmpty()) {
        picture_ = QImage();
        return;
    }
    if (picture_.size() != area_.size())
        picture_ = QImage(area_.size(), QImage::Format_ARGB32_Premultiplied);
    // The image pixels under the area, grown by one so that smooth scaling has its
    // neighbours at the edges.
    const QTransform to_picture = to_widget * QTransform::fromTranslate(-area_.left(), -area_.top());
    const QRect part = to_picture.inverted()
                           .mapRect(QRectF(picture_.rect()))
                           .toAlignedRect()
                           .adjusted(-1, -1, 1, 1)
                           .intersected(pixmap.rect());
    QPainter painter(&picture_);
    // Only the border pixels can be partly covered by the image: they start transparent,
    // every other pixel is written over whole.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect all = picture_.rect();
    for (const QRect& edge :
         {QRect(all.left(), all.top(), all.width(), 1), QRect(all.left(), all.bottom(), all.width(), 1),
          QRect(all.left(), all.top(), 1, all.height()), QRect(all.right(), all.top(), 1, all.height())})
        painter.fillRect(edge, Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(to_picture);
    if (to_widget.m11() >= 1.0) {
        QImage blended = pixmap.copy(part).toImage();
        if (blended.hasAlphaChannel()) {
            // As the whole image was blended: transparent pixels take the grey.
            QPainter overlay(&blended);
            overlay.setCompositionMode(QPainter::CompositionMode_Overlay);
            overlay.fillRect(blended.rect(), color);
        } else {
            blend_overlay(blended, color);
        }
        painter.drawImage(QRectF(part), blended, QRectF(blended.rect()));
        return;
    }
    painter.drawPixmap(QRectF(part), pixmap, QRectF(part));
    painter.end();
    blend_overlay(picture_, color);
}
