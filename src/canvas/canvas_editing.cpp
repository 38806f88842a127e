/*
 * Turns clicks, drags and arrow keys on the canvas into selected, drawn, moved and reshaped boxes,
 * and keeps each step inside the image. Selecting goes through select_shape, which marks the shape
 * for painting and passes its index to selection_. A press stores the grip in offsets_ and
 * prev_point_, and the later drag steps measure from those, so the press must come first. Drawing
 * runs from handle_drawing to finalise, with current_ holding the unfinished box and line_ the
 * corner under the mouse. Finished boxes and arrow-key moves leave as signals and are not written
 * into shapes_ here.
 */
#include "canvas/canvas.h"

#include "canvas/view_math.h"
#include "document/box_selection.h"

#include <algorithm>
#include <cmath>
#include <utility>

void Canvas::set_editing(bool value)
{
    mode_ = value ? EDIT : CREATE;
    selection_->set_selectable(value);
    if (!value) {
        un_highlight();
        de_select_shape();
    }
    // A null prev_point_ means no grip yet: the drag code in the mouse handler moves no box until
    // a press sets it again.
    prev_point_ = QPointF();
    repaint();
}

void Canvas::de_select_shape()
{
    unmark_selected();
    selection_->clear();
}

void Canvas::select_shape(const ShapePtr& shape)
{
    unmark_selected();
    mark_selected(shape);
    selection_->select(shape ? shapes_.indexOf(shape) : -1);
}

bool Canvas::step_selection(bool forward)
{
    const int count = shapes_.size();
    if (count == 0 || current_)
        return false;
    const int from = selected_index();
    for (int step = 1; step <= count; ++step) {
        const int start = from < 0 ? (forward ? -1 : count) : from;
        // The second modulo brings negative remainders back into range: with 5 boxes, going back
        // from 0 gives (-1 % 5 + 5) % 5 = 4. With nothing selected the start lies just outside the
        // list, so the first step lands on 0 going forward or on 4 going back. The last step comes
        // back to the selected box itself.
        const int index = ((start + (forward ? step : -step)) % count + count) % count;
        if (!selection_->is_visible(index))
            continue;
        const ShapePtr shape = shapes_.at(index);
        select_shape(shape);
        // Panned only when it is not wholly on show: the view stays put while it can.
        const double s = usable_scale(scale_);
        const QRectF box = QPolygonF(shape->points).boundingRect();
        const QPointF origin = offset_to_center() + pan_offset_;
        const QRectF on_screen((box.topLeft() + origin) * s, box.size() * s);
        if (!QRectF(rect()).contains(on_screen)) {
            // Solves (center + offset + pan) * s = half the widget size for pan, which puts the
            // middle of the box in the middle of the view.
            set_pan_offset(QPointF(width(), height()) / (2 * s) - offset_to_center() - box.center());
            repaint();
        }
        return true;
    }
    return false;
}

void Canvas::show_selection(int index)
{
    // An index outside the list gives a null shape, which only removes the present mark. Unlike
    // select_shape, this does not write to selection_.
    const ShapePtr shape = index >= 0 && index < shapes_.size() ? shapes_.at(index) : nullptr;
    if (shape && shape == selected_shape_)
        return;
    unmark_selected();
    mark_selected(shape);
}

void Canvas::unmark_selected()
{
    if (!selected_shape_)
        return;
    const ShapePtr old = selected_shape_;
    old->selected = false;
    // Cleared before the signal, so a slot that runs at once already finds nothing selected. The
    // update comes last because the tag layout depends on the selected flag and on the hiding
    // state.
    selected_shape_.reset();
    set_hiding(false);
    emit selection_changed(false);
    update_shapes({old});
}

void Canvas::mark_selected(const ShapePtr& shape)
{
    if (!shape)
        return;
    shape->selected = true;
    selected_shape_ = shape;
    set_hiding(true);
    emit selection_changed(true);
    update_shapes({shape});
}

void Canvas::discard_drawn_box()
{
    drawn_.reset();
    emit box_drawing_changed(true);
    emit box_drawing_changed(false);
    update();
}

QVector<QPointF> Canvas::duplicate_points()
{
    if (!selected_shape_)
        return {};
    const ShapePtr copy = selected_shape_->copy();
    if (copy->size() == 0 || !has_image())
        return copy->points;
    // Ten screen pixels at the present zoom: a copy any closer looks like nothing happened.
    // Down and right, or back where the image ends there; never out of the image.
    const double step = std::max(1.0, std::round(10.0 / std::max(scale_, 1e-6)));
    const QRectF bounds = QPolygonF(copy->points).boundingRect();
    // Works on one axis and returns the distance to move. With step 10 and extent 100, a box at 85
    // of size 10 would end at 105, so it goes to 75 and the result is -10. A box as large as the
    // image gets 0; the inner max keeps the upper bound of the clamp from falling below the lower
    // one.
    auto shift = [step](double low, double size, double extent) {
        double to = low + step;
        if (to + size > extent)
            to = low - step;
        return std::clamp(to, 0.0, std::max(0.0, extent - size)) - low;
    };
    copy->move_by(QPointF(shift(bounds.left(), bounds.width(), image_width()),
                          shift(bounds.top(), bounds.height(), image_height())));
    return copy->points;
}

QVector<QPointF> Canvas::take_dragged_copy()
{
    // The copy is given out once: a second call finds none and returns an empty list.
    const ShapePtr copy = std::exchange(selected_shape_copy_, nullptr);
    if (!copy)
        return {};
    update_shapes({copy});
    return copy->points;
}

std::tuple<double, double, bool> Canvas::snap_point_to_canvas(double x, double y) const
{
    const double w = image_width();
    const double h = image_height();
    // NaN compares false with everything; test it explicitly so it gets snapped too.
    if (std::isnan(x) || std::isnan(y) || x < 0 || x > w || y < 0 || y > h) {
        // On an image of 100 x 50, (120, -3) becomes (100, 0). Points exactly on the right or
        // bottom edge count as inside.
        const double sx = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, w);
        const double sy = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, h);
        return {sx, sy, true};
    }
    return {x, y, false};
}

void Canvas::set_drawing_color(const QColor& color)
{
    drawing_line_color_ = color;
    drawing_rect_color_ = color;
}

void Canvas::set_drawing_shape_to_square(bool status)
{
    draw_square_ = status;
}

void Canvas::un_highlight(const ShapePtr& shape)
{
    // A given shape is cleared only if it is the highlighted one; a null shape clears whichever is
    // highlighted.
    if (shape && shape != h_shape_)
        return;
    if (h_shape_) {
        update_outlines({h_shape_}); // before: a highlighted marker may be larger
        h_shape_->highlight_clear();
    }
    h_shape_.reset();
    h_vertex_.reset();
}

Canvas::PointSelection Canvas::select_shape_point(const QPointF& point)
{
    de_select_shape();
    // A highlighted vertex wins over any box under the point. offsets_ is not set on this path, as
    // moving a vertex does not use it.
    if (h_vertex_ && h_shape_) {
        const ShapePtr shape = h_shape_;
        update_outlines({shape}); // before: the highlighted marker may change size
        shape->highlight_vertex(*h_vertex_, Shape::MOVE_VERTEX);
        select_shape(shape);
        return {h_vertex_, nullptr};
    }
    // Later shapes are painted over earlier ones, so the search runs backwards to hit the topmost.
    for (int i = shapes_.size() - 1; i >= 0; --i) {
        const ShapePtr shape = shapes_.at(i);
        if (selection_->is_visible(i) && shape->contains_point(point)) {
            select_shape(shape);
            calculate_offsets(shape, point);
            return {std::nullopt, shape};
        }
    }
    return {};
}

void Canvas::calculate_offsets(const ShapePtr& shape, const QPointF& point)
{
    const QRectF rect = shape->bounding_rect();
    // Both corners relative to the grip: a box from (10, 20) to (50, 40) pressed at (30, 25) gives
    // (-20, -5) and (20, 15).
    offsets_[0] = QPointF(rect.x() - point.x(), rect.y() - point.y());
    offsets_[1] = QPointF(rect.x() + rect.width() - point.x(), rect.y() + rect.height() - point.y());
}

void Canvas::handle_drawing(const QPointF& pos)
{
    if (current_ && !current_->reach_max_points()) {
        const QPointF first = current_->at(0);
        const QPointF target = line_->size() >= 2 ? line_->at(1) : first;
        // Corners go round the box: (10, 10) and (50, 30) give (10, 10), (50, 10), (50, 30), (10,
        // 30). bounded_move_vertex counts on this order to find opposite corners and neighbours.
        current_->add_point(QPointF(target.x(), first.y()));
        current_->add_point(target);
        current_->add_point(QPointF(first.x(), target.y()));
        finalise();
    } else if (has_image()) {
        // Boxes of objects on the border are drawn from the margin: the box starts at the
        // nearest point of the image.
        const QPointF start = clip_to_image(pos);
        current_ = Shape::create();
        current_->add_point(start);
        line_->points = {start, start};
        set_hiding(true);
        emit box_drawing_changed(true);
        update();
    }
}

void Canvas::finalise()
{
    if (!current_)
        return;
    // The last corner has the x of the first and the y of the target, so a click without movement
    // ends here and is dropped.
    if (current_->at(0) == current_->at(-1)) {
        current_.reset();
        emit box_drawing_changed(false);
        update();
        return;
    }
    current_->close();
    // The drawn box stays on show while its label is asked for; the box itself reaches
    // the document (and so the view) only through the window's command.
    drawn_ = std::exchange(current_, nullptr);
    drawn_->paint_label = paint_labels_;
    set_hiding(false);
    emit box_drawn();
    drawn_.reset();
    update();
}

QPointF Canvas::square_corner(const QPointF& anchor, const QPointF& pos)
{
    // The shorter side wins, so the square never reaches past pos: anchor (10, 10) and pos (40,
    // -10) give side 20 and corner (30, -10).
    const double side = std::min(std::abs(pos.x() - anchor.x()), std::abs(pos.y() - anchor.y()));
    const double dx = pos.x() - anchor.x() < 0 ? -1.0 : 1.0;
    const double dy = pos.y() - anchor.y() < 0 ? -1.0 : 1.0;
    return QPointF(anchor.x() + dx * side, anchor.y() + dy * side);
}

void Canvas::bounded_move_vertex(QPointF pos)
{
    if (!h_vertex_ || !h_shape_ || h_shape_->size() != 4 || *h_vertex_ < 0 || *h_vertex_ > 3)
        return;
    const int i = *h_vertex_;
    const ShapePtr shape = h_shape_;
    const QPointF point = shape->at(i);
    if (out_of_pixmap(pos))
        pos = clip_to_image(pos);

    QPointF shift;
    if (draw_square_)
        shift = square_corner(shape->at((i + 2) % 4), pos) - point;
    else
        shift = pos - point;

    shape->move_vertex_by(i, shift);
    // The neighbours follow so that the box stays axis-aligned.
    if (i % 2 == 0) {
        // For corner 0, corner 3 shares its x and corner 1 its y; for odd corners the two
        // neighbours swap roles.
        shape->move_vertex_by((i + 3) % 4, QPointF(shift.x(), 0));
        shape->move_vertex_by((i + 1) % 4, QPointF(0, shift.y()));
    } else {
        shape->move_vertex_by((i + 1) % 4, QPointF(shift.x(), 0));
        shape->move_vertex_by((i + 3) % 4, QPointF(0, shift.y()));
    }
}

bool Canvas::bounded_move_shape(const ShapePtr& shape, QPointF pos)
{
    if (!shape || out_of_pixmap(pos))
        return false;
    // Pushes the position back by as much as the box would stick out: with an offset of -20, a
    // cursor at x = 12 puts the left edge at -8, so pos becomes 20 and the edge 0.
    const QPointF o1 = pos + offsets_[0];
    if (out_of_pixmap(o1))
        pos -= QPointF(std::min(0.0, o1.x()), std::min(0.0, o1.y()));
    const QPointF o2 = pos + offsets_[1];
    if (out_of_pixmap(o2))
        pos += QPointF(std::min(0.0, image_width() - o2.x()), std::min(0.0, image_height() - o2.y()));
    const QPointF d = pos - prev_point_;
    if (!d.isNull()) {
        shape->move_by(d);
        // Stores the corrected position, not the cursor's, so after a push against the edge the
        // box keeps its grip under the mouse.
        prev_point_ = pos;
        return true;
    }
    return false;
}

void Canvas::move_one_pixel(Direction direction)
{
    if (!selected_shape_)
        return;
    QPointF step;
    switch (direction) {
    case Direction::left:
        step = QPointF(-1, 0);
        break;
    case Direction::right:
        step = QPointF(1, 0);
        break;
    case Direction::up:
        step = QPointF(0, -1);
        break;
    case Direction::down:
        step = QPointF(0, 1);
        break;
    }
    if (move_out_of_bound(step))
        return;
    const int index = selected_index();
    if (index < 0)
        return;
    // Works on a copy of the points; the shape itself stays as it is and the new place goes out
    // with the signal.
    QVector<QPointF> points = selected_shape_->points;
    for (QPointF& point : points)
        point += step;
    emit box_nudged(index, points);
}

bool Canvas::move_out_of_bound(const QPointF& step) const
{
    if (!selected_shape_)
        return true;
    // One corner outside is enough to refuse the whole step, so the box is never squeezed at the
    // edge.
    return std::any_of(selected_shape_->points.cbegin(), selected_shape_->points.cend(),
                       [&](const QPointF& p) { return out_of_pixmap(p + step); });
}
