/*
 * Stands in for the user at modal dialogs. The on_ methods append answers to one queue, and the
 * overrides called by the program take them from its front through take(). Each call is recorded
 * in `calls`, and also in `unexpected` when the front answer is of another kind or the queue is
 * empty. A test must queue its answers in the order in which the dialogs will come.
 */
#include "support/scripted_dialogs.h"

void ScriptedDialogs::on_run(std::function<int(QDialog&)> step)
{
    Step s;
    s.kind = QStringLiteral("run");
    s.run = std::move(step);
    steps_.append(s);
}

void ScriptedDialogs::on_open_file(const QString& path)
{
    Step s;
    s.kind = QStringLiteral("open_file");
    s.path = path;
    steps_.append(s);
}

void ScriptedDialogs::on_directory(const QString& path)
{
    Step s;
    s.kind = QStringLiteral("directory");
    s.path = path;
    steps_.append(s);
}

void ScriptedDialogs::on_message(QMessageBox::StandardButton button)
{
    Step s;
    s.kind = QStringLiteral("message");
    s.button = button;
    steps_.append(s);
}

void ScriptedDialogs::on_progress(int cancel_at)
{
    Step s;
    s.kind = QStringLiteral("progress");
    s.cancel_at = cancel_at;
    steps_.append(s);
}

// Only the front step is looked at. With "message" then "open_file" queued, a call for "open_file"
// is unexpected and both steps stay queued, so pending() is still 2. On false, `step` keeps its
// defaults.
bool ScriptedDialogs::take(const QString& kind, Step& step, const Call& call)
{
    calls.append(call);
    if (steps_.isEmpty() || steps_.first().kind != kind) {
        unexpected.append(call);
        return false;
    }
    step = steps_.takeFirst();
    return true;
}

int ScriptedDialogs::run(QDialog& dialog)
{
    Step step;
    if (!take(QStringLiteral("run"), step,
              {QStringLiteral("run"), dialog.windowTitle(), QString::fromLatin1(dialog.metaObject()->className())}))
        return QDialog::Rejected;
    // The dialog is not executed: the scripted function fills it in, and its return value stands
    // for the result code.
    return step.run(dialog);
}

QString ScriptedDialogs::open_file_name(QWidget*, const QString& caption, const QString&, const QString&)
{
    Step step;
    if (!take(QStringLiteral("open_file"), step, {QStringLiteral("open_file"), caption, QString()}))
        return QString();
    return step.path;
}

QString ScriptedDialogs::existing_directory(QWidget*, const QString& caption, const QString&)
{
    Step step;
    if (!take(QStringLiteral("directory"), step, {QStringLiteral("directory"), caption, QString()}))
        return QString();
    return step.path;
}

QMessageBox::StandardButton ScriptedDialogs::message(QWidget*, QMessageBox::Icon, const QString& title,
                                                     const QString& text, QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton)
{
    Step step;
    if (!take(QStringLiteral("message"), step, {QStringLiteral("message"), title, text}))
        return buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::Ok;
    return step.button;
}

namespace {

// advance() returns false once the work should stop. With cancel_at 3, advance(2) is true and
// advance(3) is false; a negative value goes on to the end.
class ScriptedProgress : public ProgressWindow {
public:
    explicit ScriptedProgress(int cancel_at) : cancel_at_(cancel_at) { }
    bool advance(int done) override { return cancel_at_ < 0 || done < cancel_at_; }

private:
    int cancel_at_;
};

} // namespace

// An unscripted call has to set 0 itself, because the step's default of -1 would mean that the
// user does not cancel.
std::unique_ptr<ProgressWindow> ScriptedDialogs::progress(QWidget*, const QString& title, const QString& text, int)
{
    Step step;
    // Unscripted, the user cancels at once.
    if (!take(QStringLiteral("progress"), step, {QStringLiteral("progress"), title, text}))
        step.cancel_at = 0;
    return std::make_unique<ScriptedProgress>(step.cancel_at);
}
