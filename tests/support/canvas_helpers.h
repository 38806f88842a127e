#pragma once

#include "canvas/shape.h"

#include <QColor>
#include <QEvent>
#include <QPointF>

class QWidget;

// Small helpers for driving the canvas in tests with mouse events at fractional positions.
namespace bw_test {

// A closed four-corner box labelled "box", with an own line colour when given.
ShapePtr box(double x0, double y0, double x1, double y1, const std::optional<QColor>& line = std::nullopt);

void send_mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPointF pos,
                Qt::KeyboardModifiers mods = Qt::NoModifier);
void press(QWidget* w, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void release(QWidget* w, QPointF pos, Qt::MouseButton button = Qt::LeftButton);
void move_to(QWidget* w, QPointF pos, Qt::MouseButtons buttons = Qt::NoButton);
// Press at `from`, move in a few steps to `to` with the button held, release there.
void drag(QWidget* w, QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton, int steps = 4);

// How many override cursors are pushed (the stack is left as it was).
int override_depth();

} // namespace bw_test
