#pragma once

#include "sync/bg_label_status.h"

#include <QSemaphore>
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>
#include <functional>

class BgSyncJobs;
class SyncLoop;

// The worker thread of the background sync: one event loop, one network manager reused
// by every job, and the job runner with its limiter, all created on the thread itself and
// kept for its whole life. Other threads talk to it only through post() and close_pool(),
// and hear from it only through its signals, which are emitted on the worker thread.
class BgSyncThread : public QThread {
    Q_OBJECT
public:
    explicit BgSyncThread(QObject* parent = nullptr);
    ~BgSyncThread() override;

    // Blocks until the loop, the limiter and the network manager exist, at most `ms`.
    bool wait_ready(int ms);
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // False when the thread could not get HTTPS support; every job is then dropped.
    bool has_pool() const { return has_pool_.load(std::memory_order_acquire); }

    // Thread-safe: runs `job` on the worker thread at the loop's next turn. Returns false
    // (and drops the job) when the loop does not exist (yet or any more) or has no pool.
    bool post(std::function<void(BgSyncJobs&)> job);

    // Thread-safe: has the loop close its network manager, which drops the jobs waiting
    // for a permit and aborts the requests in flight. Returns true when that was done
    // within `ms`.
    bool close_pool(int ms);

    // Called on the thread this object lives on, once a wait for the worker thread's end
    // ran out: the object then deletes itself through that thread's event loop once the
    // worker has finished (at the loop's next turn when it already has). Deleting it any
    // earlier would destroy a running thread.
    void delete_when_finished();

signals:
    void upload_done(const QString& local_path);
    void upload_failed(const QString& local_path, const QString& error);
    void image_updated(const QString& local_path);
    // The status crosses to the receiving thread as a plain int: Qt copies a built-in type
    // inside its own library, while a copy of our enum type would be made by code compiled
    // into the program, a write that the hand-over marks cannot order (it happens inside
    // the emit, after the sending mark).
    void label_checked(const QString& image_path, int status);
    void label_check_failed(const QString& image_path, const QString& error);

protected:
    void run() override;

private:
    void thread_main();
    // On the worker thread, as it finishes (a direct connection to finished()).
    void on_finished();

    std::atomic<bool> ready_{false};
    std::atomic<bool> has_pool_{false};
    QSemaphore ready_signal_;
    QSemaphore pool_closed_;
    // Guards the two pointers below against the end of the thread: they are set once
    // the loop exists and cleared before it is destroyed.
    std::mutex mutex_;
    SyncLoop* loop_ = nullptr;
    BgSyncJobs* jobs_ = nullptr;
    // Who deletes the object once the worker has finished: the worker (set by
    // delete_when_finished() before the end) or the owner (the end came first).
    std::mutex end_mutex_;
    bool ended_ = false;
    bool delete_at_end_ = false;
};
