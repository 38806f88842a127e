#include "sync/http_exchange.h"

#include "sync/http_support.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslError>
#include <QTimer>

void HttpExchange::send(QNetworkAccessManager* manager, const QNetworkRequest& request, const QByteArray& verb,
                        const QByteArray& body, HttpLimits limits, BodySink sink, Done done)
{
    QNetworkReply* reply = nullptr;
    if (verb == "GET")
        reply = manager->get(request);
    else if (verb == "POST")
        reply = manager->post(request, body);
    else
        reply = manager->sendCustomRequest(request, verb, body);
    // The exchange is a child of the reply: both go away together, also when the
    // manager is destroyed with the request still running.
    new HttpExchange(reply, limits, std::move(sink), std::move(done));
}

HttpExchange::HttpExchange(QNetworkReply* reply, HttpLimits limits, BodySink sink, Done done)
    : QObject(reply), reply_(reply), limits_(limits), sink_(std::move(sink)), done_(std::move(done))
{
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(limits_.ms > 0 ? limits_.ms : 1);
    connect(timer_, &QTimer::timeout, this, &HttpExchange::on_timeout);
    timer_->start();
    follow_reply();
}

void HttpExchange::follow_reply()
{
    connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpExchange::limit_large_body);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpExchange::on_ready_read);
    connect(reply_, &QNetworkReply::finished, this, &HttpExchange::on_finished);
    connect(reply_, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Recorded for the error text only: nothing is ever ignored.
        for (const QSslError& e : errors)
            ssl_errors_ << e.errorString();
    });
    if (!limits_.whole_request) {
        connect(reply_, &QNetworkReply::downloadProgress, this, &HttpExchange::on_progress);
        connect(reply_, &QNetworkReply::uploadProgress, this, &HttpExchange::on_progress);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpExchange::on_progress);
    }
}

bool HttpExchange::retry_unanswered()
{
    // Qt 5 fails every request still waiting for a connection of a host when one
    // connection to that host breaks: a download that the server dropped halfway takes
    // down the requests queued behind it, which never went out, with its "Connection
    // closed". It can also come for a kept-alive connection that the server closed just
    // as the request went out on it. Neither says anything about this request, so a
    // GET that got no byte of an answer is sent once more (on a connection that is open
    // or opened for it). A second such failure is reported: a server that hangs up on
    // the request itself does so again.
    if (retried_ || timed_out_ || !error_.isNull() || received_ > 0 || current_status() != 0 ||
        reply_->error() != QNetworkReply::RemoteHostClosedError ||
        reply_->operation() != QNetworkAccessManager::GetOperation || !reply_->manager())
        return false;
    retried_ = true;
    QNetworkReply* dead = reply_;
    reply_ = dead->manager()->get(dead->request());
    setParent(reply_);
    disconnect(dead, nullptr, this, nullptr);
    dead->deleteLater();
    follow_reply();
    // A whole-request limit keeps running; a limit per wait starts again for the new wait.
    if (!limits_.whole_request)
        timer_->start();
    return true;
}

int HttpExchange::current_status() const
{
    const QVariant v = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : 0;
}

void HttpExchange::limit_large_body()
{
    // Flow control between Qt's network thread and ours costs two more cross-thread
    // events for every 4 KB piece, so it is switched on only where it matters: a body
    // large enough (or of unknown length) that a slow disk could let it pile up in
    // memory. Smaller bodies are read as they come, and the sink drains them at once.
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && limits_.max_body > 0 && length > limits_.max_body) {
        fail_now(too_large_text());
        return;
    }
    if (!known || length > FLOW_CONTROL_ABOVE)
        reply_->setReadBufferSize(FLOW_CONTROL_BUFFER);
}

QString HttpExchange::too_large_text() const
{
    const qint64 mb = qint64(1024) * 1024;
    const QString limit = limits_.max_body % mb == 0 ? QStringLiteral("%1 MB").arg(limits_.max_body / mb)
                                                     : QStringLiteral("%1 bytes").arg(limits_.max_body);
    return QStringLiteral("The answer from %1 is larger than %2; it was not read any further")
        .arg(reply_->url().toDisplayString(), limit);
}

bool HttpExchange::take_body(QByteArray* piece)
{
    *piece = reply_->readAll();
    received_ += piece->size();
    if (limits_.max_body > 0 && received_ > limits_.max_body) {
        piece->clear();
        fail_now(too_large_text());
        return false;
    }
    return true;
}

void HttpExchange::on_progress()
{
    if (!finished_)
        timer_->start();
}

void HttpExchange::fail_now(const QString& error)
{
    if (error_.isNull())
        error_ = error;
    reply_->abort(); // emits finished, which reports error_
}

void HttpExchange::on_timeout()
{
    if (finished_)
        return;
    timed_out_ = true;
    reply_->abort();
}

void HttpExchange::on_ready_read()
{
    if (finished_ || !error_.isNull())
        return;
    // Read as it comes, also without a sink: what stays in the reply is not counted, and
    // an endless body would otherwise pile up there until the time-out.
    QByteArray piece;
    if (!take_body(&piece))
        return;
    const int status = current_status();
    if (status < 200 || status > 299)
        return; // a failure status: the body is never kept or handed to the sink
    if (!sink_) {
        body_.append(piece);
        return;
    }
    const QString error = sink_(piece, false);
    if (!error.isNull())
        fail_now(error);
}

void HttpExchange::on_finished()
{
    if (finished_ || retry_unanswered())
        return;
    finished_ = true;
    timer_->stop();

    const QUrl url = reply_->url();
    const int status = current_status();
    const bool status_ok = status >= 200 && status <= 299;
    QString error = error_;
    if (error.isNull() && timed_out_) {
        error = limits_.whole_request ? QStringLiteral("Request timed out after %1 s: %2")
                                      : QStringLiteral("No answer within %1 s: %2");
        error = error.arg(limits_.ms / 1000.0).arg(url.toDisplayString());
    }
    const QString status_text =
        status == 0
            ? QString()
            : status_error_text(status, reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), url);
    // A failure status names itself; a redirect that could not be followed (refused as
    // insecure, target unreachable) is better described by the network error.
    if (error.isNull() && status >= 400)
        error = status_text;
    if (error.isNull() && reply_->error() != QNetworkReply::NoError) {
        error = QStringLiteral("Request to %1 failed: %2").arg(url.toDisplayString(), reply_->errorString());
        if (!ssl_errors_.isEmpty())
            error += QStringLiteral(" (%1)").arg(ssl_errors_.join(QStringLiteral("; ")));
    }
    if (error.isNull() && !status_ok)
        error = status == 0 ? QStringLiteral("No HTTP answer from %1").arg(url.toDisplayString()) : status_text;

    HttpResponse response;
    response.url = url;
    response.status = status;
    if (error.isNull()) {
        response.json_content_type = has_json_content_type(reply_);
        // An aborted reply is closed; only an open one may be read.
        QByteArray rest;
        if (reply_->isOpen() && !take_body(&rest)) {
            error = error_;
        } else if (sink_) {
            const QString sink_error = sink_(rest, true);
            if (!sink_error.isNull())
                error = sink_error;
        } else {
            body_.append(rest);
            response.body = std::move(body_);
        }
    }

    Done done = std::move(done_);
    reply_->deleteLater();
    if (error.isNull())
        done(Outcome<HttpResponse>::success(std::move(response)));
    else
        done(Outcome<HttpResponse>::failure(error));
}
