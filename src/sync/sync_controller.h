#pragma once

#include "sync/sync_worker.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QVector>

class ServerConfig;

// Why "Sync with server" cannot start, or a null text when it can. The checks run in
// this order: no configuration, no images folder, no labels folder, the two folders being
// the same folder (also when written differently or reached through links), and one
// folder lying inside the other (each tree's sync would delete the other tree's files).
QString sync_refusal(const ServerConfig* config, const QString& images_folder, const QString& labels_folder);

// The two jobs of a run: the images tree, then the labels tree.
QVector<SyncJob> sync_jobs(const ServerConfig& config, const QString& images_folder, const QString& labels_folder);

// Owns the worker thread of the full sync and relays its reports to the GUI thread. At
// most one run at a time; the controller stops and waits for a run in progress when it
// is destroyed, so the thread never outlives the objects it reports to.
class SyncController : public QObject {
    Q_OBJECT
public:
    explicit SyncController(QObject* parent = nullptr);
    ~SyncController() override;

    // Starts a run over `jobs`. Returns false (and starts nothing) while a run is going on,
    // that is until its finished_ok or failed has been relayed.
    bool start(const QVector<SyncJob>& jobs, const TreeTimeouts& timeouts = TreeTimeouts());
    bool is_running() const;
    // Stops a run in progress and waits for its thread; nothing more is reported.
    void stop();
    // The answer to deletions_need_confirmation; ignored when no run waits for one.
    void answer_deletions(bool yes);
    // The worker of the latest run (null before the first run and after stop()).
    SyncWorker* worker() const { return worker_; }

    // The status texts of the end of a run.
    static QString finished_text(const QVariantMap& stats); // "Sync finished: downloaded %d, deleted %d"
    static QString failed_text(const QString& error);       // "Sync failed: %s"
    // The question asked before a mass deletion, and what is said when it was declined
    // (finished_ok then carries "declined_dir" and "kept").
    static QString deletion_question(const QString& folder, int count, int local_files, const QStringList& names);
    static QString declined_text(const QVariantMap& stats);
    // What follows the finished text when names that are not valid UTF-8 could not be
    // downloaded (finished_ok then carries "skipped"); empty otherwise.
    static QString skipped_text(const QVariantMap& stats);

signals:
    void started();                     // a run began
    void progress(const QString& text); // a progress text for the status bar
    void download_progress(int done, int total);
    void finished_ok(const QVariantMap& stats);
    void failed(const QString& error);
    // The run waits for answer_deletions() (see SyncWorker).
    void deletions_need_confirmation(const QString& label, const QString& folder, int count, int local_files,
                                     const QStringList& names);

private:
    QPointer<SyncWorker> worker_;
    // Reports are relayed only when they come from the current run; a stopped run's
    // reports that were already queued are dropped.
    quint64 generation_ = 0;
    bool final_reported_ = true;
};
