#pragma once

#include "sync/bg_label_status.h"
#include "sync/limiter.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;
class SyncLoop;

// How the jobs report. Called on the worker thread; each report is made at most once per
// job.
struct BgSyncReports {
    std::function<void(const QString& local_path)> upload_done;
    std::function<void(const QString& local_path, const QString& error)> upload_failed;
    std::function<void(const QString& local_path)> image_updated;
    std::function<void(const QString& image_path, LabelStatus status)> label_checked;
    std::function<void(const QString& image_path, const QString& error)> label_check_failed;
};

// The three jobs of the background worker: upload after save, image freshness, label
// comparison. Lives on the worker thread and is used from it only. Each job first waits
// for a permit of the shared limiter (first come, first served) and holds it until it
// ends, whatever it does in between.
//
// close() is how the worker is shut down: jobs still waiting for a permit are dropped,
// requests in flight are aborted, and jobs that were in the middle of disk work end
// silently when that work comes back. After close() no job reports anything.
class BgSyncJobs {
public:
    static constexpr int MAX_CONCURRENCY = 3;

    // `loop` must outlive this object. `pool` may be null (no HTTP support): then every
    // job is dropped. Takes ownership of `pool`.
    BgSyncJobs(SyncLoop* loop, QNetworkAccessManager* pool, BgSyncReports reports);
    ~BgSyncJobs();
    BgSyncJobs(const BgSyncJobs&) = delete;
    BgSyncJobs& operator=(const BgSyncJobs&) = delete;

    bool has_pool() const;
    void close();
    bool closed() const { return closed_; }

    void do_upload(const QString& upload_domain, const QString& subdir, const QString& local_path);
    void do_image_check(const QString& index_url, const QString& download_url, const QString& rel_path,
                        const QString& local_path);
    void do_label_check(const QString& image_path, const QString& index_url, const QString& rel_path,
                        const QString& local_path);

private:
    // Runs `job` with a permit once one is free; nothing runs after close().
    void with_permit(std::function<void(Limiter::Permit)> job);
    // True while the job that captured `guard` may still go on.
    static bool alive(const QPointer<QNetworkAccessManager>& guard) { return !guard.isNull(); }

    SyncLoop* loop_;
    std::unique_ptr<QObject> waiters_; // context of the jobs waiting for a permit
    std::unique_ptr<Limiter> limiter_;
    QNetworkAccessManager* pool_; // owned; deleted by close()
    BgSyncReports reports_;
    bool closed_ = false;
};
