// The window's size and first showing reach the view: the fit modes follow the area.
#include "app/main_window.h"

#include "canvas/canvas.h"

#include <QResizeEvent>

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shown_once_)
        return;
    shown_once_ = true;
    if (!canvas->pixmap().isNull())
        view_->fit_image();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    if (view_)
        view_->follow_resize();
    QMainWindow::resizeEvent(event);
}
