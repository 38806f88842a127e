#pragma once

// Pieces every benchmark program shares: the platform and home folder set up before the
// application exists, a dialog host that answers every dialog at once, and a meter of how
// long the GUI thread's event loop stalls.

#include "ui/dialog_host.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

// Offscreen platform unless one is chosen, and HOME pointed at `home` so the real
// settings file is never touched. Call before the QApplication is created.
inline void prepare_bench_environment(const QTemporaryDir& home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toLocal8Bit());
}

// Cancels every dialog, so that nothing blocks the benchmark.
class CancelAllDialogs : public DialogHost {
public:
    int run(QDialog&) override { return 0; }
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        return QMessageBox::Cancel;
    }
};

// The longest gap between the ticks of a 10 ms timer while it runs: how long the event
// loop of the thread it lives on was held up.
class StallMeter {
public:
    StallMeter()
    {
        ticker_.setInterval(10);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            longest_ms_ = std::max(longest_ms_, clock_.nsecsElapsed() / 1e6);
            clock_.restart();
        });
    }
    void start()
    {
        longest_ms_ = 0;
        clock_.start();
        ticker_.start();
    }
    void stop() { ticker_.stop(); }
    double longest_ms() const { return longest_ms_; }

private:
    QTimer ticker_;
    QElapsedTimer clock_;
    double longest_ms_ = 0;
};
