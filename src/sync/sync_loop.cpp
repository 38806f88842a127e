#include "sync/sync_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace {

// A job for the loop's thread, complete before it is posted (so that the hand-over can
// be marked after its last write).
class JobEvent : public QEvent {
public:
    explicit JobEvent(std::function<void()> job) : QEvent(type()), job_(std::move(job)) { }
    // Also reached without run(), when the loop ends with the job still queued.
    ~JobEvent() override { handoff_receive(this); }
    static QEvent::Type type()
    {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    void run()
    {
        handoff_receive(this);
        job_();
    }

private:
    std::function<void()> job_;
};

// Runs the jobs posted to it on the thread it lives on.
class LoopContext : public QObject {
public:
    bool event(QEvent* e) override
    {
        handoff_receive(e); // before even its type is read
        if (e->type() != JobEvent::type())
            return QObject::event(e);
        static_cast<JobEvent*>(e)->run();
        return true;
    }
};

// A task for the pool. What follows it on the loop's thread is made there, before the
// task starts, and the pool thread only posts it.
class PoolTask : public QRunnable {
public:
    PoolTask(std::function<void()> task, JobEvent* then, QObject* context, const void* loop)
        : task_(std::move(task)), then_(then), context_(context), loop_(loop)
    {
    }
    // Reached without run() when the loop ends first; that is on the loop's thread.
    ~PoolTask() override { delete then_; }
    void run() override
    {
        handoff_receive(this);
        task_();
        handoff_send(then_);
        QCoreApplication::postEvent(context_, std::exchange(then_, nullptr));
        handoff_send(loop_);
    }

private:
    std::function<void()> task_;
    JobEvent* then_;
    QObject* context_;
    const void* loop_;
};

} // namespace

SyncLoop::SyncLoop(int worker_threads) : context_(std::make_unique<LoopContext>())
{
    workers_.setMaxThreadCount(worker_threads < 1 ? 1 : worker_threads);
    // Idle pool threads go away quickly; a sync run or a long-lived worker needs none
    // while it waits for the network.
    workers_.setExpiryTimeout(5000);
}

SyncLoop::~SyncLoop()
{
    // Tasks still running would post into context_; wait for them first. What they post
    // is then dropped together with context_.
    workers_.clear();
    workers_.waitForDone();
    handoff_receive(this);
    context_.reset();
}

void SyncLoop::post(std::function<void()> job)
{
    auto* event = new JobEvent(std::move(job));
    handoff_send(event);
    QCoreApplication::postEvent(context_.get(), event);
}

void SyncLoop::start_in_pool(std::function<void()> task, std::function<void()> then)
{
    auto* runnable = new PoolTask(std::move(task), new JobEvent(std::move(then)), context_.get(), this);
    handoff_send(runnable);
    workers_.start(runnable);
}

void prefer_plain_worker_event_loops()
{
    if (qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB") || qEnvironmentVariableIsSet("QT_NO_GLIB"))
        return;
    qputenv("QT_NO_THREADED_GLIB", "1");
}
