/*
 * Carries out the modal dialogs, choosers, message boxes and progress windows of the program with
 * Qt's own classes. Each call of the real host blocks until the user has answered, except
 * progress(), which returns a window object that the task drives through advance(). The base class
 * supplies a progress object without a window for hosts that do not override it.
 */
#include "ui/dialog_host.h"

#include <QDialog>
#include <QFileDialog>
#include <QProgressDialog>

int QtDialogHost::run(QDialog& dialog)
{
    return dialog.exec();
}

QString QtDialogHost::open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

// Lists folders only, and returns a chosen symbolic link under its own path rather than that of
// its target.
QString QtDialogHost::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QMessageBox::StandardButton QtDialogHost::message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                  const QString& text, QMessageBox::StandardButtons buttons,
                                                  QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // With NoButton the message box picks its default button itself.
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    const int code = box.exec();
    // The box holds standard buttons only, so the result of exec() is the value of one of them.
    return static_cast<QMessageBox::StandardButton>(code);
}

namespace {

// Owns the Qt dialog as a member, so destroying this object also takes the window off the screen.
class QtProgressWindow : public ProgressWindow {
public:
    QtProgressWindow(QWidget* parent, const QString& title, const QString& text, int steps)
        : dialog_(text, QStringLiteral("Cancel"), 0, steps, parent)
    {
        dialog_.setWindowTitle(title);
        dialog_.setWindowModality(Qt::WindowModal);
        // Shown only when the task takes a while; a small folder is done before it would be.
        dialog_.setMinimumDuration(500);
        // With auto reset on, reaching the last step would reset the dialog and clear its
        // cancelled state before advance() reads it. The window therefore stays until this object
        // is destroyed.
        dialog_.setAutoReset(false);
        dialog_.setAutoClose(false);
        // The first setValue() starts the clock that the minimum duration is measured against.
        dialog_.setValue(0);
    }
    bool advance(int done) override
    {
        // A modal progress dialog handles the user's input when its value changes.
        dialog_.setValue(done);
        return !dialog_.wasCanceled();
    }

private:
    QProgressDialog dialog_;
};

} // namespace

// Returns an object rather than null, so a task can call advance() without asking whether there is
// a window.
std::unique_ptr<ProgressWindow> DialogHost::progress(QWidget*, const QString&, const QString&, int)
{
    struct NoWindow : ProgressWindow {
        bool advance(int) override { return true; }
    };
    return std::make_unique<NoWindow>();
}

std::unique_ptr<ProgressWindow> QtDialogHost::progress(QWidget* parent, const QString& title, const QString& text,
                                                       int steps)
{
    return std::make_unique<QtProgressWindow>(parent, title, text, steps);
}
