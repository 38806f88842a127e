#include "canvas/canvas.h"

#include "canvas/view_math.h"
#include "document/box_selection.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>

namespace {

const QColor VERIFIED_BACKGROUND(184, 239, 38, 128);
const QColor UNVERIFIED_BACKGROUND(232, 232, 232, 255);
// Tags: padding around the text, in screen pixels.
constexpr int TAG_PAD_X = 3;
constexpr int TAG_PAD_Y = 1;
// Guide lines: a light line over a wider dark one, so one of them shows on any picture.
const QColor GUIDE_DARK(0, 0, 0, 150);
const QColor GUIDE_LIGHT(255, 255, 255);

// Per-paint data for computing where shapes paint.
struct DamageContext {
    double scale;
    QPointF shift; // centring offset + pan offset, image pixels
};

DamageContext damage_context(const Canvas& canvas)
{
    return {usable_scale(canvas.scale()), canvas.offset_to_center() + canvas.pan_offset()};
}

// Size factor of the largest marker the shape paints in its present state.
double marker_factor(const Shape& shape)
{
    if (!shape._highlight_index)
        return 1.0;
    const auto it = shape._highlight_settings.constFind(shape._highlight_mode);
    return it == shape._highlight_settings.constEnd() ? 1.0 : std::max(1.0, it->first);
}

// Where `image_area` lies on the widget, before any margin or rounding.
QRectF widget_box(const QRectF& image_area, const DamageContext& ctx)
{
    return QRectF(
        QPointF((image_area.left() + ctx.shift.x()) * ctx.scale, (image_area.top() + ctx.shift.y()) * ctx.scale),
        QPointF((image_area.right() + ctx.shift.x()) * ctx.scale, (image_area.bottom() + ctx.shift.y()) * ctx.scale));
}

// The whole widget pixels that `box` (widget_box) grown by `margin` touches.
QRect aligned(const QRectF& box, double margin)
{
    // Asked for every box on every paint and change: plain arithmetic rather than QRectF's
    // out-of-line intersection and alignment, with the same result.
    const double left = box.left() - margin;
    const double top = box.top() - margin;
    const double right = box.right() + margin;
    const double bottom = box.bottom() + margin;
    // Far off-screen boxes at high zoom must not overflow int coordinates.
    constexpr double LIMIT = 1e6;
    const double x1 = std::max(std::min(left, right), -LIMIT);
    const double x2 = std::min(std::max(left, right), LIMIT);
    const double y1 = std::max(std::min(top, bottom), -LIMIT);
    const double y2 = std::min(std::max(top, bottom), LIMIT);
    if (x1 >= x2 || y1 >= y2)
        return QRect();
    // Within the limit a truncation and a comparison round as floor and ceil do, without
    // a call into the maths library.
    const auto floor_of = [](double v) {
        const int i = static_cast<int>(v);
        return i - (v < i ? 1 : 0);
    };
    const auto ceil_of = [](double v) {
        const int i = static_cast<int>(v);
        return i + (v > i ? 1 : 0);
    };
    const int xmin = floor_of(x1);
    const int ymin = floor_of(y1);
    return QRect(xmin, ymin, ceil_of(x2) - xmin, ceil_of(y2) - ymin);
}

QRect to_widget(const QRectF& image_area, const DamageContext& ctx, double margin)
{
    return aligned(widget_box(image_area, ctx), margin);
}

// How far the painted outline with its halo, fill and handles reaches beyond the box.
double outline_margin(const Shape& shape)
{
    // Handles keep their screen size at every zoom; a highlighted one may be larger.
    return std::max(Shape::point_size * marker_factor(shape) / 2.0 + 1.5, Shape::paint_margin());
}

// Widget-pixel area of the painted outline with its halo, fill and handles.
QRect outline_area(const Shape& shape, const DamageContext& ctx)
{
    if (shape.points.isEmpty())
        return {};
    return to_widget(shape.bounding_rect(), ctx, outline_margin(shape));
}

} // namespace

void Canvas::set_outline_width(int pixels)
{
    outline_width_ = std::clamp(pixels, 1, 3);
    update();
}

void Canvas::set_guide_lines(bool on)
{
    guide_lines_ = on;
    update();
}

QFont Canvas::tag_font() const
{
    // The widget's own font: the tags keep one screen size whatever the zoom.
    QFont font = this->font();
    font.setBold(true);
    return font;
}

int Canvas::tag_text_width(const QString& label) const
{
    // Measuring text is slow next to everything else done per box, and most boxes share a
    // handful of labels.
    auto it = tag_widths_.constFind(label);
    if (it == tag_widths_.constEnd()) {
        if (tag_widths_.size() > 10000)
            tag_widths_.clear();
        it = tag_widths_.insert(label, QFontMetrics(tag_font(), const_cast<Canvas*>(this)).horizontalAdvance(label));
    }
    return *it;
}

QImage Canvas::tag_image(const QString& label, const QColor& color) const
{
    // Drawing text is the dearest part of a tag, and boxes share a handful of labels and
    // colours: each tag look is drawn once and copied.
    const QString key = label + QChar(0x1f) + QString::number(color.rgba(), 16);
    auto it = tag_images_.constFind(key);
    if (it != tag_images_.constEnd())
        return *it;
    if (tag_images_.size() > 2000)
        tag_images_.clear();
    const QFont font = tag_font();
    const QFontMetrics metrics(font, const_cast<Canvas*>(this));
    const QSize size(tag_text_width(label) + 2 * TAG_PAD_X, metrics.height() + 2 * TAG_PAD_Y);
    const double dpr = devicePixelRatioF();
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(color);
    QPainter painter(&image);
    painter.setPen(Shape::halo_color(color));
    painter.drawRect(QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1));
    painter.setFont(font);
    painter.setPen(Shape::text_color(color));
    painter.drawText(QPoint(TAG_PAD_X, TAG_PAD_Y + metrics.ascent()), label);
    painter.end();
    return *tag_images_.insert(key, image);
}

QRegion Canvas::refresh_tags() const
{
    const QFont font = tag_font();
    if (font != tag_font_used_ || devicePixelRatioF() != tag_dpr_used_ || tag_height_ == 0) {
        tag_font_used_ = font;
        tag_dpr_used_ = devicePixelRatioF();
        tag_height_ = QFontMetrics(font, const_cast<Canvas*>(this)).height() + 2 * TAG_PAD_Y;
        tag_widths_.clear();
        tag_images_.clear();
        tag_memo_.clear();
    }
    const int height = tag_height_;
    const DamageContext ctx = damage_context(*this);
    const double halo = outline_width_ / 2.0 + 1.0;
    // Asked for on every paint and around every change: the list is reused, not remade.
    std::vector<TagRequest>& requests = tag_scratch_;
    requests.assign(static_cast<size_t>(shapes_.size()), TagRequest());
    // Every box's place on the widget, kept for the paint that follows (one pass over the
    // boxes instead of two).
    widget_boxes_.assign(static_cast<size_t>(shapes_.size()), QRectF());
    tag_memo_.resize(static_cast<size_t>(shapes_.size()));
    if (has_image()) {
        for (int i = 0; i < shapes_.size(); ++i) {
            const Shape& shape = *shapes_.at(i);
            if (shape.points.isEmpty())
                continue;
            const QRectF box = widget_box(shape.bounding_rect(), ctx);
            widget_boxes_[static_cast<size_t>(i)] = box;
            if (!shape.paint_label || shape.label.isEmpty() || !(shape.selected || !hiding_background_) ||
                !selection_->is_visible(i))
                continue;
            // The width measured for this box last time, while its label is the same one:
            // a label shared with the memo cannot have changed, so comparing the data is
            // enough, and most calls need no lookup at all.
            TagMemo& memo = tag_memo_[static_cast<size_t>(i)];
            if (memo.width < 0 || (memo.label.constData() != shape.label.constData() && memo.label != shape.label)) {
                memo.label = shape.label;
                memo.width = tag_text_width(shape.label);
            }
            requests[static_cast<size_t>(i)] = {aligned(box, halo), QSize(memo.width + 2 * TAG_PAD_X, height)};
        }
    }
    const QRect view = rect();
    // Which tags are asked for differently: none (nothing to do), one (a box moved, was
    // renamed, shown or hidden: only its tag is placed again, among the others as they
    // are), or more (the view changed: all are placed again).
    int changed = -1;
    bool many = view != tag_view_ || requests.size() != tag_requests_.size();
    for (size_t i = 0; i < requests.size() && !many; ++i) {
        const TagRequest& a = requests[i];
        const TagRequest& b = tag_requests_[i];
        if (a.box == b.box && a.size == b.size)
            continue;
        many = changed >= 0;
        changed = static_cast<int>(i);
    }
    if (!many && changed < 0)
        return {};
    std::vector<QRect> placed;
    if (many) {
        placed = place_tags(requests, view);
    } else {
        placed = tag_rects_;
        QRect& tag = placed[static_cast<size_t>(changed)];
        tag = QRect();
        tag = place_tag_among(requests[static_cast<size_t>(changed)], view, placed);
    }
    QRegion moved;
    for (size_t i = 0; i < std::max(placed.size(), tag_rects_.size()); ++i) {
        const QRect before = i < tag_rects_.size() ? tag_rects_[i] : QRect();
        const QRect after = i < placed.size() ? placed[i] : QRect();
        if (before != after)
            moved = moved.united(before).united(after);
    }
    std::swap(tag_requests_, requests);
    tag_rects_ = std::move(placed);
    tag_view_ = view;
    return moved;
}

QRect Canvas::tag_rect(int index) const
{
    refresh_tags();
    return index >= 0 && static_cast<size_t>(index) < tag_rects_.size() ? tag_rects_[static_cast<size_t>(index)]
                                                                        : QRect();
}

QRect Canvas::shape_damage_rect(const ShapePtr& shape) const
{
    if (!shape)
        return QRect();
    QRect area = outline_area(*shape, damage_context(*this));
    // Callers ask before and after a change. Asked after, the tags are placed again, and
    // every tag that the change moved (this box's and those it pushed or freed) is in the
    // area too, in its old and its new place.
    area = area.united(refresh_tags().boundingRect());
    const int index = shapes_.indexOf(shape);
    if (index >= 0 && static_cast<size_t>(index) < tag_rects_.size())
        area = area.united(tag_rects_[static_cast<size_t>(index)]);
    return area;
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
            update(outline_area(*shape, ctx));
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
    // The preview, while it still has a picture pixel for every screen pixel: sampling a
    // picture many times larger than the view costs far more for the same look.
    const double screen_per_image = painter_.worldTransform().m11() * devicePixelRatioF();
    const bool use_preview = !preview_.isNull() && !image_size_.isEmpty() &&
                             screen_per_image <= double(preview_.width()) / image_size_.width() * 1.001;
    const QPixmap& picture = use_preview ? preview_ : pixmap_;
    // A reduced picture covers the image's rectangle: its pixels are larger.
    const bool reduced = picture.size() != image_size_ && !image_size_.isEmpty();
    if (reduced) {
        painter_.save();
        painter_.scale(double(image_size_.width()) / picture.width(), double(image_size_.height()) / picture.height());
    }
    paint_picture(exposed, picture);
    if (reduced)
        painter_.restore();
}

void Canvas::paint_picture(const QRect& exposed, const QPixmap& picture)
{
    // Only the part of the picture under the exposed rectangle is drawn, grown by one pixel
    // so that smooth scaling has its neighbours at the edges.
    const QRectF in_image = painter_.worldTransform().inverted().mapRect(QRectF(exposed));
    const QRect part = in_image.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(picture.rect());
    if (part.isEmpty())
        return;
    if (overlay_color_.isValid()) {
        // Brightness: the blended picture of the view, made once per image, colour and view.
        overlaid_view_.paint(painter_, exposed, picture, painter_.worldTransform(), overlay_color_, size());
        return;
    }
    painter_.drawPixmap(QRectF(part), picture, QRectF(part));
}

void Canvas::paint_guides()
{
    if (!guide_lines_ || !drawing())
        return;
    // Through the corner being dragged, or through the cursor before the first corner.
    QPointF at;
    if (current_ && line_->size() == 2)
        at = line_->at(1);
    else if (!current_ && !prev_point_.isNull() && !out_of_pixmap(prev_point_))
        at = prev_point_;
    else
        return;
    const DamageContext ctx = damage_context(*this);
    const QPointF on_widget = (at + ctx.shift) * ctx.scale;
    const int x = static_cast<int>(std::floor(on_widget.x()));
    const int y = static_cast<int>(std::floor(on_widget.y()));
    painter_.fillRect(QRect(x - 1, 0, 3, height()), GUIDE_DARK);
    painter_.fillRect(QRect(0, y - 1, width(), 3), GUIDE_DARK);
    painter_.fillRect(QRect(x, 0, 1, height()), GUIDE_LIGHT);
    painter_.fillRect(QRect(0, y, width(), 1), GUIDE_LIGHT);
}

void Canvas::paint_tags(const QRegion& region)
{
    for (size_t i = 0; i < tag_rects_.size() && static_cast<int>(i) < shapes_.size(); ++i) {
        const QRect& tag = tag_rects_[i];
        if (tag.isEmpty() || !region.intersects(tag))
            continue;
        const Shape& shape = *shapes_.at(static_cast<int>(i));
        painter_.drawImage(tag.topLeft(), tag_image(shape.label, shape.paint_color()));
    }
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
    // Changes update the tags they move (see shape_damage_rect); should one have been
    // missed, the moved tags are painted by the paint that follows.
    const QRegion moved_tags = refresh_tags().subtracted(region);
    if (!moved_tags.isEmpty())
        update(moved_tags);

    painter_.begin(this);
    paint_background(exposed);
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
    const double s = usable_scale(scale_);
    painter_.scale(s, s);
    painter_.translate(offset_to_center() + pan_offset_);

    paint_image(exposed);

    Shape::scale = scale_;
    Shape::outline_width = outline_width_;
    // Where refresh_tags() above put every box: nothing has moved since.
    Q_ASSERT(widget_boxes_.size() == static_cast<size_t>(shapes_.size()));
    // Boxes clear of the exposed area's bounds by more than any outline reaches are passed
    // over at the cost of four comparisons.
    const QRectF bounds = QRectF(region.boundingRect()).adjusted(-1, -1, 1, 1);
    const double reach = Shape::point_size * 4.0 + Shape::paint_margin() + 4.0;
    for (int i = 0; i < shapes_.size(); ++i) {
        const ShapePtr& shape = shapes_.at(i);
        const QRectF& box = widget_boxes_[static_cast<size_t>(i)];
        if (box.right() + reach < bounds.left() || box.left() - reach > bounds.right() ||
            box.bottom() + reach < bounds.top() || box.top() - reach > bounds.bottom())
            continue;
        if (!(shape->selected || !hiding_background_) || !selection_->is_visible(i))
            continue;
        // Only boxes whose outline meets the exposed area are painted: with many boxes,
        // most are far from a small update.
        const QRect area = shape->points.isEmpty() ? QRect() : aligned(box, outline_margin(*shape));
        if (!region.intersects(area))
            continue;
        shape->hovered = shape == h_shape_;
        shape->fill = shape->selected || shape->hovered;
        shape->paint(painter_);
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

    // Guides and tags keep their screen size: they are painted in widget pixels.
    painter_.resetTransform();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    paint_guides();
    paint_tags(region);
    painter_.end();
}
