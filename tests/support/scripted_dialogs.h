#pragma once

#include "ui/dialog_host.h"

#include <QDialog>
#include <QStringList>
#include <QVector>
#include <functional>

// A DialogHost for tests: every modal interaction is answered by the next scripted step,
// in order. A call with no step left fails the test's expectations: it records the
// dialog in `unexpected` and answers as if the user cancelled.
class ScriptedDialogs : public DialogHost {
public:
    struct Call {
        QString kind;  // "run", "open_file", "directory", "message" or "progress"
        QString title; // window title, caption or message title
        QString text;  // message text, or the dialog's class name for "run"
    };

    // Answers for run(): gets the dialog (to fill its fields) and returns the result code.
    void on_run(std::function<int(QDialog&)> step);
    void on_open_file(const QString& path);
    void on_directory(const QString& path);
    void on_message(QMessageBox::StandardButton button);
    // A progress window, cancelled by the user once `cancel_at` steps are done (-1: never).
    void on_progress(int cancel_at = -1);

    int run(QDialog& dialog) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) override;
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) override;
    std::unique_ptr<ProgressWindow> progress(QWidget* parent, const QString& title, const QString& text,
                                             int steps) override;

    int pending() const { return steps_.size(); }

    QVector<Call> calls;      // every interaction, in order
    QVector<Call> unexpected; // interactions that found no scripted step

private:
    struct Step {
        QString kind;
        std::function<int(QDialog&)> run;
        QString path;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        int cancel_at = -1;
    };
    bool take(const QString& kind, Step& step, const Call& call);
    QVector<Step> steps_;
};
