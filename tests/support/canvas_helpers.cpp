/*
 * Builds box shapes and sends made-up mouse events straight to a widget. The events are delivered
 * synchronously, so a test can check the result as soon as a call returns. press, release, move_to
 * and drag all end in send_mouse.
 */
#include "support/canvas_helpers.h"

#include <QApplication>
#include <QCursor>
#include <QList>
#include <QMouseEvent>
#include <QWidget>

namespace bw_test {

ShapePtr box(double x0, double y0, double x1, double y1, const std::optional<QColor>& line)
{
    auto shape = Shape::create(QStringLiteral("box"), line);
    shape->points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    shape->close();
    return shape;
}

void send_mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos,
                Qt::KeyboardModifiers mods)
{
    QMouseEvent event(type, pos, w->mapToGlobal(pos.toPoint()), button, buttons, mods);
    QApplication::sendEvent(w, &event);
}

void press(QWidget* w, QPointF pos, Qt::MouseButton button)
{
    send_mouse(w, QEvent::MouseButtonPress, button, button, pos);
}

void release(QWidget* w, QPointF pos, Qt::MouseButton button)
{
    // Qt's button state leaves out the button just released, hence no buttons held.
    send_mouse(w, QEvent::MouseButtonRelease, button, Qt::NoButton, pos);
}

void move_to(QWidget* w, QPointF pos, Qt::MouseButtons buttons)
{
    send_mouse(w, QEvent::MouseMove, Qt::NoButton, buttons, pos);
}

void drag(QWidget* w, QPointF from, QPointF to, Qt::MouseButton button, int steps)
{
    press(w, from, button);
    // Four steps from 0 to 100 move to 25, 50, 75 and 100, so the last move is already at `to`.
    for (int i = 1; i <= steps; ++i)
        move_to(w, from + (to - from) * i / steps, button);
    release(w, to, button);
}

int override_depth()
{
    int depth = 0;
    QList<QCursor> popped;
    // Qt shows only the top cursor, so the stack is emptied to count it; prepending puts the
    // bottom cursor first, ready to be pushed back in order.
    while (QApplication::overrideCursor()) {
        popped.prepend(*QApplication::overrideCursor());
        QApplication::restoreOverrideCursor();
        ++depth;
    }
    for (const QCursor& c : popped)
        QApplication::setOverrideCursor(c);
    return depth;
}

} // namespace bw_test
