#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QTransform>

class QPainter;

// Blends `image` in place with `color` exactly as QPainter's Overlay composition mode
// does for opaque pixels (the brightness overlay: a grey below mid-grey darkens, above it
// brightens). Partly transparent pixels of a premultiplied image are blended as their
// opaque colour, so that an image edge that covers part of a screen pixel keeps its
// coverage. Other formats are blended by QPainter.
void blend_overlay(QImage& image, const QColor& color);

// The image as the canvas shows it with a brightness overlay: only the part on screen,
// blended and scaled to widget pixels, kept for the view it was made for. A brightness
// step or a new image then costs one paint of the window whatever the image's size, and
// repaints that change nothing (hover, selection) only copy the kept picture.
//
// At 100 % and closer the visible part of the image is blended before it is scaled, as a
// blend of the whole image would be, and the pixels are the same. Further out the part
// holds many image pixels per screen pixel, so the scaled picture is blended instead:
// the blend is linear on either side of mid-grey, so this differs from blending first by
// rounding only, except where a screen pixel mixes image pixels from both sides of
// mid-grey (hard edges), which then look a little brighter or darker.
class OverlaidView {
public:
    // Paints the `exposed` widget area of `pixmap` shown through `to_widget` (image pixels
    // to widget pixels: scale and translation) and blended with `color`, in a widget of
    // `widget_size`. The painter's transform is left as it was.
    void paint(QPainter& painter, const QRect& exposed, const QPixmap& pixmap, const QTransform& to_widget,
               const QColor& color, const QSize& widget_size);
    // Lets go of the kept picture.
    void clear();

private:
    void rebuild(const QPixmap& pixmap, const QTransform& to_widget, const QColor& color);

    QImage picture_; // widget pixels of `area_`, premultiplied
    QRect area_;     // where the image shows in the widget
    qint64 pixmap_key_ = 0;
    QColor color_;
    QTransform transform_;
};
