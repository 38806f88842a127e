#pragma once

#include "sync/http_exchange.h"
#include "sync/limiter.h"
#include "sync/outcome.h"
#include "sync/remote_listing.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class SyncLoop;

// Default time-outs of the operations, in milliseconds.
inline constexpr int LIST_TIMEOUT_MS = 30000;
inline constexpr int DOWNLOAD_TIMEOUT_MS = 120000;
inline constexpr int INFO_TIMEOUT_MS = 15000;
inline constexpr int UPLOAD_TIMEOUT_MS = 30000;
inline constexpr int BLOCKING_DOWNLOAD_TIMEOUT_MS = 60000;

// The largest JSON answers taken, once decompressed: a listing (room for a few hundred
// thousand files), and the answer about one file or one upload.
inline constexpr qint64 LISTING_MAX_BYTES = qint64(256) * 1024 * 1024;
inline constexpr qint64 INFO_MAX_BYTES = qint64(1024) * 1024;

// The request URLs of the three servers.
QUrl listing_request_url(const QString& folder_url);
QUrl info_request_url(const QString& folder_url, const QString& rel_path);
QUrl download_request_url(const QString& download_url, const QString& rel_path);
QUrl upload_request_url(const QString& upload_url, const QString& subdir, const QString& local_path);

// --- Building blocks shared by the concurrent and the blocking operations -----------

// Sends a request and parses its answer as JSON; answers without a JSON content type
// are refused.
void request_json(QNetworkAccessManager* pool, const QNetworkRequest& request, const QByteArray& verb,
                  const QByteArray& body, HttpLimits timeout, std::function<void(Outcome<QJsonDocument>)> done);

// GETs `url` into `dest_path` through a temporary file that replaces the destination
// only after the whole body arrived with a 2xx status. Creates the parent folders first.
void download_to_file(QNetworkAccessManager* pool, const QUrl& url, const QString& dest_path, HttpLimits timeout,
                      std::function<void(Outcome<void>)> done);

// POSTs the bytes as the upload server expects them; the answer must be JSON.
void post_upload(QNetworkAccessManager* pool, const QUrl& url, const QByteArray& bytes, HttpLimits timeout,
                 std::function<void(Outcome<QJsonValue>)> done);

// The value of a parsed JSON document (object or array; a bare scalar is an invalid
// QJsonDocument and never reaches here).
QJsonValue document_value(const QJsonDocument& doc);

// The whole content of a local file; throws SyncError.
QByteArray read_file_bytes(const QString& path);

// --- Concurrent operations -----------------------------------------------------------
// Each runs on the thread of `pool`'s event loop and reports once through its callback,
// on that thread. `pool` must live on the calling thread. Time-outs bound the whole
// request.

// The remote listing of a folder on the index server.
void list_remote_files_async(QNetworkAccessManager* pool, const QString& folder_url,
                             std::function<void(Outcome<RemoteListing>)> done, int timeout_ms = LIST_TIMEOUT_MS,
                             qint64 max_bytes = LISTING_MAX_BYTES);

// Downloads one file while holding a permit of `limiter` (no permit when it is null).
// The time-out starts when the permit is granted. A body larger than `max_bytes` (0: no
// limit) fails the download as soon as it is passed.
void download_one_async(QNetworkAccessManager* pool, const QString& download_url, const QString& rel_path,
                        const QString& dest_path, Limiter* limiter, std::function<void(Outcome<void>)> done,
                        int timeout_ms = DOWNLOAD_TIMEOUT_MS, qint64 max_bytes = 0);

// The most a file that the listing gives `listed_size` bytes (negative: not given) may
// bring when it is downloaded: room for it to have grown meanwhile, but never endless.
qint64 download_limit_for(qint64 listed_size);

// The index server's information on one file (a JSON value, normally an object with
// "md5").
void get_remote_file_info_async(QNetworkAccessManager* pool, const QString& folder_url, const QString& rel_path,
                                std::function<void(Outcome<QJsonValue>)> done, int timeout_ms = INFO_TIMEOUT_MS);

// Reads the file on `loop`'s worker pool, then uploads it as `subdir`/<its file name>.
void upload_file_async(QNetworkAccessManager* pool, SyncLoop* loop, const QString& upload_url, const QString& subdir,
                       const QString& local_path, std::function<void(Outcome<QJsonValue>)> done,
                       int timeout_ms = UPLOAD_TIMEOUT_MS);
