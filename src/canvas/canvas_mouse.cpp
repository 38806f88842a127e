#include "canvas/canvas.h"

#include "canvas/view_math.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <cmath>
#include <utility>

void Canvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        mid_pan_pos = event->localPos();
        override_cursor(CURSOR_MOVE);
        return;
    }
    const QPointF pos = transform_pos(event->localPos());
    if (event->button() == Qt::LeftButton) {
        if (drawing()) {
            handle_drawing(pos);
        } else {
            const PointSelection hit = select_shape_point(pos);
            prev_point = pos;
            // The box is moved on show while dragged; the document hears of it at release.
            dragged_shape_ = selected_shape;
            dragged_vertex_ = hit.vertex.has_value();
            if (!hit.vertex && !hit.shape) {
                // Pushed on top of the canvas's own cursor; the release pops exactly this one.
                QApplication::setOverrideCursor(QCursor(Qt::OpenHandCursor));
                pan_cursor_pushed_ = true;
                pan_initial_pos = event->pos();
            }
        }
    } else if (event->button() == Qt::RightButton && editing()) {
        select_shape_point(pos);
        prev_point = pos;
    }
    // No repaint of the whole canvas here: the selection change and the drawing steps
    // update what they change, which with thousands of boxes is a small part of it.
}

void Canvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF widget_pos = event->localPos();
    if (mid_pan_pos && (event->buttons() & Qt::MiddleButton)) {
        pan_offset += (widget_pos - *mid_pan_pos) / usable_scale(scale);
        mid_pan_pos = widget_pos;
        repaint();
        return;
    }

    QPointF pos = transform_pos(widget_pos);
    if (!has_open_file || has_open_file())
        show_coordinates(QStringLiteral("X: %1; Y: %2").arg(truncate_to_int(pos.x())).arg(truncate_to_int(pos.y())));

    if (drawing()) {
        override_cursor(CURSOR_DRAW);
        if (current) {
            const QPointF first = current->at(0);
            show_coordinates(QStringLiteral("Width: %1, Height: %2 / X: %3; Y: %4")
                                 .arg(truncate_to_int(std::abs(first.x() - pos.x())))
                                 .arg(truncate_to_int(std::abs(first.y() - pos.y())))
                                 .arg(truncate_to_int(pos.x()))
                                 .arg(truncate_to_int(pos.y())));
            if (out_of_pixmap(pos))
                pos = clip_to_image(pos);
            const QPointF corner = draw_square ? square_corner(first, pos) : pos;
            line->points = {first, corner};
            line->line_color = drawing_line_color;
            prev_point = QPointF();
            current->highlight_clear();
        } else {
            prev_point = pos;
        }
        repaint();
        return;
    }

    if (event->buttons() & Qt::RightButton) {
        if (selected_shape_copy && !prev_point.isNull()) {
            override_cursor(CURSOR_MOVE);
            const QRect before = shape_damage_rect(selected_shape_copy);
            bounded_move_shape(selected_shape_copy, pos);
            repaint(QRegion(before).united(shape_damage_rect(selected_shape_copy)));
        } else if (selected_shape) {
            selected_shape_copy = selected_shape->copy();
            repaint(shape_damage_rect(selected_shape_copy));
        }
        return;
    }

    if (event->buttons() & Qt::LeftButton) {
        if (selected_vertex() && h_shape) {
            const ShapePtr shape = h_shape;
            const QRect before = shape_damage_rect(shape);
            bounded_move_vertex(pos);
            repaint(QRegion(before).united(shape_damage_rect(shape)));
            show_size_and_position(shape, pos);
        } else if (selected_shape && !prev_point.isNull()) {
            const ShapePtr shape = selected_shape;
            override_cursor(CURSOR_MOVE);
            const QRect before = shape_damage_rect(shape);
            bounded_move_shape(shape, pos);
            repaint(QRegion(before).united(shape_damage_rect(shape)));
            show_size_and_position(shape, pos);
        } else {
            // Scrolling by dragging empty space: the request grows with the distance from
            // the press point, so the further the mouse, the faster the view moves.
            const QPoint d = event->pos() - pan_initial_pos;
            emit scrollRequest(d.x(), Qt::Horizontal);
            emit scrollRequest(d.y(), Qt::Vertical);
            update();
        }
        return;
    }

    hover(pos);
}

void Canvas::hover(const QPointF& pos)
{
    setToolTip(QStringLiteral("Image"));
    // Candidates from the top: the selected shape first, then the newest shapes.
    const int count = shapes.size() + (selected_shape ? 1 : 0);
    for (int k = count - 1; k >= 0; --k) {
        const ShapePtr& shape = k == shapes.size() ? selected_shape : shapes.at(k);
        if (!isVisible(shape))
            continue;
        const std::optional<int> index = shape->nearest_vertex(pos, epsilon);
        if (index) {
            const ShapePtr previous = h_shape;
            update_outlines({previous, shape}); // before the change: markers change size
            if (selected_vertex() && h_shape)
                h_shape->highlight_clear();
            h_vertex = index;
            h_shape = shape;
            shape->highlight_vertex(*index, Shape::MOVE_VERTEX);
            override_cursor(CURSOR_POINT);
            setToolTip(QStringLiteral("Click & drag to move point"));
            setStatusTip(toolTip());
            update_outlines({previous, shape});
            return;
        }
        if (shape->contains_point(pos)) {
            const ShapePtr previous = h_shape;
            update_outlines({previous});
            if (selected_vertex() && h_shape)
                h_shape->highlight_clear();
            h_vertex.reset();
            h_shape = shape;
            setToolTip(QStringLiteral("Click & drag to move shape '%1'").arg(shape->label));
            setStatusTip(toolTip());
            override_cursor(CURSOR_GRAB);
            update_outlines({previous, shape});
            show_size_and_position(shape, pos);
            return;
        }
    }
    if (h_shape) {
        update_outlines({h_shape});
        h_shape->highlight_clear();
    }
    h_vertex.reset();
    h_shape.reset();
    override_cursor(CURSOR_DEFAULT);
}

QAction* Canvas::run_menu(QMenu* menu, const QPoint& global_pos)
{
    if (exec_menu)
        return exec_menu(menu, global_pos);
    return menu->exec(global_pos);
}

void Canvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        mid_pan_pos.reset();
        restore_cursor();
        return;
    }
    if (event->button() == Qt::RightButton) {
        QMenu* menu = menus[selected_shape_copy ? 1 : 0];
        restore_cursor();
        QAction* chosen = run_menu(menu, mapToGlobal(event->pos()));
        if (!chosen && selected_shape_copy) {
            const QRect area = shape_damage_rect(selected_shape_copy);
            selected_shape_copy.reset();
            repaint(area);
        }
    } else if (event->button() == Qt::LeftButton) {
        // The open hand pushed by a press on empty space is popped exactly once; a release
        // without such a press (the second one of a double click) pops nothing.
        const bool pushed = std::exchange(pan_cursor_pushed_, false);
        if (pushed)
            QApplication::restoreOverrideCursor();
        report_drag();
        if (selected_shape)
            override_cursor(selected_vertex() ? CURSOR_POINT : CURSOR_GRAB);
        else if (drawing())
            handle_drawing(transform_pos(event->localPos()));
    }
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is not a press: nothing happens.
    event->accept();
}

void Canvas::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && current) {
        current.reset();
        emit drawingPolygon(false);
        update();
    } else if (selected_shape) {
        if (key == Qt::Key_Left)
            move_one_pixel(QStringLiteral("Left"));
        else if (key == Qt::Key_Right)
            move_one_pixel(QStringLiteral("Right"));
        else if (key == Qt::Key_Up)
            move_one_pixel(QStringLiteral("Up"));
        else if (key == Qt::Key_Down)
            move_one_pixel(QStringLiteral("Down"));
    }
    // Every key press stays with the canvas, handled or not.
    event->accept();
}
