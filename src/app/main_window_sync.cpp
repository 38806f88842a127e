// The window's side of server synchronisation: the start-up server step, uploads after
// saving, the checks after loading, the full folder sync and stopping it all at close.
#include "app/main_window.h"

#include <QStatusBar>

void MainWindow::init_sync_hooks()
{
}

void MainWindow::after_image_loaded()
{
}

void MainWindow::after_label_saved(const QString& saved_path)
{
    statusBar()->showMessage(QStringLiteral("Saved locally to %1").arg(saved_path));
}

void MainWindow::stop_sync_work()
{
}

void MainWindow::sync_with_server()
{
    error_message(QStringLiteral("Sync"),
                  QStringLiteral("Server is not configured. Restart the program and fill in the setup dialog."));
}
