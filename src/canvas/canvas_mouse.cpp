#include "canvas/canvas.h"

#include "canvas/view_math.h"
#include "document/box_selection.h"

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
        mid_pan_pos_ = event->localPos();
        override_cursor(CURSOR_MOVE);
        return;
    }
    const QPointF pos = transform_pos(event->localPos());
    if (event->button() == Qt::LeftButton) {
        if (drawing()) {
            handle_drawing(pos);
        } else {
            const PointSelection hit = select_shape_point(pos);
            prev_point_ = pos;
            // The box is moved on show while dragged; the document hears of it at release.
            dragged_shape_ = selected_shape_;
            dragged_vertex_ = hit.vertex.has_value();
            if (!hit.vertex && !hit.shape) {
                // Pushed on top of the canvas's own cursor; the release pops exactly this one.
                QApplication::setOverrideCursor(QCursor(Qt::OpenHandCursor));
                pan_cursor_pushed_ = true;
                drag_pan_pos_ = event->localPos();
            }
        }
    } else if (event->button() == Qt::RightButton && editing()) {
        select_shape_point(pos);
        prev_point_ = pos;
    }
    // No repaint of the whole canvas here: the selection change and the drawing steps
    // update what they change, which with thousands of boxes is a small part of it.
}

void Canvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF widget_pos = event->localPos();
    if (mid_pan_pos_ && (event->buttons() & Qt::MiddleButton)) {
        const QPointF by = widget_pos - *mid_pan_pos_;
        mid_pan_pos_ = widget_pos;
        pan_by(by);
        return;
    }

    QPointF pos = transform_pos(widget_pos);
    if (!has_open_file || has_open_file())
        show_coordinates(QStringLiteral("X: %1; Y: %2").arg(truncate_to_int(pos.x())).arg(truncate_to_int(pos.y())));

    if (drawing()) {
        override_cursor(CURSOR_DRAW);
        if (current_) {
            const QPointF first = current_->at(0);
            show_coordinates(QStringLiteral("Width: %1, Height: %2 / X: %3; Y: %4")
                                 .arg(truncate_to_int(std::abs(first.x() - pos.x())))
                                 .arg(truncate_to_int(std::abs(first.y() - pos.y())))
                                 .arg(truncate_to_int(pos.x()))
                                 .arg(truncate_to_int(pos.y())));
            if (out_of_pixmap(pos))
                pos = clip_to_image(pos);
            const QPointF corner = draw_square_ ? square_corner(first, pos) : pos;
            line_->points = {first, corner};
            line_->line_color = drawing_line_color_;
            prev_point_ = QPointF();
            current_->highlight_clear();
        } else {
            prev_point_ = pos;
        }
        repaint();
        return;
    }

    if (event->buttons() & Qt::RightButton) {
        if (selected_shape_copy_ && !prev_point_.isNull()) {
            override_cursor(CURSOR_MOVE);
            const QRect before = shape_damage_rect(selected_shape_copy_);
            bounded_move_shape(selected_shape_copy_, pos);
            repaint(QRegion(before).united(shape_damage_rect(selected_shape_copy_)));
        } else if (selected_shape_) {
            selected_shape_copy_ = selected_shape_->copy();
            repaint(shape_damage_rect(selected_shape_copy_));
        }
        return;
    }

    if (event->buttons() & Qt::LeftButton) {
        if (selected_vertex() && h_shape_) {
            const ShapePtr shape = h_shape_;
            const QRect before = shape_damage_rect(shape);
            bounded_move_vertex(pos);
            repaint(QRegion(before).united(shape_damage_rect(shape)));
            show_size_and_position(shape, pos);
        } else if (selected_shape_ && !prev_point_.isNull()) {
            const ShapePtr shape = selected_shape_;
            override_cursor(CURSOR_MOVE);
            const QRect before = shape_damage_rect(shape);
            bounded_move_shape(shape, pos);
            repaint(QRegion(before).united(shape_damage_rect(shape)));
            show_size_and_position(shape, pos);
        } else if (drag_pan_pos_) {
            // Dragging empty space moves the image with the mouse, pixel for pixel.
            const QPointF by = widget_pos - *drag_pan_pos_;
            drag_pan_pos_ = widget_pos;
            pan_by(by);
        }
        return;
    }

    hover(pos);
}

void Canvas::hover(const QPointF& pos)
{
    setToolTip(QStringLiteral("Image"));
    // Candidates from the top: the selected shape first, then the newest shapes.
    const int count = shapes_.size() + (selected_shape_ ? 1 : 0);
    for (int k = count - 1; k >= 0; --k) {
        const ShapePtr& shape = k == shapes_.size() ? selected_shape_ : shapes_.at(k);
        if (!selection_->is_visible(k == shapes_.size() ? selected_index() : k))
            continue;
        const std::optional<int> index = shape->nearest_vertex(pos, epsilon);
        if (index) {
            const ShapePtr previous = h_shape_;
            update_outlines({previous, shape}); // before the change: markers change size
            if (selected_vertex() && h_shape_)
                h_shape_->highlight_clear();
            h_vertex_ = index;
            h_shape_ = shape;
            shape->highlight_vertex(*index, Shape::MOVE_VERTEX);
            override_cursor(CURSOR_POINT);
            setToolTip(QStringLiteral("Click & drag to move point"));
            setStatusTip(toolTip());
            update_outlines({previous, shape});
            return;
        }
        if (shape->contains_point(pos)) {
            const ShapePtr previous = h_shape_;
            update_outlines({previous});
            if (selected_vertex() && h_shape_)
                h_shape_->highlight_clear();
            h_vertex_.reset();
            h_shape_ = shape;
            setToolTip(QStringLiteral("Click & drag to move shape '%1'").arg(shape->label));
            setStatusTip(toolTip());
            override_cursor(CURSOR_GRAB);
            update_outlines({previous, shape});
            show_size_and_position(shape, pos);
            return;
        }
    }
    if (h_shape_) {
        update_outlines({h_shape_});
        h_shape_->highlight_clear();
    }
    h_vertex_.reset();
    h_shape_.reset();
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
        mid_pan_pos_.reset();
        restore_cursor();
        return;
    }
    if (event->button() == Qt::RightButton) {
        QMenu* menu = menus_[selected_shape_copy_ ? 1 : 0];
        restore_cursor();
        QAction* chosen = run_menu(menu, mapToGlobal(event->pos()));
        if (!chosen && selected_shape_copy_) {
            const QRect area = shape_damage_rect(selected_shape_copy_);
            selected_shape_copy_.reset();
            repaint(area);
        }
    } else if (event->button() == Qt::LeftButton) {
        // The open hand pushed by a press on empty space is popped exactly once; a release
        // without such a press (the second one of a double click) pops nothing.
        drag_pan_pos_.reset();
        const bool pushed = std::exchange(pan_cursor_pushed_, false);
        if (pushed)
            QApplication::restoreOverrideCursor();
        report_drag();
        if (selected_shape_)
            override_cursor(selected_vertex() ? CURSOR_POINT : CURSOR_GRAB);
        else if (drawing() && current_)
            // A release only ends a box its press began: it never starts one that would
            // wait for another click.
            handle_drawing(transform_pos(event->localPos()));
    }
}

void Canvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is not a press: nothing happens.
    event->accept();
}

bool Canvas::focusNextPrevChild(bool next)
{
    // The canvas has no children: this is its own Tab. Without boxes the focus moves on.
    if (step_selection(next))
        return true;
    return QWidget::focusNextPrevChild(next);
}

void Canvas::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && current_) {
        current_.reset();
        emit box_drawing_changed(false);
        update();
    } else if (key == Qt::Key_Escape && drawing()) {
        // With drawing kept on after each box, Escape between boxes is the way out of it.
        emit box_drawing_changed(false);
    } else if (selected_shape_) {
        if (key == Qt::Key_Left)
            move_one_pixel(Direction::left);
        else if (key == Qt::Key_Right)
            move_one_pixel(Direction::right);
        else if (key == Qt::Key_Up)
            move_one_pixel(Direction::up);
        else if (key == Qt::Key_Down)
            move_one_pixel(Direction::down);
    }
    // Every key press stays with the canvas, handled or not.
    event->accept();
}
