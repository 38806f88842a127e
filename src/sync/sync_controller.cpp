/*
 * Checks that the images and labels folders can be synced, describes them as two jobs, and runs
 * these on a SyncWorker thread while relaying its reports as the controller's own signals. start()
 * numbers each run, and a relay passes a report on only while that number is still the current
 * one. The final report ends the run, but the worker object stays until the next start() or stop()
 * has waited for its thread and deleted it. The static text functions only format what the run
 * reported.
 */
#include "sync/sync_controller.h"

#include "sync/server_config.h"
#include "workspace/thread_handoff.h"

#include <QDir>
#include <QFileInfo>

// Links are resolved only for a path that exists; any other is made absolute and tidied, so
// "/data/x/../labels" becomes "/data/labels" and two spellings of one folder can be compared as
// text.
static QString canonical_folder(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath(); // empty when it does not exist yet
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

// Expects two paths from canonical_folder(). Equal paths do not count as inside.
static bool lies_inside(const QString& inner, const QString& outer)
{
    // The closing slash keeps "/data/images2" from counting as inside "/data/images"; the root "/"
    // already ends in one.
    const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
    return inner.startsWith(prefix);
}

QString sync_refusal(const ServerConfig* config, const QString& images_folder, const QString& labels_folder)
{
    if (!config)
        return QStringLiteral("Server is not configured. Restart the program and fill in the setup dialog.");
    if (images_folder.isEmpty())
        return QStringLiteral("Open the images folder first (Open Dir).");
    if (labels_folder.isEmpty())
        return QStringLiteral("Select the labels folder first (Change Save Dir).");
    const QString images = canonical_folder(images_folder);
    const QString labels = canonical_folder(labels_folder);
    if (images_folder == labels_folder || images == labels)
        return QStringLiteral("The images folder and the labels folder are the same folder.\n"
                              "They must be two different local folders -- use \"Change Save Dir\" to pick a "
                              "separate folder for labels.");
    // Tested both ways, since either folder can be the outer one: with images "/data" and labels
    // "/data/labels" only the second call is true.
    if (lies_inside(images, labels) || lies_inside(labels, images))
        return QStringLiteral("One of the images folder and the labels folder lies inside the other.\n"
                              "They must be two separate local folders -- use \"Change Save Dir\" to pick a "
                              "separate folder for labels.");
    return QString();
}

QVector<SyncJob> sync_jobs(const ServerConfig& config, const QString& images_folder, const QString& labels_folder)
{
    return {
        {QStringLiteral("Images"), images_folder, config.images_index_url(), config.images_download_url()},
        {QStringLiteral("Labels"), labels_folder, config.labels_index_url(), config.labels_download_url()},
    };
}

SyncController::SyncController(QObject* parent) : QObject(parent)
{
}

SyncController::~SyncController()
{
    stop();
}

bool SyncController::is_running() const
{
    // The pointer alone does not tell, since it stays set after a run has ended. A run whose final
    // report is still queued counts as running.
    return worker_ && !final_reported_;
}

bool SyncController::start(const QVector<SyncJob>& jobs, const TreeTimeouts& timeouts)
{
    if (is_running())
        return false;
    if (worker_) {
        // The previous run has reported its end, but its thread may not have returned yet, and a
        // QThread must not be deleted while it runs.
        worker_->wait();
        handoff_receive(worker_.data());
        delete worker_.data();
    }
    auto* worker = new SyncWorker(jobs, this);
    worker->timeouts = timeouts;
    // Each relay below captures this number; it stops matching as soon as stop() or a later
    // start() raises generation_.
    const quint64 generation = ++generation_;
    final_reported_ = false;
    // The worker object belongs to this (GUI) thread, so these reach us queued, in the
    // order they were emitted.
    connect(worker, &SyncWorker::progress, this, [this, worker, generation](const QString& text) {
        handoff_receive(worker);
        if (generation == generation_)
            emit progress(text);
    });
    connect(worker, &SyncWorker::download_progress, this, [this, worker, generation](int done, int total) {
        handoff_receive(worker);
        if (generation == generation_)
            emit download_progress(done, total);
    });
    connect(worker, &SyncWorker::deletions_need_confirmation, this,
            [this, worker, generation](const QString& label, const QString& folder, int count, int local_files,
                                       const QStringList& names) {
                handoff_receive(worker);
                if (generation == generation_)
                    emit deletions_need_confirmation(label, folder, count, local_files, names);
            });
    connect(worker, &SyncWorker::finished_ok, this, [this, worker, generation](const QVariantMap& stats) {
        handoff_receive(worker);
        if (generation != generation_)
            return;
        // Set before the signal, so that a directly connected slot already sees is_running() as
        // false; in the other order a start() called from it would be refused.
        final_reported_ = true;
        emit finished_ok(stats);
    });
    connect(worker, &SyncWorker::failed, this, [this, worker, generation](const QString& error) {
        handoff_receive(worker);
        if (generation != generation_)
            return;
        final_reported_ = true;
        emit failed(error);
    });
    worker_ = worker;
    emit started();
    handoff_send(worker);
    worker->start();
    return true;
}

void SyncController::answer_deletions(bool yes)
{
    if (worker_ && !final_reported_)
        worker_->answer_deletions(yes);
}

// Also frees the worker of a run that has already ended. Blocks the caller until the thread is
// done.
void SyncController::stop()
{
    if (!worker_)
        return;
    SyncWorker* worker = worker_.data();
    worker_ = nullptr;
    // Nothing from this run may reach the window any more, not even reports that are
    // already queued: they carry the old generation.
    ++generation_;
    final_reported_ = true;
    disconnect(worker, nullptr, this, nullptr);
    // Must come before the wait, which would otherwise last until the run ended by itself.
    worker->request_stop();
    worker->wait();
    handoff_receive(worker);
    delete worker;
}

QString SyncController::finished_text(const QVariantMap& stats)
{
    return QStringLiteral("Sync finished: downloaded %1, deleted %2")
        .arg(stats.value(QStringLiteral("downloaded")).toInt())
        .arg(stats.value(QStringLiteral("deleted")).toInt());
}

QString SyncController::failed_text(const QString& error)
{
    return QStringLiteral("Sync failed: %1").arg(error);
}

QString SyncController::deletion_question(const QString& folder, int count, int local_files, const QStringList& names)
{
    QString listed;
    for (const QString& name : names)
        listed += QStringLiteral("\n    ") + name;
    // The tree sync passes at most five names, so a count of 120 shows five and then the dots.
    if (count > names.size())
        listed += QStringLiteral("\n    ...");
    // The count fills both places marked %1. Folder and names go in through one two-argument call,
    // so a "%4" inside the folder's name is not taken for the place of the list.
    return QStringLiteral("The server does not list %1 of the %2 files in %3.\n"
                          "Syncing would delete them from this computer:%4\n\n"
                          "Delete these %1 files?")
        .arg(count)
        .arg(local_files)
        .arg(folder, listed);
}

QString SyncController::declined_text(const QVariantMap& stats)
{
    return QStringLiteral("Sync stopped: nothing was deleted in %1. The %2 files the server does not list were "
                          "kept.")
        .arg(stats.value(QStringLiteral("declined_dir")).toString())
        .arg(stats.value(QStringLiteral("kept")).toInt());
}

QString SyncController::skipped_text(const QVariantMap& stats)
{
    const QStringList skipped = stats.value(QStringLiteral("skipped")).toStringList();
    // A null text lets the caller append the result whether or not anything was skipped.
    if (skipped.isEmpty())
        return QString();
    QString names = skipped.mid(0, 3).join(QStringLiteral(", "));
    // Five skipped names a to e read "a, b, c and 2 more".
    if (skipped.size() > 3)
        names += QStringLiteral(" and %1 more").arg(skipped.size() - 3);
    return QStringLiteral(" | Not downloaded (name not valid UTF-8): %1").arg(names);
}
