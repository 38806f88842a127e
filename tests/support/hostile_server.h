#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QVector>
#include <atomic>
#include <mutex>

// How a hostile server answers the requests that match one rule.
struct HostileAnswer {
    enum Kind {
        Whole,   // status, headers and `body` with its length, then the connection closes
        Endless, // `body` repeated for ever (no length), as fast as the client reads
        Trickle, // `body` repeated every `interval_ms`, for ever (no length)
        Silent,  // nothing at all: the request hangs
        Cut,     // status, headers, a length twice that of `body`, then `body` and a hang-up
    };
    Kind kind = Whole;
    int status = 200;
    QByteArray content_type = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers, e.g. Content-Encoding
    QByteArray body;
    int interval_ms = 1000;
};

// An HTTPS server on loopback, on its own thread, that answers what the dataset server
// never would: endless and trickling bodies, compression bombs, hangs. It presents the
// test CA's certificate for 127.0.0.1 (test_tls()), so the program's own TLS settings
// trust it. Requests go to the first rule whose text is part of the request target (path
// and query, as sent); requests that match no rule get 404.
class HostileServer : public QThread {
    Q_OBJECT
public:
    HostileServer();
    ~HostileServer() override;

    // Thread-safe; rules may be added while the server runs.
    void on(const QString& match, const HostileAnswer& answer);
    // Listens on a free port; false when the TLS material or the socket failed.
    bool start_serving();
    // "https://127.0.0.1:PORT".
    QString base() const;

    // Thread-safe: body bytes written so far, and requests received, for a rule's match.
    qint64 body_bytes_sent(const QString& match) const;
    int requests(const QString& match) const;
    // True once the client closed every connection of that rule (or none was opened).
    bool all_closed(const QString& match) const;

protected:
    void run() override;

private:
    friend class HostileConnection;
    struct Rule {
        QString match;
        HostileAnswer answer;
        qint64 sent = 0;
        int requests = 0;
        int open = 0;
    };
    // The rule for a request target, or -1; counts the request.
    int take_rule(const QByteArray& target, HostileAnswer* answer);
    void add_sent(int rule, qint64 bytes);
    void closed(int rule);

    // Standard rather than Qt's: ThreadSanitizer sees the order it gives.
    mutable std::mutex mutex_;
    QVector<Rule> rules_;
    QSemaphore ready_;
    std::atomic<int> port_{0}; // written by the server thread before it signals ready_
};

// The gzip form of `size` zero bytes, made with the gzip command: a few kilobytes per
// megabyte, so a small body that grows huge once decompressed. Empty when gzip failed.
QByteArray gzip_of_zeros(qint64 size);
