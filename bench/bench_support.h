#pragma once

// Pieces every benchmark program shares: the quick mode and the checks that a run did its
// work, the platform and home folder set up before the application exists, a counter of
// paints, a dialog host that answers every dialog at once, a meter of how long the GUI
// thread's event loop stalls, the clocks and medians, pinning to one CPU, and the small
// steps that making files and waiting for the GUI thread take.

#include "ui/dialog_host.h"
#include "ui/resources_init.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Quick mode: tiny sizes, one round, no target judged. It proves that the benchmark still
// runs to the end and still reaches the code it times (the test suite runs every benchmark
// this way), not how fast anything is. Asked for with BOXWRIGHT_BENCH_QUICK=1 in the
// environment rather than with an argument, because some benchmarks take positional
// arguments already.
inline bool bench_quick()
{
    static const bool quick = [] {
        const char* value = std::getenv("BOXWRIGHT_BENCH_QUICK");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return quick;
}

// `full` in a real run, `quick` in quick mode.
template <typename T> T full_or_quick(T full, T quick)
{
    return bench_quick() ? quick : full;
}

inline int& bench_missing_work()
{
    static int missing = 0;
    return missing;
}

// A benchmark that no longer reaches what it times prints figures of nothing: every run
// checks that the work was done (images walked, requests answered, boxes read), in both
// modes. Returns `done`.
inline bool check_work(bool done, const char* what)
{
    if (!done) {
        std::fprintf(stderr, "NOT DONE: %s\n", what);
        ++bench_missing_work();
    }
    return done;
}

// The exit status: 2 when a check of the work failed; otherwise, in quick mode 0 (the
// figures of tiny sizes mean nothing), in a real run 0 when the targets are met, else 1.
inline int bench_exit_code(bool targets_met)
{
    std::fflush(stdout);
    if (bench_missing_work() > 0) {
        std::fprintf(stderr, "%d check(s) of the work failed\n", bench_missing_work());
        return 2;
    }
    if (bench_quick()) {
        std::printf("quick mode: the work was done; no target judged\n");
        return 0;
    }
    return targets_met ? 0 : 1;
}

// Offscreen platform unless one is chosen, and HOME pointed at `home` so the real
// settings file is never touched. Call before the QApplication is created.
inline void prepare_bench_environment(const QTemporaryDir& home)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", home.path().toLocal8Bit());
}

// The start of a benchmark of widgets, made first thing in main: the environment prepared
// as above, the application made (a QApplication, or `Application` of the benchmark's
// own), the program's icons and texts loaded.
template <typename Application = QApplication> class GuiBench {
public:
    GuiBench(int& argc, char** argv) : app_(prepared(argc), argv) { init_boxwright_resources(); }
    Application& app() { return app_; }

private:
    int& prepared(int& argc)
    {
        prepare_bench_environment(home_);
        return argc;
    }

    QTemporaryDir home_;
    Application app_;
};

// Counts the paints of a few widgets: a run whose repaints painted nothing timed nothing,
// and a pass that paints nothing shows the window has nothing left to show.
class PaintCount : public QObject {
public:
    explicit PaintCount(std::initializer_list<QWidget*> widgets)
    {
        for (QWidget* widget : widgets)
            widget->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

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

// The vCPUs of shared virtual machines run at unequal, changing speeds: the same
// single-threaded work can take up to 1.6x longer on one than on the other. A comparison
// of single-threaded work with a single-threaded reference therefore runs both on one
// CPU: the calling thread is pinned here, and the processes and threads it starts
// afterwards inherit the pin. Returns the CPU pinned to, or -1 when pinning failed.
inline int pin_to_one_cpu()
{
    const int cpu = std::max(0, sched_getcpu());
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

// Keeps every other thread of this process off `cpu` (the one the calling thread is pinned
// to), so that background work the measured thread started, such as a decoder thread,
// does not compete with it for that CPU: an unpinned thread would be moved out of the way
// by the system, a pinned one cannot move. Threads started later are not affected.
inline void keep_other_threads_off(int cpu)
{
    cpu_set_t others;
    CPU_ZERO(&others);
    for (int other = 0; other < CPU_SETSIZE; ++other)
        if (other != cpu)
            CPU_SET(other, &others);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& name : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t tid = static_cast<pid_t>(name.toInt());
        if (tid > 0 && tid != self)
            sched_setaffinity(tid, sizeof others, &others);
    }
}

// Lets the calling thread run on every CPU again.
inline void unpin()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// CPU time of the calling thread: what the measured work itself costs, whatever else the
// machine is busy with.
inline double thread_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double thread_cpu_us()
{
    return thread_cpu_ms() * 1e3;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

inline double minimum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Adds the cost of one call of `op` to `times`, in microseconds of thread CPU time.
inline void time_us(std::vector<double>& times, const std::function<void()>& op)
{
    const double start = thread_cpu_us();
    op();
    times.push_back(thread_cpu_us() - start);
}

// Median cost of one call of `op` over `runs` calls, in microseconds of thread CPU time.
inline double median_us(int runs, const std::function<void()>& op)
{
    std::vector<double> times;
    times.reserve(runs);
    for (int i = 0; i < runs; ++i)
        time_us(times, op);
    return median(times);
}

// Creates (or empties) the file at `path` and writes `content` into it, with plain system
// calls: building a tree of 100,000 files through QFile would take much longer.
inline void touch(const QString& path, const QByteArray& content = QByteArray())
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return;
    if (!content.isEmpty() && ::write(fd, content.constData(), content.size()) < 0)
        std::perror("write");
    ::close(fd);
}

// Processes events until nothing is pending any more, so that deferred layout and paints
// are counted as time the GUI thread was busy.
inline void drain_events()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents);
}

// Lets the event loop run for `ms` milliseconds, as while a user looks at the window:
// work the window defers (such as decoding the neighbours) is done meanwhile.
inline void process_events_for(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}
