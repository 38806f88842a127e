#include "canvas/canvas.h"

#include <algorithm>
#include <cmath>
#include <utility>

void Canvas::set_editing(bool value)
{
    mode = value ? EDIT : CREATE;
    if (!value) {
        un_highlight();
        de_select_shape();
    }
    prev_point = QPointF();
    repaint();
}

void Canvas::de_select_shape()
{
    if (!selected_shape)
        return;
    const ShapePtr old = selected_shape;
    old->selected = false;
    selected_shape.reset();
    set_hiding(false);
    emit selectionChanged(false);
    update_shapes({old});
}

void Canvas::select_shape(const ShapePtr& shape)
{
    de_select_shape();
    if (!shape)
        return;
    shape->selected = true;
    selected_shape = shape;
    set_hiding(true);
    emit selectionChanged(true);
    update_shapes({shape});
}

void Canvas::discard_drawn_box()
{
    drawn_.reset();
    emit drawingPolygon(true);
    emit drawingPolygon(false);
    update();
}

QVector<QPointF> Canvas::duplicate_points()
{
    if (!selected_shape)
        return {};
    const ShapePtr copy = selected_shape->copy();
    bounded_shift_shape(copy);
    return copy->points;
}

QVector<QPointF> Canvas::take_dragged_copy()
{
    const ShapePtr copy = std::exchange(selected_shape_copy, nullptr);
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
        const double sx = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, w);
        const double sy = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, h);
        return {sx, sy, true};
    }
    return {x, y, false};
}

void Canvas::set_drawing_color(const QColor& color)
{
    drawing_line_color = color;
    drawing_rect_color = color;
}

void Canvas::set_drawing_shape_to_square(bool status)
{
    draw_square = status;
}

void Canvas::un_highlight(const ShapePtr& shape)
{
    if (shape && shape != h_shape)
        return;
    if (h_shape) {
        update_outlines({h_shape}); // before: a highlighted marker may be larger
        h_shape->highlight_clear();
    }
    h_shape.reset();
    h_vertex.reset();
}

Canvas::PointSelection Canvas::select_shape_point(const QPointF& point)
{
    de_select_shape();
    if (h_vertex && h_shape) {
        const ShapePtr shape = h_shape;
        update_outlines({shape}); // before: the highlighted marker may change size
        shape->highlight_vertex(*h_vertex, Shape::MOVE_VERTEX);
        select_shape(shape);
        return {h_vertex, nullptr};
    }
    for (int i = shapes.size() - 1; i >= 0; --i) {
        const ShapePtr shape = shapes.at(i);
        if (isVisible(shape) && shape->contains_point(point)) {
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
    offsets[0] = QPointF(rect.x() - point.x(), rect.y() - point.y());
    offsets[1] = QPointF(rect.x() + rect.width() - point.x(), rect.y() + rect.height() - point.y());
}

void Canvas::handle_drawing(const QPointF& pos)
{
    if (current && !current->reach_max_points()) {
        const QPointF first = current->at(0);
        const QPointF target = line->size() >= 2 ? line->at(1) : first;
        current->add_point(QPointF(target.x(), first.y()));
        current->add_point(target);
        current->add_point(QPointF(first.x(), target.y()));
        finalise();
    } else if (!out_of_pixmap(pos)) {
        current = Shape::create();
        current->add_point(pos);
        line->points = {pos, pos};
        set_hiding(true);
        emit drawingPolygon(true);
        update();
    }
}

void Canvas::finalise()
{
    if (!current)
        return;
    if (current->at(0) == current->at(-1)) {
        current.reset();
        emit drawingPolygon(false);
        update();
        return;
    }
    current->close();
    // The drawn box stays on show while its label is asked for; the box itself reaches
    // the document (and so the view) only through the window's command.
    drawn_ = std::exchange(current, nullptr);
    drawn_->paint_label = paint_labels_;
    set_hiding(false);
    emit newShape();
    drawn_.reset();
    update();
}

QPointF Canvas::square_corner(const QPointF& anchor, const QPointF& pos)
{
    const double side = std::min(std::abs(pos.x() - anchor.x()), std::abs(pos.y() - anchor.y()));
    const double dx = pos.x() - anchor.x() < 0 ? -1.0 : 1.0;
    const double dy = pos.y() - anchor.y() < 0 ? -1.0 : 1.0;
    return QPointF(anchor.x() + dx * side, anchor.y() + dy * side);
}

void Canvas::bounded_move_vertex(QPointF pos)
{
    if (!h_vertex || !h_shape || h_shape->size() != 4 || *h_vertex < 0 || *h_vertex > 3)
        return;
    const int i = *h_vertex;
    const ShapePtr shape = h_shape;
    const QPointF point = shape->at(i);
    if (out_of_pixmap(pos))
        pos = clip_to_image(pos);

    QPointF shift;
    if (draw_square)
        shift = square_corner(shape->at((i + 2) % 4), pos) - point;
    else
        shift = pos - point;

    shape->move_vertex_by(i, shift);
    // The neighbours follow so that the box stays axis-aligned.
    if (i % 2 == 0) {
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
    const QPointF o1 = pos + offsets[0];
    if (out_of_pixmap(o1))
        pos -= QPointF(std::min(0.0, o1.x()), std::min(0.0, o1.y()));
    const QPointF o2 = pos + offsets[1];
    if (out_of_pixmap(o2))
        pos += QPointF(std::min(0.0, image_width() - o2.x()), std::min(0.0, image_height() - o2.y()));
    const QPointF d = pos - prev_point;
    if (!d.isNull()) {
        shape->move_by(d);
        prev_point = pos;
        return true;
    }
    return false;
}

void Canvas::bounded_shift_shape(const ShapePtr& shape)
{
    if (!shape || shape->size() == 0)
        return;
    const QPointF p = shape->at(0);
    calculate_offsets(shape, p);
    prev_point = p;
    if (!bounded_move_shape(shape, p - QPointF(2.0, 2.0)))
        bounded_move_shape(shape, p + QPointF(2.0, 2.0));
}

void Canvas::move_one_pixel(const QString& direction)
{
    if (!selected_shape)
        return;
    QPointF step;
    if (direction == QLatin1String("Left"))
        step = QPointF(-1, 0);
    else if (direction == QLatin1String("Right"))
        step = QPointF(1, 0);
    else if (direction == QLatin1String("Up"))
        step = QPointF(0, -1);
    else if (direction == QLatin1String("Down"))
        step = QPointF(0, 1);
    if (move_out_of_bound(step))
        return;
    const int index = selected_index();
    if (index < 0)
        return;
    QVector<QPointF> points = selected_shape->points;
    for (QPointF& point : points)
        point += step;
    emit boxNudged(index, points);
}

bool Canvas::move_out_of_bound(const QPointF& step) const
{
    if (!selected_shape)
        return true;
    return std::any_of(selected_shape->points.cbegin(), selected_shape->points.cend(),
                       [&](const QPointF& p) { return out_of_pixmap(p + step); });
}
