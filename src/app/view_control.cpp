/*
 * Turns zoom, brightness and scroll requests into two spin box values and a pan offset. A new zoom
 * or brightness goes into its spin box, whose valueChanged signal runs apply_view_settings, and
 * that passes the scale and overlay colour to the canvas. Scrolling and centring bypass the spin
 * boxes and set the pan offset directly. The zoom, light and fit commands use the pointers stored
 * by show_on and follow_actions without a check, so both must run first.
 */
#include "app/view_control.h"

#include "canvas/canvas.h"
#include "canvas/view_math.h"
#include "ui/spin_widgets.h"

#include <QAction>
#include <QCursor>

ViewControl::ViewControl(QWidget* window, const QString& light_title)
    : QObject(window), zoom_widget_(new ZoomWidget(100, window)),
      light_widget_(new LightWidget(light_title, 50, window))
{
    connect(zoom_widget_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { apply_view_settings(); });
    connect(light_widget_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { apply_view_settings(); });
}

void ViewControl::show_on(Canvas* canvas, QWidget* area)
{
    canvas_ = canvas;
    area_ = area;
    connect(canvas, &Canvas::zoom_requested, this, &ViewControl::zoom_request);
    connect(canvas, &Canvas::light_requested, this, &ViewControl::light_request);
    connect(canvas, &Canvas::scroll_requested, this, &ViewControl::scroll_request);
    connect(canvas, &Canvas::resized, this, &ViewControl::follow_resize);
}

void ViewControl::follow_actions(QAction* fit_window, QAction* fit_width, QAction* light_reset)
{
    fit_window_ = fit_window;
    fit_width_ = fit_width;
    light_reset_ = light_reset;
}

// Ends the fit mode as well: with Manual in force, follow_resize leaves the zoom chosen here alone
// when the canvas changes size.
void ViewControl::set_zoom(double value)
{
    fit_width_->setChecked(false);
    fit_window_->setChecked(false);
    zoom_mode_ = ZoomMode::Manual;
    zoom_widget_->setValue(truncate_to_int(value));
}

void ViewControl::add_zoom(int increment)
{
    set_zoom(zoom_widget_->value() + increment);
}

void ViewControl::zoom_request(int delta)
{
    const int units = wheel_zoom_units(delta);
    if (units == 0)
        return;
    // Either way the point under the cursor stays there: the wheel zooms where one looks.
    zoom_anchor_ = QPointF(canvas_->mapFromGlobal(QCursor::pos()));
    // The spin box signals its change at once, so the zoom is applied while the anchor is still
    // set; clearing it afterwards lets later changes keep the view's centre. Two units at 100 %
    // ask for 120 %.
    add_zoom(10 * units);
    zoom_anchor_.reset();
    canvas_->repaint();
}

void ViewControl::scroll_request(int delta, int orientation)
{
    const double step = wheel_scroll_step(delta, canvas_->scale());
    const QPointF by = orientation == Qt::Horizontal ? QPointF(step, 0) : QPointF(0, step);
    canvas_->set_pan_offset(canvas_->pan_offset() + by);
    canvas_->repaint();
}

void ViewControl::light_request(int delta)
{
    add_light(wheel_light_step(delta));
}

void ViewControl::set_light(double value)
{
    const int truncated = truncate_to_int(value);
    light_reset_->setChecked(truncated == LIGHT_NEUTRAL_PERCENT);
    light_widget_->setValue(truncated);
}

void ViewControl::add_light(int increment)
{
    set_light(light_widget_->value() + increment);
}

void ViewControl::set_fit_window()
{
    choose_fit_mode(ZoomMode::FitWindow);
}

void ViewControl::set_fit_width()
{
    choose_fit_mode(ZoomMode::FitWidth);
}

// Both marks are set from the mode, so choosing the mode already in force, where a click would
// take its mark away, leaves it checked.
void ViewControl::choose_fit_mode(ZoomMode mode)
{
    fit_window_->setChecked(mode == ZoomMode::FitWindow);
    fit_width_->setChecked(mode == ZoomMode::FitWidth);
    zoom_mode_ = mode;
    adjust_scale(mode);
    centre_image();
}

void ViewControl::original_size()
{
    set_zoom(100);
    centre_image();
}

void ViewControl::centre_image()
{
    if (!canvas_ || canvas_->pixmap().isNull())
        return;
    canvas_->set_pan_offset(
        centred_pan_offset(QSizeF(canvas_->size()), QSizeF(canvas_->image_size()), canvas_->scale()));
    canvas_->update();
}

void ViewControl::fit_image()
{
    // The spin box emits nothing when the fitted percentage equals the old one, so the settings
    // are then applied explicitly. zoom_mode_ is left as it was.
    adjust_scale(ZoomMode::FitWindow);
    apply_view_settings();
    centre_image();
}

void ViewControl::follow_resize()
{
    if (canvas_ && !canvas_->pixmap().isNull() && zoom_mode_ != ZoomMode::Manual) {
        adjust_scale(zoom_mode_);
        centre_image();
    }
}

void ViewControl::adjust_scale(ZoomMode mode)
{
    const double factor = mode == ZoomMode::FitWidth ? scale_fit_width() : scale_fit_window();
    zoom_widget_->setValue(zoom_percent_for_factor(factor));
}

double ViewControl::scale_fit_window() const
{
    return fit_window_factor(QSizeF(area_->width(), area_->height()),
                             QSizeF(canvas_->image_size().width(), canvas_->image_size().height()));
}

double ViewControl::scale_fit_width() const
{
    return fit_width_factor(area_->width(), canvas_->image_size().width());
}

void ViewControl::apply_view_settings()
{
    // The canvas's picture is the open image's (set on every load, never taken away).
    if (!canvas_ || canvas_->pixmap().isNull())
        return;
    // A value of 150 gives a scale of 1.5. At an unchanged scale the block below is skipped, so a
    // brightness change leaves the pan offset alone.
    const double scale = 0.01 * zoom_widget_->value();
    if (scale != canvas_->scale()) {
        const QPointF anchor = zoom_anchor_ ? *zoom_anchor_ : QPointF(canvas_->width() / 2.0, canvas_->height() / 2.0);
        // The image point under the anchor has to be read at the old scale, before set_scale; the
        // new pan offset then brings that same point back under the anchor.
        const QPointF local = canvas_->transform_pos(anchor);
        canvas_->set_scale(scale);
        canvas_->set_pan_offset(anchored_pan_offset(anchor, local, scale, canvas_->offset_to_center()));
    }
    const auto overlay = light_widget_->color();
    canvas_->set_overlay_color(overlay ? *overlay : QColor());
    canvas_->adjustSize();
    canvas_->update();
}
