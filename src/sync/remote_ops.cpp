/*
 * Builds the request URLs for listing, file information, download and upload, and sends the
 * requests through HttpExchange. JSON answers pass through request_json, whose document the
 * listing, information and upload operations then convert to their own result. Downloads take
 * another path: a sink gathers the body for an AtomicFileWriter, which the final callback commits
 * or discards. The calls can return before the answer arrives, so callbacks capture what they need
 * by value or through shared pointers.
 */
#include "sync/remote_ops.h"

#include "sync/http_support.h"
#include "sync/local_files.h"
#include "sync/sync_loop.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QNetworkAccessManager>
#include <memory>
#include <vector>

QUrl listing_request_url(const QString& folder_url)
{
    // The leading :: picks the free function, which the parameter of the same name hides.
    return with_query(::folder_url(folder_url), {{QStringLiteral("t"), QStringLiteral("json")},
                                                 {QStringLiteral("R"), QStringLiteral("2")},
                                                 {QStringLiteral("md5"), QStringLiteral("true")}});
}

QUrl info_request_url(const QString& folder_url, const QString& rel_path)
{
    return with_query(join_url(folder_url, rel_path), {{QStringLiteral("t"), QStringLiteral("info")}});
}

QUrl download_request_url(const QString& download_url, const QString& rel_path)
{
    return join_url(download_url, rel_path);
}

QUrl upload_request_url(const QString& upload_url, const QString& subdir, const QString& local_path)
{
    // Only the last part of the local path is sent as the name: /data/x/a.png goes up as a.png,
    // and its local folder is not passed on.
    return with_query(
        join_url(upload_url, QStringLiteral("api/upload/simple")),
        {{QStringLiteral("filename"), QFileInfo(local_path).fileName()}, {QStringLiteral("subdir"), subdir}});
}

QJsonValue document_value(const QJsonDocument& doc)
{
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return QJsonValue();
}

QByteArray read_file_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SyncError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    // readAll() has no failure return: after a read error it gives the bytes so far or none, so
    // error() is what tells a broken read from a short or empty file.
    if (file.error() != QFileDevice::NoError)
        throw SyncError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return bytes;
}

void request_json(QNetworkAccessManager* pool, const QNetworkRequest& request, const QByteArray& verb,
                  const QByteArray& body, HttpLimits timeout, std::function<void(Outcome<QJsonDocument>)> done)
{
    HttpExchange::send(pool, request, verb, body, timeout, nullptr,
                       [done = std::move(done)](const Outcome<HttpResponse>& result) {
                           if (!result.ok()) {
                               done(Outcome<QJsonDocument>::failure(result.error()));
                               return;
                           }
                           const HttpResponse& response = result.value();
                           // Checked before parsing, so an HTML page sent with a success status is
                           // reported by its content type and not as a JSON syntax error.
                           if (!response.json_content_type) {
                               done(Outcome<QJsonDocument>::failure(
                                   QStringLiteral("The answer from %1 is not JSON (wrong content type)")
                                       .arg(response.url.toDisplayString())));
                               return;
                           }
                           QString error;
                           QJsonDocument doc = parse_json_body(response.body, response.url, &error);
                           if (!error.isNull())
                               done(Outcome<QJsonDocument>::failure(error));
                           else
                               done(Outcome<QJsonDocument>::success(doc));
                       });
}

// Download bodies are written to disk in pieces of about this size.
static constexpr int WRITE_PIECE = 1024 * 1024;

void download_to_file(QNetworkAccessManager* pool, const QUrl& url, const QString& dest_path, HttpLimits timeout,
                      std::function<void(Outcome<void>)> done)
{
    try {
        // Done before the request is sent, because the temporary file is created inside this
        // folder. A failure calls done before this function returns, so callers must cope with an
        // immediate callback.
        make_parent_folders(dest_path);
    } catch (const SyncError& e) {
        done(Outcome<void>::failure(e.text()));
        return;
    }
    // Shared by the sink and the final callback, since the writer cannot be copied and
    // std::function needs copyable captures. If both are dropped without a commit, the writer's
    // destructor removes the temporary file.
    auto writer = std::make_shared<AtomicFileWriter>(dest_path);
    // Qt hands the body over in pieces of 4 KB; they are gathered and written in large
    // pieces (a typical image in one write) instead of one system call per piece.
    auto pending = std::make_shared<QByteArray>();
    auto sink = [writer, pending](const QByteArray& piece, bool finished) -> QString {
        // The temporary file is created with the first piece, so a request that fails before any
        // body arrives creates none.
        if (!writer->is_open()) {
            QString error = writer->open();
            if (!error.isNull())
                return error;
        }
        if (pending->isEmpty())
            *pending = piece;
        else
            pending->append(piece);
        // With 4 KB pieces, the 256th brings pending to 1,048,576 bytes and triggers a write;
        // finished forces out a shorter rest. An empty rest does no harm, as write() takes zero
        // bytes as success.
        if (pending->size() < WRITE_PIECE && !finished)
            return QString();
        QString error = writer->write(*pending);
        pending->clear();
        return error;
    };
    HttpExchange::send(pool, make_request(url), "GET", QByteArray(), timeout, sink,
                       [writer, done = std::move(done)](const Outcome<HttpResponse>& result) {
                           if (!result.ok()) {
                               writer->discard();
                               done(Outcome<void>::failure(result.error()));
                               return;
                           }
                           // Success is reported only after the rename, so the caller finds the
                           // complete file at dest_path. If the sink never ran, commit() opens the
                           // temporary file itself, and an empty body still gives an empty file.
                           const QString error = writer->commit();
                           if (!error.isNull())
                               done(Outcome<void>::failure(error));
                           else
                               done(Outcome<void>::success());
                       });
}

void post_upload(QNetworkAccessManager* pool, const QUrl& url, const QByteArray& bytes, HttpLimits timeout,
                 std::function<void(Outcome<QJsonValue>)> done)
{
    QNetworkRequest request = make_request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request_json(pool, request, "POST", bytes, timeout, [done = std::move(done)](const Outcome<QJsonDocument>& result) {
        if (!result.ok())
            done(Outcome<QJsonValue>::failure(result.error()));
        else
            done(Outcome<QJsonValue>::success(document_value(result.value())));
    });
}

void list_remote_files_async(QNetworkAccessManager* pool, const QString& folder_url,
                             std::function<void(Outcome<RemoteListing>)> done, int timeout_ms, qint64 max_bytes)
{
    const QUrl url = listing_request_url(folder_url);
    // Taken from the same folder_url as the request, because parse_remote_listing must strip this
    // folder from the paths in the answer.
    const QString prefix = relpath_prefix(folder_url);
    request_json(pool, make_request(url), "GET", QByteArray(), HttpLimits{timeout_ms, true, max_bytes},
                 [done = std::move(done), prefix, url](const Outcome<QJsonDocument>& result) {
                     if (!result.ok()) {
                         done(Outcome<RemoteListing>::failure(result.error()));
                         return;
                     }
                     RemoteListing listing;
                     const QString error = parse_remote_listing(result.value(), prefix, url.toDisplayString(),
                                                                &listing);
                     if (!error.isNull())
                         done(Outcome<RemoteListing>::failure(error));
                     else
                         done(Outcome<RemoteListing>::success(std::move(listing)));
                 });
}

void download_one_async(QNetworkAccessManager* pool, const QString& download_url, const QString& rel_path,
                        const QString& dest_path, Limiter* limiter, std::function<void(Outcome<void>)> done,
                        int timeout_ms, qint64 max_bytes)
{
    const QUrl url = download_request_url(download_url, rel_path);
    // This may run long after the function has returned, so it holds copies of the arguments. It
    // is mutable to move done out, and can therefore be called only once.
    auto start = [pool, url, dest_path, timeout_ms, max_bytes, done = std::move(done)](Limiter::Permit permit) mutable {
        // The permit rides along in the callback and is given back when the download ends.
        download_to_file(
            pool, url, dest_path, HttpLimits{timeout_ms, true, max_bytes},
            [permit = std::move(permit), done = std::move(done)](Outcome<void> result) { done(std::move(result)); });
    };
    // With pool as the context, a download still waiting when pool is destroyed is dropped instead
    // of starting with a dangling pointer.
    if (limiter)
        limiter->acquire(pool, std::move(start));
    else
        start(Limiter::Permit());
}

qint64 download_limit_for(qint64 listed_size)
{
    // Zero means no limit to the download, so a file of unknown size is not capped.
    if (listed_size < 0)
        return 0;
    // A listed 10 MiB allows 36 MiB. The fixed 16 MiB leaves room for small files to grow many
    // times over, and keeps a listed size of 0 from turning into the value for no limit.
    return 2 * listed_size + qint64(16) * 1024 * 1024;
}

void get_remote_file_info_async(QNetworkAccessManager* pool, const QString& folder_url, const QString& rel_path,
                                std::function<void(Outcome<QJsonValue>)> done, int timeout_ms)
{
    request_json(pool, make_request(info_request_url(folder_url, rel_path)), "GET", QByteArray(),
                 HttpLimits{timeout_ms, true, INFO_MAX_BYTES},
                 [done = std::move(done)](const Outcome<QJsonDocument>& result) {
                     if (!result.ok())
                         done(Outcome<QJsonValue>::failure(result.error()));
                     else
                         done(Outcome<QJsonValue>::success(document_value(result.value())));
                 });
}

void upload_file_async(QNetworkAccessManager* pool, SyncLoop* loop, const QString& upload_url, const QString& subdir,
                       const QString& local_path, std::function<void(Outcome<QJsonValue>)> done, int timeout_ms)
{
    const QUrl url = upload_request_url(upload_url, subdir, local_path);
    // The file is read on a worker while the event loop goes on, and pool may be destroyed
    // meanwhile. The QPointer then becomes null, where a captured raw pointer would dangle.
    QPointer<QNetworkAccessManager> guard(pool);
    loop->run_in_pool<QByteArray>(
        [local_path]() { return read_file_bytes(local_path); },
        [guard, url, timeout_ms, done = std::move(done)](const Outcome<QByteArray>& bytes) {
            if (!guard)
                return; // the pool went away while the file was read
            if (!bytes.ok()) {
                done(Outcome<QJsonValue>::failure(bytes.error()));
                return;
            }
            // The time-out is first handed over here, so the time spent reading the file does not
            // count against it.
            post_upload(guard.data(), url, bytes.value(), HttpLimits{timeout_ms, true, INFO_MAX_BYTES}, done);
        });
}
