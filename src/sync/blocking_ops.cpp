#include "sync/blocking_ops.h"

#include "sync/http_support.h"
#include "workspace/thread_handoff.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QThread>
#include <memory>
#include <optional>

namespace {

// Runs one request on a fresh thread and waits for it with QThread::wait(), which blocks
// without processing any event of the calling thread.
template <typename T>
Outcome<T> run_on_helper_thread(std::function<void(QNetworkAccessManager*, std::function<void(Outcome<T>)>)> start)
{
    std::optional<Outcome<T>> result;
    // The lambda borrows result and start from this frame, which wait() below keeps in place until
    // the thread has ended.
    std::unique_ptr<QThread> thread(QThread::create([&result, &start]() {
        QEventLoop loop;
        QNetworkAccessManager manager;
        bool finished = false;
        start(&manager, [&](Outcome<T> outcome) {
            result = std::move(outcome);
            finished = true;
            loop.quit();
        });
        // If start calls back before it returns, quit() has already been called on a loop that was
        // not running and had no effect; entering exec() then would block forever.
        if (!finished)
            loop.exec();
        handoff_send(&result);
    }));
    thread->setObjectName(QStringLiteral("boxwright-blocking-http"));
    thread->start();
    thread->wait();
    handoff_receive(&result);
    // Still empty when the loop stopped without the callback having run.
    if (!result)
        return Outcome<T>::failure(QStringLiteral("The request ended without an answer"));
    return *result;
}

template <typename T> T value_or_throw(const Outcome<T>& outcome)
{
    // Thrown here, on the calling thread, because an exception must not escape the helper's thread
    // function.
    if (!outcome.ok())
        throw SyncError(outcome.error());
    return outcome.value();
}

} // namespace

void download_file(const QString& download_url, const QString& rel_path, const QString& dest_path, int timeout_ms)
{
    ensure_http_available();
    const QUrl url = download_request_url(download_url, rel_path);
    const Outcome<void> outcome = run_on_helper_thread<void>(
        [&](QNetworkAccessManager* manager, std::function<void(Outcome<void>)> done) {
            download_to_file(manager, url, dest_path, HttpLimits{timeout_ms, false}, std::move(done));
        });
    if (!outcome.ok())
        throw SyncError(outcome.error());
}

QJsonValue upload_file_simple(const QString& upload_url, const QString& subdir, const QString& local_path,
                              int timeout_ms)
{
    ensure_http_available();
    // Read before the helper starts, so the disk work stays on the calling thread and the helper
    // only borrows the finished bytes.
    const QByteArray bytes = read_file_bytes(local_path);
    const QUrl url = upload_request_url(upload_url, subdir, local_path);
    return value_or_throw(run_on_helper_thread<QJsonValue>(
        [&](QNetworkAccessManager* manager, std::function<void(Outcome<QJsonValue>)> done) {
            post_upload(manager, url, bytes, HttpLimits{timeout_ms, false, INFO_MAX_BYTES}, std::move(done));
        }));
}

QJsonValue get_remote_file_info(const QString& folder_url, const QString& rel_path, int timeout_ms)
{
    ensure_http_available();
    const QUrl url = info_request_url(folder_url, rel_path);
    return value_or_throw(run_on_helper_thread<QJsonValue>(
        [&](QNetworkAccessManager* manager, std::function<void(Outcome<QJsonValue>)> done) {
            // The parsed document is reduced to a plain JSON value; an error text passes through
            // unchanged.
            request_json(manager, make_request(url), "GET", QByteArray(), HttpLimits{timeout_ms, false, INFO_MAX_BYTES},
                         [done = std::move(done)](const Outcome<QJsonDocument>& result) {
                             if (!result.ok())
                                 done(Outcome<QJsonValue>::failure(result.error()));
                             else
                                 done(Outcome<QJsonValue>::success(document_value(result.value())));
                         });
        }));
}
