#include "canvas/canvas.h"

#include "canvas/view_math.h"
#include "document/box_selection.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

Canvas::Canvas(QWidget* parent) : QWidget(parent)
{
    line_ = Shape::create(QString(), drawing_line_color_);
    menus_ = {new QMenu(this), new QMenu(this)};
    selection_ = new BoxSelection(this);
    connect(selection_, &BoxSelection::changed, this, &Canvas::show_selection);
    connect(selection_, &BoxSelection::visibility_changed, this, &Canvas::show_visibility);
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
}

Canvas::~Canvas() = default;

void Canvas::load_pixmap(const QPixmap& new_pixmap, const QSize& image_size, const QPixmap& preview)
{
    pixmap_ = new_pixmap;
    image_size_ = image_size.isValid() && !new_pixmap.isNull() ? image_size : new_pixmap.size();
    preview_ = preview.width() < pixmap_.width() ? preview : QPixmap();
    set_pan_offset(pan_offset_);
    repaint();
}

void Canvas::replace_picture(const QPixmap& picture)
{
    if (pixmap_.isNull() || picture.isNull())
        return;
    if (shows_reduced_picture() && pixmap_.width() < picture.width())
        preview_ = pixmap_;
    pixmap_ = picture;
    overlaid_view_.clear();
    update();
}

bool Canvas::shows_reduced_picture() const
{
    return !pixmap_.isNull() && (pixmap_.width() < image_size_.width() || pixmap_.height() < image_size_.height());
}

void Canvas::set_scale(double value)
{
    scale_ = value;
    set_pan_offset(pan_offset_);
    if (!shows_reduced_picture() || !wants_full_picture)
        return;
    // Screen pixels per image pixel against picture pixels per image pixel: beyond that,
    // the reduced picture would be enlarged and look blurred.
    const double resolved = double(pixmap_.width()) / image_size_.width();
    if (usable_scale(value) * devicePixelRatioF() > resolved * 1.001)
        wants_full_picture();
}

void Canvas::set_pan_offset(const QPointF& value)
{
    pan_offset_ = has_image() ? bounded_pan_offset(QSizeF(size()), QSizeF(image_size_), scale_, value) : value;
}

void Canvas::pan_by(const QPointF& by)
{
    set_pan_offset(pan_offset_ + by / usable_scale(scale_));
    repaint();
}

void Canvas::resizeEvent(QResizeEvent*)
{
    set_pan_offset(pan_offset_);
    emit resized();
}

void Canvas::set_shape_visible(const ShapePtr& shape, bool value)
{
    selection_->set_visible(shapes_.indexOf(shape), value);
}

void Canvas::show_visibility(int index)
{
    // Only this box appears or goes. Selecting a box in the window sets its visibility
    // again, mostly unchanged: the selection reports only real changes, so that this does
    // not cost a paint of every box.
    if (index >= 0 && index < shapes_.size())
        repaint(shape_damage_rect(shapes_.at(index)));
}

bool Canvas::is_shape_visible(const ShapePtr& shape) const
{
    return selection_->is_visible(shapes_.indexOf(shape));
}

void Canvas::hide_background_shapes(bool value)
{
    hide_background_ = value;
    if (selected_shape_) {
        set_hiding(true);
        repaint();
    }
}

void Canvas::set_hiding(bool enable)
{
    const bool hiding = enable ? hide_background_ : false;
    if (hiding != hiding_background_) {
        hiding_background_ = hiding;
        update(); // changes which boxes are painted at all
    }
}

QPointF Canvas::transform_pos(const QPointF& point) const
{
    return point / usable_scale(scale_) - offset_to_center() - pan_offset_;
}

QPointF Canvas::offset_to_center() const
{
    return centring_offset(QSizeF(size()), QSizeF(image_size_), scale_);
}

bool Canvas::out_of_pixmap(const QPointF& p) const
{
    // Written so that NaN coordinates count as outside.
    const bool inside = p.x() >= 0 && p.x() <= image_width() && p.y() >= 0 && p.y() <= image_height();
    return !inside;
}

QPointF Canvas::clip_to_image(const QPointF& pos) const
{
    const double x = std::isnan(pos.x()) ? 0.0 : std::clamp(pos.x(), 0.0, image_width());
    const double y = std::isnan(pos.y()) ? 0.0 : std::clamp(pos.y(), 0.0, image_height());
    return QPointF(x, y);
}

QSize Canvas::sizeHint() const
{
    return QWidget::sizeHint();
}

QSize Canvas::minimumSizeHint() const
{
    return QWidget::minimumSizeHint();
}

void Canvas::reset_state()
{
    de_select_shape();
    un_highlight();
    selected_shape_copy_.reset();
    dragged_shape_.reset();
    // A box still being dragged belongs to the image that is going away; finishing it
    // later would put it onto the next image.
    if (current_) {
        current_.reset();
        emit box_drawing_changed(false);
    }
    restore_cursor();
    // What the mouse was over belongs to the image that goes: shown again on the next
    // entry, it would name a box of another image.
    setToolTip(QString());
    setStatusTip(QString());
    drag_pan_pos_.reset();
    pixmap_ = QPixmap();
    preview_ = QPixmap();
    image_size_ = QSize();
    overlaid_view_.clear();
    pan_offset_ = QPointF();
    update();
}

std::optional<Qt::CursorShape> Canvas::current_cursor() const
{
    const QCursor* cursor = QApplication::overrideCursor();
    if (!cursor)
        return std::nullopt;
    return cursor->shape();
}

void Canvas::override_cursor(Qt::CursorShape cursor)
{
    cursor_ = cursor;
    if (!QApplication::overrideCursor())
        QApplication::setOverrideCursor(QCursor(cursor));
    else if (QApplication::overrideCursor()->shape() != cursor)
        QApplication::changeOverrideCursor(QCursor(cursor));
}

void Canvas::restore_cursor()
{
    QApplication::restoreOverrideCursor();
}

void Canvas::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    const int h = delta.x();
    const int v = delta.y();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Scrolling takes the deltas as the platform gives them (turned round for "natural"
    // scrolling); zoom and brightness follow the wheel itself.
    const int turned = physical_wheel_delta(v, event->inverted());
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && v != 0) {
        emit light_requested(turned);
    } else if (mods == Qt::ControlModifier && v != 0) {
        emit zoom_requested(turned);
    } else {
        if (v != 0)
            emit scroll_requested(v, Qt::Vertical);
        if (h != 0)
            emit scroll_requested(h, Qt::Horizontal);
    }
    event->accept();
}

void Canvas::enterEvent(QEvent*)
{
    override_cursor(cursor_);
}

void Canvas::leaveEvent(QEvent*)
{
    restore_cursor();
}

void Canvas::focusOutEvent(QFocusEvent*)
{
    restore_cursor();
}

void Canvas::show_coordinates(const QString& text)
{
    if (label_coordinates)
        label_coordinates->setText(text);
}

void Canvas::show_size_and_position(const ShapePtr& shape, const QPointF& pos)
{
    if (!shape || shape->size() < 4)
        return;
    const QPointF p1 = shape->at(1);
    const QPointF p3 = shape->at(3);
    show_coordinates(QStringLiteral("Width: %1, Height: %2 / X: %3; Y: %4")
                         .arg(truncate_to_int(std::abs(p1.x() - p3.x())))
                         .arg(truncate_to_int(std::abs(p1.y() - p3.y())))
                         .arg(truncate_to_int(pos.x()))
                         .arg(truncate_to_int(pos.y())));
}
