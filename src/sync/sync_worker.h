#pragma once

#include "sync/sync_tree.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QVector>
#include <atomic>
#include <functional>
#include <mutex>

class SyncLoop;

// Downloads in flight at once during a full sync, and the connection limit of its pool.
inline constexpr int MAX_CONCURRENT_DOWNLOADS = 8;

// One folder tree to mirror.
struct SyncJob {
    QString label; // shown in progress texts ("Images", "Labels")
    QString local_dir;
    QString index_url;    // the remote folder on the index server
    QString download_url; // the same folder on the download server
};

// One "Sync with server" run on a thread of its own, with its own event loop, network
// manager and limiter. Emits exactly one of finished_ok and failed per run.
class SyncWorker : public QThread {
    Q_OBJECT
public:
    SyncWorker(const QVector<SyncJob>& jobs, QObject* parent = nullptr);
    ~SyncWorker() override;

    const QVector<SyncJob> jobs;
    // Time-outs of the tree syncs; the defaults are the program's.
    TreeTimeouts timeouts;

    // Thread-safe: ends the run as soon as possible (transfers are aborted, partial files
    // removed) and makes it report failed("Sync stopped."). Call wait() afterwards.
    void request_stop();

    // Thread-safe: the answer to the last deletions_need_confirmation (true: delete). An
    // answer that comes after the run ended, or twice, is ignored.
    void answer_deletions(bool yes);

signals:
    void progress(const QString& text);
    // {"downloaded": n, "deleted": n}
    void finished_ok(const QVariantMap& stats);
    void failed(const QString& error);
    // Files done of files to download in the tree being mirrored (for a progress bar).
    void download_progress(int done, int total);
    // The run waits until answer_deletions() is called: the tree `label` would delete
    // `count` of the `local_files` files in `folder`; `names` are the first few.
    void deletions_need_confirmation(const QString& label, const QString& folder, int count, int local_files,
                                     const QStringList& names);

protected:
    void run() override;

private:
    std::atomic<bool> stop_requested_{false};
    // The question waiting for its answer, and the loop object that the answer is posted
    // to; both exist only while the run's loop does.
    std::mutex answer_mutex_;
    SyncLoop* answer_loop_ = nullptr;
    std::function<void(bool)> pending_answer_;
};
