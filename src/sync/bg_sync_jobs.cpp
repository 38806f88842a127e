#include "sync/bg_sync_jobs.h"

#include "sync/local_files.h"
#include "sync/remote_ops.h"
#include "sync/sync_loop.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace {

// The "md5" member of an information answer, or a null text when the answer has none
// (or is not an object at all, which the caller tells apart itself).
QString remote_md5(const QJsonValue& info)
{
    const QJsonValue md5 = info.toObject().value(QStringLiteral("md5"));
    return md5.isString() ? md5.toString() : QString();
}

} // namespace

BgSyncJobs::BgSyncJobs(SyncLoop* loop, QNetworkAccessManager* pool, BgSyncReports reports)
    : loop_(loop), waiters_(std::make_unique<QObject>()), limiter_(std::make_unique<Limiter>(MAX_CONCURRENCY)),
      pool_(pool), reports_(std::move(reports))
{
}

BgSyncJobs::~BgSyncJobs()
{
    close();
}

bool BgSyncJobs::has_pool() const
{
    return pool_ != nullptr;
}

void BgSyncJobs::close()
{
    if (closed_)
        return;
    closed_ = true;
    // Waiting jobs first, so that the permits that the aborted requests give back are not
    // handed to a job that would then start a request on a dying pool.
    waiters_.reset();
    // Deleting the pool aborts every reply still running; their callbacks never run, and
    // the permits they held go back to the limiter with them.
    delete pool_;
    pool_ = nullptr;
}

// Every callback of a job carries the job's permit, so the permit goes back to the
// limiter exactly when the job's last callback is gone: on success, on failure, and when
// close() throws the pending callbacks away.
void BgSyncJobs::with_permit(std::function<void(Limiter::Permit)> job)
{
    if (closed_ || !pool_)
        return;
    limiter_->acquire(waiters_.get(), [this, job = std::move(job)](Limiter::Permit permit) {
        if (closed_)
            return;
        job(std::move(permit));
    });
}

void BgSyncJobs::do_upload(const QString& upload_domain, const QString& subdir, const QString& local_path)
{
    with_permit([this, upload_domain, subdir, local_path](Limiter::Permit permit) {
        QPointer<QNetworkAccessManager> guard(pool_);
        upload_file_async(pool_, loop_, upload_domain, subdir, local_path,
                          [this, guard, permit = std::move(permit), local_path](const Outcome<QJsonValue>& result) {
                              if (!alive(guard))
                                  return;
                              if (result.ok())
                                  reports_.upload_done(local_path);
                              else
                                  reports_.upload_failed(local_path, result.error());
                          });
    });
}

void BgSyncJobs::do_image_check(const QString& index_url, const QString& download_url, const QString& rel_path,
                                const QString& local_path)
{
    with_permit([this, index_url, download_url, rel_path, local_path](Limiter::Permit permit) {
        QPointer<QNetworkAccessManager> guard(pool_);
        get_remote_file_info_async(
            pool_, index_url, rel_path, [=, permit = std::move(permit)](const Outcome<QJsonValue>& info) {
                if (!alive(guard) || !info.ok() || !info.value().isObject())
                    return;
                const QString wanted = remote_md5(info.value());
                if (wanted.isEmpty() || !QFileInfo(local_path).isFile())
                    return;
                const QJsonValue size = info.value().toObject().value(QStringLiteral("size"));
                const qint64 max_bytes = download_limit_for(size.isDouble() ? qint64(size.toDouble()) : -1);
                loop_->run_in_pool<QString>([local_path]() { return md5_of_file(local_path); },
                                            [=, permit = permit](const Outcome<QString>& local_md5) {
                                                if (!alive(guard) || !local_md5.ok() || local_md5.value() == wanted)
                                                    return;
                                                // The job's own permit covers the download; it takes no second one.
                                                download_one_async(
                                                    guard.data(), download_url, rel_path, local_path, nullptr,
                                                    [=, permit = permit](const Outcome<void>& downloaded) {
                                                        if (alive(guard) && downloaded.ok())
                                                            reports_.image_updated(local_path);
                                                    },
                                                    DOWNLOAD_TIMEOUT_MS, max_bytes);
                                            });
            });
    });
}

void BgSyncJobs::do_label_check(const QString& image_path, const QString& index_url, const QString& rel_path,
                                const QString& local_path)
{
    with_permit([this, image_path, index_url, rel_path, local_path](Limiter::Permit permit) {
        QPointer<QNetworkAccessManager> guard(pool_);
        // Noted before any request: the answer describes the file as it was when the job
        // started, not as a save running meanwhile may have left it.
        const bool local_exists = QFileInfo::exists(local_path);
        get_remote_file_info_async(
            pool_, index_url, rel_path, [=, permit = std::move(permit)](const Outcome<QJsonValue>& info) {
                if (!alive(guard))
                    return;
                if (!info.ok()) {
                    reports_.label_checked(image_path, local_exists ? LabelStatus::MissingRemote : LabelStatus::Match);
                    return;
                }
                if (!local_exists) {
                    reports_.label_checked(image_path, LabelStatus::MissingLocal);
                    return;
                }
                const QJsonValue& answer = info.value(); // copied into the callback below
                loop_->run_in_pool<QString>([local_path]() { return md5_of_file(local_path); },
                                            [=, permit = permit](const Outcome<QString>& local_md5) {
                                                if (!alive(guard))
                                                    return;
                                                if (!local_md5.ok()) {
                                                    reports_.label_check_failed(image_path, local_md5.error());
                                                    return;
                                                }
                                                if (!answer.isObject())
                                                    return; // JSON, but not the object the index server answers with
                                                const bool same = local_md5.value() == remote_md5(answer);
                                                reports_.label_checked(image_path, same ? LabelStatus::Match
                                                                                        : LabelStatus::Mismatch);
                                            });
            });
    });
}
