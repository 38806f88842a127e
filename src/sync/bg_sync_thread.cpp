#include "sync/bg_sync_thread.h"

#include "sync/bg_sync_jobs.h"
#include "sync/http_support.h"
#include "sync/sync_loop.h"
#include "workspace/thread_handoff.h"

#include <QNetworkAccessManager>
#include <memory>

namespace {

// A copy of `text` that shares no data with it. The reports' texts are often captured by
// the worker's jobs, which drop them on this thread; the copies queued to the receiving
// thread are then dropped there alone, inside Qt, where ThreadSanitizer cannot see the
// reference count that orders the two.
QString unshared(const QString& text)
{
    return text.isNull() ? QString() : QString(text.constData(), text.size());
}

} // namespace

BgSyncThread::BgSyncThread(QObject* parent) : QThread(parent)
{
    setObjectName(QStringLiteral("boxwright-bg-sync"));
    // Connected before the thread starts, so that the worker reads nothing of the
    // connection that this thread wrote after the start.
    connect(this, &QThread::finished, this, &BgSyncThread::on_finished, Qt::DirectConnection);
}

BgSyncThread::~BgSyncThread()
{
    // Whoever deletes the object (after a wait, or through delete_when_finished()) comes
    // after the worker's last touch of it.
    handoff_receive(this);
}

void BgSyncThread::on_finished()
{
    bool delete_now = false;
    {
        std::lock_guard<std::mutex> lock(end_mutex_);
        ended_ = true;
        delete_now = delete_at_end_;
    }
    // The worker's last touch of this object, received by the destructor. The deletion is
    // posted from here rather than through a queued connection of finished() to
    // deleteLater(): queueing that call, Qt reads the object (its metaObject()) on this
    // thread after any mark we could set, and ThreadSanitizer, blind to Qt's event queue,
    // would take the deletion for a race with that read.
    handoff_send(this);
    if (delete_now)
        deleteLater();
}

void BgSyncThread::delete_when_finished()
{
    {
        std::lock_guard<std::mutex> lock(end_mutex_);
        if (!ended_) {
            delete_at_end_ = true;
            return;
        }
    }
    deleteLater();
}

bool BgSyncThread::wait_ready(int ms)
{
    if (ready())
        return true;
    if (!ready_signal_.tryAcquire(1, ms))
        return false;
    ready_signal_.release(); // later waiters pass too
    return true;
}

bool BgSyncThread::post(std::function<void(BgSyncJobs&)> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loop_ || !jobs_ || !has_pool())
        return false;
    BgSyncJobs* jobs = jobs_;
    // Queued on the loop's context object: when the loop goes away, jobs not yet started
    // are dropped with it, so `jobs` is never used after its end.
    loop_->post([jobs, job = std::move(job)]() {
        if (!jobs->closed())
            job(*jobs);
    });
    return true;
}

bool BgSyncThread::close_pool(int ms)
{
    const bool posted = post([this](BgSyncJobs& jobs) {
        jobs.close();
        handoff_send(&pool_closed_);
        pool_closed_.release();
    });
    if (!posted)
        return true; // nothing to close
    const bool closed = pool_closed_.tryAcquire(1, ms);
    if (closed)
        handoff_receive(&pool_closed_);
    return closed;
}

void BgSyncThread::run()
{
    handoff_receive(this);
    thread_main();
}

void BgSyncThread::thread_main()
{
    auto loop = std::make_unique<SyncLoop>();
    QNetworkAccessManager* pool = nullptr;
    try {
        ensure_http_available();
        pool = new QNetworkAccessManager();
    } catch (const SyncError&) {
        // Without HTTPS support the worker keeps running but never takes a job.
    }
    // Each report is marked as handed over to the thread that receives the signal.
    BgSyncReports reports;
    reports.upload_done = [this](const QString& path) {
        handoff_send(this);
        emit upload_done(unshared(path));
    };
    reports.upload_failed = [this](const QString& path, const QString& error) {
        handoff_send(this);
        emit upload_failed(unshared(path), unshared(error));
    };
    reports.image_updated = [this](const QString& path) {
        handoff_send(this);
        emit image_updated(unshared(path));
    };
    reports.label_checked = [this](const QString& image, LabelStatus status) {
        handoff_send(this);
        emit label_checked(unshared(image), static_cast<int>(status));
    };
    reports.label_check_failed = [this](const QString& image, const QString& error) {
        handoff_send(this);
        emit label_check_failed(unshared(image), unshared(error));
    };
    auto jobs = std::make_unique<BgSyncJobs>(loop.get(), pool, std::move(reports));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = loop.get();
        jobs_ = jobs.get();
        has_pool_.store(pool != nullptr, std::memory_order_release);
        ready_.store(true, std::memory_order_release);
    }
    ready_signal_.release();

    exec();

    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = nullptr;
        jobs_ = nullptr;
    }
    // Whatever is still running is abandoned: requests are aborted with the pool, jobs
    // that wait for a permit or for disk work are dropped with the loop (whose
    // destructor also waits for that disk work to end).
    jobs->close();
    loop.reset();
    jobs.reset();
    handoff_send(this); // received by whoever waited for the thread's end
}
