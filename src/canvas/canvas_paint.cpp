#include "canvas/canvas.h"

#include "canvas/view_math.h"
#include "document/box_selection.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPaintEvent>
#include <algorithm>

namespace {

const QColor VERIFIED_BACKGROUND(184, 239, 38, 128);
const QColor UNVERIFIED_BACKGROUND(232, 232, 232, 255);

// Per-paint data for computing where shapes paint, so that a paint with thousands of
// boxes does not rebuild fonts and metrics per box.
struct DamageContext {
    double scale;
    QPointF shift;                   // centring offset + pan offset, image pixels
    double pen_margin;               // screen pixels around the outline for the pen and antialiasing
    QFontMetricsF metrics;           // label font
    QHash<QString, QRectF>* extents; // label text -> its bounds at the baseline origin

    // Measuring text is slow next to everything else done per box, and most boxes share
    // a handful of labels, so the bounds are remembered per text.
    QRectF label_extent(const QString& label) const
    {
        auto it = extents->constFind(label);
        if (it == extents->constEnd())
            it = extents->insert(label, metrics.boundingRect(label));
        return *it;
    }
};

DamageContext damage_context(const Canvas& canvas)
{
    QFont font;
    if (canvas.label_font_size() > 0)
        font.setPointSize(canvas.label_font_size());
    font.setBold(true);
    const double s = usable_scale(canvas.scale());
    const double pen = Shape::pen_width(canvas.scale()) * s;
    return {s, canvas.offset_to_center() + canvas.pan_offset(), pen + 3.0,
            QFontMetricsF(font, const_cast<Canvas*>(&canvas)), &canvas.label_extents_for(canvas.label_font_size())};
}

// Size factor of the largest marker the shape paints in its present state.
double marker_factor(const Shape& shape)
{
    if (!shape._highlight_index)
        return 1.0;
    const auto it = shape._highlight_settings.constFind(shape._highlight_mode);
    return it == shape._highlight_settings.constEnd() ? 1.0 : std::max(1.0, it->first);
}

// Widget-pixel areas of the two independent parts of a painted shape: the outline with
// its markers and fill, and the label text.
struct ShapeAreas {
    QRect outline;
    QRect label;
    QRect all() const { return outline.united(label); }
};

QRect to_widget(const QRectF& image_area, const DamageContext& ctx, double margin)
{
    const QRectF area((image_area.topLeft() + ctx.shift) * ctx.scale,
                      (image_area.bottomRight() + ctx.shift) * ctx.scale);
    // Far off-screen boxes at high zoom must not overflow int coordinates.
    const QRectF limit(-1e6, -1e6, 2e6, 2e6);
    return area.adjusted(-margin, -margin, margin, margin).intersected(limit).toAlignedRect();
}

ShapeAreas shape_areas(const Shape& shape, const DamageContext& ctx, int label_font_size_)
{
    if (shape.points.isEmpty())
        return {};
    const QRectF bounds = shape.bounding_rect();
    ShapeAreas areas;
    // Markers keep their screen size at every zoom; a highlighted one may be larger.
    areas.outline = to_widget(bounds, ctx, Shape::point_size * marker_factor(shape) / 2.0 + ctx.pen_margin);
    if (shape.paint_label && !shape.label.isEmpty()) {
        const QPoint origin = Shape::label_origin(bounds.left(), bounds.top(), label_font_size_);
        const QRectF text = ctx.label_extent(shape.label).translated(origin);
        const double pad = ctx.metrics.height() * 0.25;
        areas.label = to_widget(text.adjusted(-pad, -pad, pad, pad), ctx, 3.0);
    }
    return areas;
}

} // namespace

QHash<QString, QRectF>& Canvas::label_extents_for(int font_size) const
{
    if (font_size != label_extents_font_size_ || label_extents_.size() > 10000) {
        label_extents_.clear();
        label_extents_font_size_ = font_size;
    }
    return label_extents_;
}

QRect Canvas::shape_damage_rect(const ShapePtr& shape) const
{
    if (!shape)
        return QRect();
    return shape_areas(*shape, damage_context(*this), label_font_size_).all();
}

void Canvas::update_shapes(std::initializer_list<ShapePtr> changed)
{
    for (const ShapePtr& shape : changed)
        if (shape)
            update(shape_damage_rect(shape));
}

void Canvas::update_outlines(std::initializer_list<ShapePtr> changed)
{
    const DamageContext ctx = damage_context(*this);
    for (const ShapePtr& shape : changed)
        if (shape)
            update(shape_areas(*shape, ctx, label_font_size_).outline);
}

void Canvas::paint_background(const QRect& exposed)
{
    // The colour around the image (its alpha blends with what lies under the canvas).
    // Painted here rather than through the palette's automatic fill: the fill runs before
    // paintEvent, so a palette switched inside the paint would show one frame late.
    background_color_ = verified() ? VERIFIED_BACKGROUND : UNVERIFIED_BACKGROUND;
    painter_.fillRect(exposed, background_color_);
}

void Canvas::paint_image(const QRect& exposed)
{
    // A reduced picture covers the image's rectangle: its pixels are larger.
    const bool reduced = pixmap_.size() != image_size_ && !image_size_.isEmpty();
    if (reduced) {
        painter_.save();
        painter_.scale(double(image_size_.width()) / pixmap_.width(), double(image_size_.height()) / pixmap_.height());
    }
    paint_picture(exposed);
    if (reduced)
        painter_.restore();
}

void Canvas::paint_picture(const QRect& exposed)
{
    // Only the part of the picture under the exposed rectangle is drawn, grown by one pixel
    // so that smooth scaling has its neighbours at the edges.
    const QRectF in_image = painter_.worldTransform().inverted().mapRect(QRectF(exposed));
    const QRect part = in_image.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(pixmap_.rect());
    if (part.isEmpty())
        return;
    if (overlay_color_.isValid()) {
        // Brightness: the blended picture of the view, made once per image, colour and view.
        overlaid_view_.paint(painter_, exposed, pixmap_, painter_.worldTransform(), overlay_color_, size());
        return;
    }
    painter_.drawPixmap(QRectF(part), pixmap_, QRectF(part));
}

void Canvas::paintEvent(QPaintEvent* event)
{
    if (!has_image()) {
        QWidget::paintEvent(event);
        // Without an image the area keeps the last background colour it had.
        if (background_color_.isValid()) {
            painter_.begin(this);
            painter_.fillRect(event->rect(), background_color_);
            painter_.end();
        }
        return;
    }
    const QRect exposed = event->rect();
    // Updates of boxes far apart (the old and the new selection) arrive as one event;
    // boxes in between that meet none of its rectangles need no painting.
    const QRegion& region = event->region();

    painter_.begin(this);
    paint_background(exposed);
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = usable_scale(scale_);
    painter_.scale(s, s);
    painter_.translate(offset_to_center() + pan_offset_);

    paint_image(exposed);

    Shape::scale = scale_;
    Shape::label_font_size = label_font_size_;
    std::optional<DamageContext> ctx;
    for (int i = 0; i < shapes_.size(); ++i) {
        const ShapePtr& shape = shapes_.at(i);
        if (!(shape->selected || !hiding_background_) || !selection_->is_visible(i))
            continue;
        if (!ctx)
            ctx = damage_context(*this);
        // Only the parts that meet the exposed area are painted: with many boxes, most of
        // those near a small update touch it with their label or their outline, not both.
        const ShapeAreas areas = shape_areas(*shape, *ctx, label_font_size_);
        Shape::PaintParts parts = Shape::PaintParts();
        if (region.intersects(areas.outline))
            parts |= Shape::Outline;
        if (region.intersects(areas.label))
            parts |= Shape::Label;
        if (!parts)
            continue;
        shape->fill = shape->selected || shape == h_shape_;
        shape->paint(painter_, parts);
    }
    if (drawn_)
        drawn_->paint(painter_);
    if (current_) {
        current_->paint(painter_);
        line_->paint(painter_);
    }
    if (selected_shape_copy_)
        selected_shape_copy_->paint(painter_);

    if (current_ && line_->size() == 2) {
        const QPointF left_top = line_->at(0);
        const QPointF size = line_->at(1) - left_top;
        painter_.setPen(drawing_rect_color_);
        painter_.setBrush(QBrush(Qt::BDiagPattern));
        painter_.drawRect(truncate_to_int(left_top.x()), truncate_to_int(left_top.y()), truncate_to_int(size.x()),
                          truncate_to_int(size.y()));
    }

    if (drawing() && !prev_point_.isNull() && !out_of_pixmap(prev_point_)) {
        painter_.setPen(QColor(0, 0, 0));
        const int x = truncate_to_int(prev_point_.x());
        const int y = truncate_to_int(prev_point_.y());
        painter_.drawLine(x, 0, x, truncate_to_int(image_height()));
        painter_.drawLine(0, y, truncate_to_int(image_width()), y);
    }
    painter_.end();
}
