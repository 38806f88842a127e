#pragma once

#include "sync/bg_label_status.h"

#include <QObject>
#include <QString>
#include <functional>

class BgSyncJobs;
class BgSyncThread;

// The small, frequent server jobs that follow the user's navigation: the upload of a
// label file after each save, the freshness check of an opened image, and the comparison
// of its label file with the server's copy. All of them run on one worker thread with one
// event loop and one reused network manager, at most MAX_CONCURRENCY at a time; jobs
// submitted faster than they complete wait their turn on that loop, so submitting costs
// the GUI thread only the hand-over.
//
// Lives on the GUI thread; every call below is made from there and returns at once. The
// outcome of a job arrives only through the signals, as queued calls on the GUI thread.
// The manager knows nothing of the server configuration: every submission carries the
// URLs and paths it needs.
class BackgroundSyncManager : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_CONCURRENCY = 3;
    static constexpr int READY_WAIT_MS = 5000;
    static constexpr int POOL_CLOSE_WAIT_MS = 5000;
    static constexpr int THREAD_END_WAIT_MS = 2000;

    // Starts the worker thread and waits up to READY_WAIT_MS for it to be ready; goes on
    // regardless when it is not (submissions are dropped until it is).
    explicit BackgroundSyncManager(QObject* parent = nullptr);
    // Stops the worker if stop() was not called.
    ~BackgroundSyncManager() override;

    // Uploads the file to upload_domain as subdir/<its file name>; reports upload_done
    // or upload_failed.
    void submit_upload(const QString& upload_domain, const QString& subdir, const QString& local_path);
    // Compares the local image with rel_path on index_url and, when the digests differ,
    // downloads the server's copy over it (through a temporary file); reports
    // image_updated after a successful download, nothing otherwise.
    void submit_image_check(const QString& index_url, const QString& download_url, const QString& rel_path,
                            const QString& local_path);
    // Compares the local label file with rel_path on index_url; reports label_checked
    // (or label_check_failed when the local file cannot be read) with `image_path`.
    void submit_label_check(const QString& image_path, const QString& index_url, const QString& rel_path,
                            const QString& local_path);

    // Ends the worker: closes the network manager on the loop (in-flight requests are
    // aborted, waiting jobs dropped; waits at most POOL_CLOSE_WAIT_MS), then ends the
    // loop and waits at most THREAD_END_WAIT_MS for the thread. Nothing is reported after
    // stop() returns, and later submissions are dropped. Calling it again does nothing.
    void stop();

    bool is_ready() const;
    bool is_stopped() const { return stopped_; }

signals:
    // The upload of that file succeeded.
    void upload_done(const QString& local_path);
    // The upload of that file failed; `error` says why (status, network error, unreadable file).
    void upload_failed(const QString& local_path, const QString& error);
    // The local image file was replaced by the server's copy.
    void image_updated(const QString& local_path);
    // The label comparison for that image gave `status`.
    void label_checked(const QString& image_path, LabelStatus status);
    // The local label file exists but cannot be read for its digest.
    void label_check_failed(const QString& image_path, const QString& error);

private:
    // Hands a job to the loop; drops it silently when the loop or its pool does not exist
    // or the manager was stopped.
    void submit(std::function<void(BgSyncJobs&)> job);
    void relay_signals();

    BgSyncThread* thread_ = nullptr; // not a child: its end is managed by stop()
    bool stopped_ = false;
};
