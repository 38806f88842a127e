#pragma once

#include "sync/outcome.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// How long a request may take, and how large its answer may grow.
struct HttpLimits {
    int ms = 30000;
    // true: the limit covers the whole request, from connecting to the last byte (the
    // concurrent operations). false: it covers connecting and each single wait for data,
    // so a slow but steady transfer goes on (the blocking operations).
    bool whole_request = true;
    // The most body bytes taken, counted after Qt's transparent decompression (it asks
    // for gzip on its own, and a few megabytes of gzip can unpack to gigabytes); 0: no
    // limit. Past it the request is aborted at once.
    qint64 max_body = 0;
};

// What a successful exchange hands back. `body` is empty when the body was streamed.
struct HttpResponse {
    QUrl url;
    int status = 0;
    bool json_content_type = false;
    QByteArray body;
};

// One HTTP request on a QNetworkAccessManager, driven by the event loop of the manager's
// thread. It turns everything that can go wrong into one error text: a time-out, a
// refused certificate, a network error, a status outside 2xx (naming code, reason and
// URL), or an error of the body sink.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    // Takes the next piece of the body (`finished`: the last call, once the whole body
    // arrived; its piece may be empty). Called only once a 2xx status has arrived, so
    // nothing is written for a failed request. Returns an error text to stop the request,
    // or a null text.
    using BodySink = std::function<QString(const QByteArray& piece, bool finished)>;
    using Done = std::function<void(Outcome<HttpResponse>)>;

    // Sends the request. `done` runs exactly once, on the manager's thread, unless the
    // manager is destroyed first (then the reply and this exchange simply go away).
    // Without a sink the body is collected into HttpResponse::body. A GET whose connection
    // was closed before any answer came is sent once more (see retry_unanswered()).
    static void send(QNetworkAccessManager* manager, const QNetworkRequest& request, const QByteArray& verb,
                     const QByteArray& body, HttpLimits limits, BodySink sink, Done done);

private:
    HttpExchange(QNetworkReply* reply, HttpLimits limits, BodySink sink, Done done);
    void follow_reply();
    // Sends the request once more when it failed without any answer in a way that tells
    // nothing about it; true when it did (the exchange then goes on with the new reply).
    bool retry_unanswered();
    void limit_large_body();
    void on_ready_read();
    void on_progress();
    void on_timeout();
    void on_finished();
    void fail_now(const QString& error);
    int current_status() const;
    // Reads what the reply holds, within max_body; false when the limit was passed (the
    // request is then failing).
    bool take_body(QByteArray* piece);
    QString too_large_text() const;

    static constexpr qint64 FLOW_CONTROL_ABOVE = qint64(16) * 1024 * 1024;
    static constexpr qint64 FLOW_CONTROL_BUFFER = qint64(4) * 1024 * 1024;

    QNetworkReply* reply_;
    HttpLimits limits_;
    BodySink sink_;
    Done done_;
    QTimer* timer_ = nullptr;
    QString error_;
    QByteArray body_; // collected when there is no sink
    qint64 received_ = 0;
    QStringList ssl_errors_;
    bool timed_out_ = false;
    bool finished_ = false;
    bool retried_ = false;
};
