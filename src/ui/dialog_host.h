#pragma once

#include <QMessageBox>
#include <QString>
#include <memory>

class QDialog;
class QWidget;

// The progress window of a long task that runs on the GUI thread, with a Cancel button.
// Closed when destroyed.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    // Shows that `done` steps are done and lets the window take the user's input; false
    // once the user cancelled.
    virtual bool advance(int done) = 0;
};

// Every modal interaction of the program goes through one DialogHost owned by the main
// window: the real host shows Qt dialogs, tests install a scripted one. Dialogs of our
// own (label, colour, server, conflict, save-as) are built by the caller and handed to
// run(), which returns what QDialog::exec() would return; the caller then reads the
// dialog's fields as usual.
class DialogHost {
public:
    virtual ~DialogHost() = default;

    // Runs a dialog modally; returns its result code (QDialog::Accepted, Rejected or a
    // code passed to done()).
    virtual int run(QDialog& dialog) = 0;

    // File and folder choosers; an empty text means the user cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) = 0;
    virtual QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) = 0;

    // Message boxes and questions; returns the button chosen (Escape or closing the box
    // gives the escape button, usually Cancel or the only button).
    virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton default_button = QMessageBox::NoButton) = 0;

    // A modal progress window for a task of `steps` steps. A host that shows none lets
    // the task run to its end.
    virtual std::unique_ptr<ProgressWindow> progress(QWidget* parent, const QString& title, const QString& text,
                                                     int steps);
};

// The host that shows real Qt dialogs.
class QtDialogHost : public DialogHost {
public:
    int run(QDialog& dialog) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) override;
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) override;
    std::unique_ptr<ProgressWindow> progress(QWidget* parent, const QString& title, const QString& text,
                                             int steps) override;
};
