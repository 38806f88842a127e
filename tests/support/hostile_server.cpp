/*
 * Runs a TLS listener on a thread of its own and gives each connection the answer of the first
 * rule that matches its request. The listener wraps an accepted descriptor in a socket and a
 * connection object, which collects the request head, takes a rule and writes the reply. Sockets,
 * timers and connections live on the server thread, while the rules and their counters are shared
 * with the test's thread under one mutex. A rule's index serves as its handle, which works because
 * rules are only ever appended.
 */
#include "support/hostile_server.h"

#include "support/dataset_server_fixture.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

// One accepted connection: reads the request head, then answers as its rule says.
class HostileConnection : public QObject {
public:
    // Being a child of the socket, the connection is destroyed with it and needs no owner of its
    // own.
    HostileConnection(HostileServer* server, QSslSocket* socket) : QObject(socket), server_(server), socket_(socket)
    {
        connect(socket_, &QSslSocket::readyRead, this, [this] { on_read(); });
        connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] { refill(); });
        connect(socket_, &QSslSocket::disconnected, this, [this] { finish(); });
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this] { finish(); });
    }

private:
    static constexpr qint64 REFILL_BELOW = 256 * 1024;

    void on_read()
    {
        if (answering_) {
            socket_->readAll(); // a request body: of no interest
            return;
        }
        // The head may arrive in several pieces, so they are gathered until the blank line that
        // ends it.
        head_ += socket_->readAll();
        const int end = head_.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> request_line = head_.left(head_.indexOf("\r\n")).split(' ');
        const QByteArray target = request_line.value(1);
        // Set before the rule is taken, so that later bytes on this connection cannot take and
        // count a second one.
        answering_ = true;
        rule_ = server_->take_rule(target, &answer_);
        if (rule_ < 0) {
            answer_ = HostileAnswer();
            answer_.status = 404;
            answer_.content_type = "text/plain";
            answer_.body = "no rule\n";
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer_.status) + " Hostile\r\n";
        head += "Content-Type: " + answer_.content_type + "\r\n";
        for (const auto& header : answer_.headers)
            head += header.first + ": " + header.second + "\r\n";
        if (answer_.kind == HostileAnswer::Whole)
            head += "Content-Length: " + QByteArray::number(answer_.body.size()) + "\r\n";
        // A 10-byte body is announced as 20, so the client is still waiting for 10 bytes when the
        // connection closes.
        if (answer_.kind == HostileAnswer::Cut)
            head += "Content-Length: " + QByteArray::number(2 * answer_.body.size()) + "\r\n";
        // Endless and Trickle send no length, so for the client their body lasts until the
        // connection closes.
        head += "Connection: close\r\n\r\n";
        switch (answer_.kind) {
        // The head built above is dropped and the socket stays open, so the rule counts as open
        // until the connection ends.
        case HostileAnswer::Silent:
            return;
        case HostileAnswer::Whole:
        case HostileAnswer::Cut:
            socket_->write(head);
            send(answer_.body);
            // Closes only after the bytes still queued have been written.
            socket_->disconnectFromHost();
            return;
        case HostileAnswer::Endless:
            socket_->write(head);
            refill();
            return;
        case HostileAnswer::Trickle: {
            socket_->write(head);
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] { send(answer_.body); });
            timer->start(answer_.interval_ms);
            // The first copy goes out at once: with an interval of 1000 ms, three copies have been
            // sent after 2.5 seconds.
            send(answer_.body);
            return;
        }
        }
    }

    // Counts body bytes as they are queued on the socket, not as the client receives them; the
    // head is left out.
    void send(const QByteArray& bytes)
    {
        if (done_ || socket_->state() != QAbstractSocket::ConnectedState)
            return;
        socket_->write(bytes);
        if (rule_ >= 0)
            server_->add_sent(rule_, bytes.size());
    }

    void refill()
    {
        // The written signal fires for every kind of answer, and an empty body would never fill
        // the queue and would loop for ever.
        if (answer_.kind != HostileAnswer::Endless || answer_.body.isEmpty())
            return;
        // Tops up the queue and returns; the next written signal calls again, so the client's
        // reading sets the pace and memory stays bounded. With a 100 KiB body, an empty queue
        // takes three copies.
        while (!done_ && socket_->state() == QAbstractSocket::ConnectedState &&
               socket_->encryptedBytesToWrite() + socket_->bytesToWrite() < REFILL_BELOW)
            send(answer_.body);
    }

    void finish()
    {
        // An error and a disconnect can both report the same ending, and the open count must drop
        // only once.
        if (done_)
            return;
        done_ = true;
        if (rule_ >= 0)
            server_->closed(rule_);
        // Deferred because this runs inside one of the socket's own signals.
        socket_->deleteLater();
    }

    HostileServer* server_;
    QSslSocket* socket_;
    QByteArray head_;
    bool answering_ = false;
    bool done_ = false;
    int rule_ = -1;
    HostileAnswer answer_;
};

namespace {

class TlsListener : public QTcpServer {
public:
    TlsListener(HostileServer* owner, QSslCertificate certificate, QSslKey key)
        : owner_(owner), certificate_(std::move(certificate)), key_(std::move(key))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        // Attached before the handshake starts, so its handlers are in place for whatever the
        // socket reports.
        new HostileConnection(owner_, socket);
        socket->startServerEncryption();
    }

private:
    HostileServer* owner_;
    QSslCertificate certificate_;
    QSslKey key_;
};

} // namespace

HostileServer::HostileServer()
{
    setObjectName(QStringLiteral("hostile-server"));
}

HostileServer::~HostileServer()
{
    // The thread uses this object's members, so it must have ended before they are destroyed.
    quit();
    wait();
}

void HostileServer::on(const QString& match, const HostileAnswer& answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Rule rule;
    rule.match = match;
    rule.answer = answer;
    rules_.append(rule);
}

bool HostileServer::start_serving()
{
    if (!test_tls().error.isEmpty())
        return false;
    start();
    // Each path through run() releases this once, failures included; a port still at 0 then means
    // failure.
    ready_.acquire();
    return port_ > 0;
}

QString HostileServer::base() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port_.load());
}

void HostileServer::run()
{
    QFile cert_file(test_tls().cert_file);
    QFile key_file(test_tls().key_file);
    if (!cert_file.open(QIODevice::ReadOnly) || !key_file.open(QIODevice::ReadOnly)) {
        ready_.release();
        return;
    }
    const QSslCertificate certificate(&cert_file, QSsl::Pem);
    const QSslKey key(&key_file, QSsl::Ec, QSsl::Pem);
    // Created here rather than in the constructor so that it belongs to this thread and exec()
    // delivers its events. Sockets still open are its children and go with it when run() returns.
    TlsListener listener(this, certificate, key);
    if (certificate.isNull() || key.isNull() || !listener.listen(QHostAddress::LocalHost, 0)) {
        ready_.release();
        return;
    }
    port_ = listener.serverPort();
    ready_.release();
    exec();
}

int HostileServer::take_rule(const QByteArray& target, HostileAnswer* answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QString text = QString::fromUtf8(target);
    for (int i = 0; i < rules_.size(); ++i) {
        // Order matters: with "/a" added before "/a/b", a request for "/a/b" gets the first rule.
        // The answer is copied out under the lock, so the connection can use it without locking.
        if (text.contains(rules_[i].match)) {
            ++rules_[i].requests;
            ++rules_[i].open;
            *answer = rules_[i].answer;
            return i;
        }
    }
    return -1;
}

void HostileServer::add_sent(int rule, qint64 bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[rule].sent += bytes;
}

void HostileServer::closed(int rule)
{
    std::lock_guard<std::mutex> lock(mutex_);
    --rules_[rule].open;
}

qint64 HostileServer::body_bytes_sent(const QString& match) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Looks for the exact text given to on(), not a part of it; if it was added twice, only the
    // first rule's count is returned.
    for (const Rule& rule : rules_)
        if (rule.match == match)
            return rule.sent;
    return 0;
}

int HostileServer::requests(const QString& match) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Rule& rule : rules_)
        if (rule.match == match)
            return rule.requests;
    return 0;
}

bool HostileServer::all_closed(const QString& match) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection counts from the moment its request head is matched, so this is also true before
    // any request arrives; check requests() first.
    for (const Rule& rule : rules_)
        if (rule.match == match)
            return rule.open <= 0;
    return true;
}

QByteArray gzip_of_zeros(qint64 size)
{
    QProcess gzip;
    gzip.start(QStringLiteral("sh"),
               {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero | gzip -c -9").arg(size)});
    // The pipeline's exit code is that of gzip, its last command. A shell that cannot start or
    // takes over 60 seconds also gives empty bytes.
    if (!gzip.waitForFinished(60000) || gzip.exitCode() != 0)
        return QByteArray();
    return gzip.readAllStandardOutput();
}
