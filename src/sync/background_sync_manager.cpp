#include "sync/background_sync_manager.h"

#include "sync/bg_sync_jobs.h"
#include "sync/bg_sync_thread.h"
#include "workspace/thread_handoff.h"

static_assert(BackgroundSyncManager::MAX_CONCURRENCY == BgSyncJobs::MAX_CONCURRENCY,
              "the manager announces the limit its jobs run under");

BackgroundSyncManager::BackgroundSyncManager(QObject* parent) : QObject(parent), thread_(new BgSyncThread())
{
    // The worker's label reports reach this thread as queued calls, which carry only
    // registered types.
    qRegisterMetaType<LabelStatus>();
    relay_signals();
    handoff_send(thread_);
    thread_->start();
    thread_->wait_ready(READY_WAIT_MS);
}

BackgroundSyncManager::~BackgroundSyncManager()
{
    stop();
}

void BackgroundSyncManager::relay_signals()
{
    // The thread's signals are emitted on the worker thread and arrive here queued. The
    // check of stopped_ keeps an answer that was already on its way when stop() ran from
    // reaching the window afterwards.
    connect(thread_, &BgSyncThread::upload_done, this, [this, thread = thread_](const QString& path) {
        handoff_receive(thread);
        if (!stopped_)
            emit upload_done(path);
    });
    connect(thread_, &BgSyncThread::upload_failed, this,
            [this, thread = thread_](const QString& path, const QString& error) {
                handoff_receive(thread);
                if (!stopped_)
                    emit upload_failed(path, error);
            });
    connect(thread_, &BgSyncThread::image_updated, this, [this, thread = thread_](const QString& path) {
        handoff_receive(thread);
        if (!stopped_)
            emit image_updated(path);
    });
    connect(thread_, &BgSyncThread::label_checked, this, [this, thread = thread_](const QString& image, int status) {
        handoff_receive(thread);
        if (!stopped_)
            emit label_checked(image, static_cast<LabelStatus>(status));
    });
    connect(thread_, &BgSyncThread::label_check_failed, this,
            [this, thread = thread_](const QString& image, const QString& error) {
                handoff_receive(thread);
                if (!stopped_)
                    emit label_check_failed(image, error);
            });
}

bool BackgroundSyncManager::is_ready() const
{
    return thread_ && thread_->ready();
}

void BackgroundSyncManager::submit(std::function<void(BgSyncJobs&)> job)
{
    if (stopped_ || !thread_)
        return;
    thread_->post(std::move(job));
}

void BackgroundSyncManager::submit_upload(const QString& upload_domain, const QString& subdir,
                                          const QString& local_path)
{
    submit(
        [upload_domain, subdir, local_path](BgSyncJobs& jobs) { jobs.do_upload(upload_domain, subdir, local_path); });
}

void BackgroundSyncManager::submit_image_check(const QString& index_url, const QString& download_url,
                                               const QString& rel_path, const QString& local_path)
{
    submit([index_url, download_url, rel_path, local_path](BgSyncJobs& jobs) {
        jobs.do_image_check(index_url, download_url, rel_path, local_path);
    });
}

void BackgroundSyncManager::submit_label_check(const QString& image_path, const QString& index_url,
                                               const QString& rel_path, const QString& local_path)
{
    submit([image_path, index_url, rel_path, local_path](BgSyncJobs& jobs) {
        jobs.do_label_check(image_path, index_url, rel_path, local_path);
    });
}

void BackgroundSyncManager::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    if (!thread_)
        return;
    BgSyncThread* thread = thread_;
    thread_ = nullptr;
    // No more answers: whatever the worker still emits finds nobody listening.
    disconnect(thread, nullptr, this, nullptr);

    // A pool that does not close in time is closed by the thread itself when its loop
    // ends, so the shutdown goes on either way.
    if (thread->ready() && thread->has_pool())
        thread->close_pool(POOL_CLOSE_WAIT_MS);
    // Also ends a thread whose loop has not started yet (a readiness wait that ran out).
    thread->quit();
    if (thread->wait(THREAD_END_WAIT_MS)) {
        handoff_receive(thread);
        delete thread;
        return;
    }
    // The thread is still busy ending (disk work that outlasts the waits). It must not be
    // destroyed while it runs, so it is left to delete itself when it is done; a program
    // that exits first simply ends it with the process.
    thread->delete_when_finished();
}
