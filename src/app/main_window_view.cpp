// How the image is viewed: zoom and the fit modes, brightness, wheel scrolling and the
// label text size. The zoom widget's value is the single source of the zoom.
#include "app/main_window.h"

#include "canvas/canvas.h"
#include "canvas/view_math.h"
#include "ui/spin_widgets.h"

#include <QAction>
#include <QCursor>
#include <QResizeEvent>
#include <QScrollArea>

void MainWindow::set_zoom(double value)
{
    actions.fitWidth->setChecked(false);
    actions.fitWindow->setChecked(false);
    zoom_mode = MANUAL_ZOOM;
    zoom_widget->setValue(truncate_to_int(value));
}

void MainWindow::add_zoom(int increment)
{
    set_zoom(zoom_widget->value() + increment);
}

void MainWindow::zoom_request(int delta)
{
    const int units = wheel_zoom_units(delta);
    if (units == 0)
        return;
    // Zooming in keeps the point under the cursor, zooming out the point at the centre.
    const QPointF anchor = units > 0 ? QPointF(canvas->mapFromGlobal(QCursor::pos()))
                                     : QPointF(canvas->width() / 2.0, canvas->height() / 2.0);
    const QPointF local = canvas->transform_pos(anchor);
    add_zoom(10 * units);
    const double scale = usable_scale(canvas->scale());
    canvas->set_pan_offset(anchored_pan_offset(anchor, local, scale, canvas->offset_to_center()));
    canvas->repaint();
}

void MainWindow::scroll_request(int delta, int orientation)
{
    const double step = wheel_scroll_step(delta, canvas->scale());
    const QPointF by = orientation == Qt::Horizontal ? QPointF(step, 0) : QPointF(0, step);
    canvas->set_pan_offset(canvas->pan_offset() + by);
    canvas->repaint();
}

void MainWindow::light_request(int delta)
{
    add_light(wheel_light_step(delta));
}

void MainWindow::set_light(double value)
{
    const int truncated = truncate_to_int(value);
    actions.lightOrg->setChecked(truncated == LIGHT_NEUTRAL_PERCENT);
    light_widget->setValue(truncated);
}

void MainWindow::add_light(int increment)
{
    set_light(light_widget->value() + increment);
}

void MainWindow::set_fit_window(bool value)
{
    if (value)
        actions.fitWidth->setChecked(false);
    zoom_mode = value ? FIT_WINDOW : MANUAL_ZOOM;
    adjust_scale();
}

void MainWindow::set_fit_width(bool value)
{
    if (value)
        actions.fitWindow->setChecked(false);
    zoom_mode = value ? FIT_WIDTH : MANUAL_ZOOM;
    adjust_scale();
}

void MainWindow::adjust_scale(bool initial)
{
    const int mode = initial ? FIT_WINDOW : zoom_mode;
    double factor = 1.0;
    if (mode == FIT_WINDOW)
        factor = scale_fit_window();
    else if (mode == FIT_WIDTH)
        factor = scale_fit_width();
    zoom_widget->setValue(zoom_percent_for_factor(factor));
}

double MainWindow::scale_fit_window() const
{
    const QWidget* area = centralWidget();
    return fit_window_factor(QSizeF(area->width(), area->height()),
                             QSizeF(canvas->pixmap().width(), canvas->pixmap().height()));
}

double MainWindow::scale_fit_width() const
{
    return fit_width_factor(centralWidget()->width(), canvas->pixmap().width());
}

void MainWindow::apply_view_settings()
{
    if (store_->image().isNull())
        return;
    canvas->set_scale(0.01 * zoom_widget->value());
    const auto overlay = light_widget->color();
    canvas->set_overlay_color(overlay ? *overlay : QColor());
    canvas->set_label_font_size(label_font_size_for(store_->image().size()));
    canvas->adjustSize();
    canvas->update();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_once_)
        return;
    shown_once_ = true;
    if (!canvas->pixmap().isNull()) {
        adjust_scale(true);
        apply_view_settings();
    }
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    if (canvas && !canvas->pixmap().isNull() && zoom_mode != MANUAL_ZOOM)
        adjust_scale();
    QMainWindow::resizeEvent(event);
}
