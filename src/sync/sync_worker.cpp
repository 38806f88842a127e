#include "sync/sync_worker.h"

#include "sync/connection_pool.h"
#include "sync/http_support.h"
#include "sync/sync_loop.h"
#include "workspace/thread_handoff.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Passes the first and last count of each tree on at once and the counts in between at
// most every PROGRESS_INTERVAL_MS, the latest one last: thousands of small files would
// otherwise send the GUI thread one event and one progress bar repaint each.
class DownloadProgressThrottle {
public:
    static constexpr int PROGRESS_INTERVAL_MS = 50;

    explicit DownloadProgressThrottle(std::function<void(int, int)> emit_progress) : emit_(std::move(emit_progress))
    {
        trailing_.setSingleShot(true);
        QObject::connect(&trailing_, &QTimer::timeout, [this] { send(); });
    }

    void report(int done, int total)
    {
        done_ = done;
        total_ = total;
        if (done == 0 || done >= total || !since_.isValid() || since_.elapsed() >= PROGRESS_INTERVAL_MS)
            send();
        else if (!trailing_.isActive())
            trailing_.start(int(PROGRESS_INTERVAL_MS - since_.elapsed()));
    }

private:
    void send()
    {
        trailing_.stop();
        since_.restart();
        emit_(done_, total_);
    }

    std::function<void(int, int)> emit_;
    QElapsedTimer since_;
    QTimer trailing_;
    int done_ = 0;
    int total_ = 0;
};

} // namespace

SyncWorker::SyncWorker(const QVector<SyncJob>& jobs_to_run, QObject* parent) : QThread(parent), jobs(jobs_to_run)
{
    setObjectName(QStringLiteral("boxwright-sync"));
}

SyncWorker::~SyncWorker()
{
    request_stop();
    wait();
}

void SyncWorker::request_stop()
{
    stop_requested_ = true;
    quit(); // also effective when the loop has not started yet
}

void SyncWorker::answer_deletions(bool yes)
{
    std::lock_guard<std::mutex> lock(answer_mutex_);
    if (!answer_loop_ || !pending_answer_)
        return;
    answer_loop_->post([answer = std::move(pending_answer_), yes]() { answer(yes); });
    pending_answer_ = nullptr;
}

void SyncWorker::run()
{
    handoff_receive(this);
    QString error;
    QVariantMap stats;
    try {
        ensure_http_available();
    } catch (const SyncError& e) {
        error = e.text();
    }

    if (error.isNull() && !stop_requested_) {
        std::optional<Outcome<TreeCounts>> result;
        QString declined_dir;
        {
            // Declared in this order so that teardown goes the other way: the manager
            // (and with it every running transfer) goes first, then the limiter, then
            // the loop, whose destructor waits for its disk tasks.
            SyncLoop loop;
            Limiter limiter(MAX_CONCURRENT_DOWNLOADS);
            auto pool = std::make_unique<ConnectionPool>(MAX_CONCURRENT_DOWNLOADS);

            TreeCounts totals;
            int next = 0;
            TreeProgress tree_progress;
            tree_progress.message = [this](const QString& text) {
                handoff_send(this);
                emit progress(text);
            };
            DownloadProgressThrottle throttle([this](int done, int total) {
                handoff_send(this);
                emit download_progress(done, total);
            });
            tree_progress.downloads = [&throttle](int done, int total) { throttle.report(done, total); };
            tree_progress.confirm_deletions = [this, &loop](const DeletionQuestion& q,
                                                            std::function<void(bool)> answer) {
                {
                    std::lock_guard<std::mutex> lock(answer_mutex_);
                    answer_loop_ = &loop;
                    pending_answer_ = std::move(answer);
                }
                handoff_send(this);
                emit deletions_need_confirmation(q.label, q.local_dir, q.count, q.local_files, q.names);
            };

            // Runs the jobs one after the other; the first failure ends the run.
            std::function<void()> run_next = [&]() {
                if (stop_requested_)
                    return;
                if (next >= jobs.size()) {
                    result = Outcome<TreeCounts>::success(totals);
                    quit();
                    return;
                }
                const SyncJob& job = jobs.at(next++);
                sync_one_tree_async(
                    pool.get(), &limiter, &loop, job.label, job.local_dir, job.index_url, job.download_url,
                    tree_progress,
                    [&, dir = job.local_dir](const Outcome<TreeCounts>& counts) {
                        if (!counts.ok()) {
                            result = Outcome<TreeCounts>::failure(counts.error());
                            quit();
                            return;
                        }
                        totals.downloaded += counts.value().downloaded;
                        totals.deleted += counts.value().deleted;
                        totals.skipped += counts.value().skipped;
                        if (counts.value().declined) {
                            // Declined deletions end the run: the trees after this one
                            // are not touched either.
                            totals.declined = true;
                            totals.kept = counts.value().kept;
                            declined_dir = dir;
                            result = Outcome<TreeCounts>::success(totals);
                            quit();
                            return;
                        }
                        run_next();
                    },
                    timeouts, &stop_requested_);
            };
            loop.post(run_next);
            exec();
            {
                // A question still open dies with the loop.
                std::lock_guard<std::mutex> lock(answer_mutex_);
                answer_loop_ = nullptr;
                pending_answer_ = nullptr;
            }
            pool.reset();
        }
        if (stop_requested_ && !result)
            error = QStringLiteral("Sync stopped.");
        else if (!result)
            error = QStringLiteral("Sync ended without a result.");
        else if (!result->ok())
            error = result->error();
        else {
            stats.insert(QStringLiteral("downloaded"), result->value().downloaded);
            stats.insert(QStringLiteral("deleted"), result->value().deleted);
            if (!result->value().skipped.isEmpty())
                stats.insert(QStringLiteral("skipped"), result->value().skipped);
            if (result->value().declined) {
                stats.insert(QStringLiteral("declined_dir"), declined_dir);
                stats.insert(QStringLiteral("kept"), result->value().kept);
            }
        }
    } else if (error.isNull()) {
        error = QStringLiteral("Sync stopped.");
    }

    handoff_send(this);
    if (error.isNull())
        emit finished_ok(stats);
    else
        emit failed(error);
    handoff_send(this); // the emission itself read the object; seen by whoever waits for the end
}
