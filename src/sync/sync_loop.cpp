#include "sync/sync_loop.h"

SyncLoop::SyncLoop(int worker_threads) : context_(std::make_unique<QObject>())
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
    context_.reset();
}

void SyncLoop::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(
        context_.get(), [job = std::move(job)]() { job(); }, Qt::QueuedConnection);
}

void prefer_plain_worker_event_loops()
{
    if (qEnvironmentVariableIsSet("QT_NO_THREADED_GLIB") || qEnvironmentVariableIsSet("QT_NO_GLIB"))
        return;
    qputenv("QT_NO_THREADED_GLIB", "1");
}
