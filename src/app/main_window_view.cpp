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

// The fit modes follow the canvas's own size (a dock shown or hidden changes it too).
void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
}
