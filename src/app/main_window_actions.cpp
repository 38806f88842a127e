// Holding Ctrl draws squares for as long as it is held, wherever the focus is.
#include "app/main_window.h"

#include "canvas/canvas.h"

#include <QKeyEvent>

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        canvas->set_drawing_shape_to_square(true);
    QMainWindow::keyPressEvent(event);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        canvas->set_drawing_shape_to_square(preferences_->draw_square());
    QMainWindow::keyReleaseEvent(event);
}
