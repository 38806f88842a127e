#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

// Throwaway TLS material for the tests, made with the openssl command once per test
// process: a CA that the client is told to trust (through BOXWRIGHT_CA_FILE) with a
// certificate it signed for 127.0.0.1 and localhost, and a "rogue" certificate from a
// second CA that nobody trusts.
struct TestTls {
    QString ca_file;
    QString cert_file;
    QString key_file;
    QString rogue_cert_file;
    QString rogue_key_file;
    QString error; // set when the material could not be made
};
// Creates the material on first use and points BOXWRIGHT_CA_FILE at the trusted CA.
const TestTls& test_tls();

// Reads the lines a dataset server just started as `process` prints, taking the base URL
// of each of its three servers from them, until it says it is ready (true), it ends, or
// 20 seconds pass. Both kinds of test server are started this way.
bool wait_until_server_ready(QProcess& process, QString* index_base, QString* download_base, QString* upload_base);

// One boxwright-dataset-server on loopback, on free ports picked by the system, serving
// a temporary folder tree. The server also ends when the test process dies (it stops at
// the end of its standard input, which this process holds).
class DatasetServerFixture {
public:
    DatasetServerFixture();
    ~DatasetServerFixture();
    DatasetServerFixture(const DatasetServerFixture&) = delete;
    DatasetServerFixture& operator=(const DatasetServerFixture&) = delete;

    // Starts the server; `extra_args` are added to the command line (faults, for one).
    // With `rogue_certificate` the server presents the untrusted certificate.
    bool start(const QStringList& extra_args = QStringList(), bool rogue_certificate = false);
    // Runs the server through `command` and its arguments (setpriv or prlimit, for one),
    // from the next start on. The command must end by running the program it is given.
    void set_launcher(const QStringList& command) { launcher_ = command; }
    // Stops and starts again with other arguments (the tree stays).
    bool restart(const QStringList& extra_args = QStringList(), bool rogue_certificate = false);
    // Stops and starts again on the same three ports, so that clients configured with the
    // old URLs reach the new process.
    bool restart_on_same_ports(const QStringList& extra_args = QStringList());
    void stop();
    // Sends `signal_number` and waits up to `timeout_ms` for the server to end by itself:
    // its exit code, or -1 when it crashed or had to be killed. What it wrote to standard
    // error goes to `log`.
    int stop_with_signal(int signal_number, QString* log, int timeout_ms = 30000);
    bool running() const;
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    const QString& error() const { return error_; }

    // The served tree.
    QString root() const;
    QString path(const QString& rel) const; // root + "/" + rel
    void put(const QString& rel, const QByteArray& bytes) const;
    QByteArray read(const QString& rel) const;
    bool exists(const QString& rel) const;
    // Where the server keeps the digests of the tree's files across runs.
    QString digest_cache_file() const;

    // "https://127.0.0.1:PORT" of each server.
    QString index_base() const { return index_base_; }
    QString download_base() const { return download_base_; }
    QString upload_base() const { return upload_base_; }

    // The five server settings pointing at this server.
    QMap<QString, QString> settings(const QString& images_dir = QStringLiteral("uploads/dataset/images"),
                                    const QString& labels_dir = QStringLiteral("uploads/dataset/labels")) const;

    // --fault arguments (see the server's README section).
    static QStringList fault_status(const QString& role, const QString& match, int code);
    static QStringList fault_stall(const QString& role, const QString& match);
    static QStringList fault_drop(const QString& role, const QString& match);
    static QStringList fault_redirect(const QString& role, const QString& match, const QString& location);
    // Serves `body` with `content_type` for matching requests; the body goes to a file in
    // this fixture's scratch folder.
    QStringList fault_body(const QString& role, const QString& match, const QString& content_type,
                           const QByteArray& body);

private:
    std::unique_ptr<QTemporaryDir> tree_;
    std::unique_ptr<QTemporaryDir> scratch_;
    std::unique_ptr<QProcess> process_;
    QString index_base_, download_base_, upload_base_;
    QString error_;
    QStringList launcher_;
    int scratch_files_ = 0;
};

// A raw HTTP exchange for tests that must send what the program never would. Runs a local
// event loop on the calling thread; uses the program's TLS settings.
struct RawReply {
    int status = 0; // 0 when no HTTP answer came
    QByteArray body;
    QByteArray content_type;
    QString error; // network error text, if any
};
RawReply raw_request(const QByteArray& method, const QUrl& url, const QByteArray& body = QByteArray(),
                     int timeout_ms = 10000);

class QSslSocket;

// One connection to a server of the fixture that sends bytes exactly as given: for requests
// no well-behaved client would make (broken headers, bodies cut short, idle connections).
// Blocking; needs no event loop.
class RawConnection {
public:
    RawConnection();
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Connects to the host and port of `base` ("https://127.0.0.1:PORT"), from the local
    // address `from` when it is given. With `tls` false the connection stays plain TCP
    // (a client that never starts its handshake).
    bool open(const QString& base, bool tls = true, const QHostAddress& from = QHostAddress(), int timeout_ms = 10000);
    bool send(const QByteArray& bytes, int timeout_ms = 10000);
    // Reads one answer: headers and the body their Content-Length announces, or what came
    // before the connection closed or `timeout_ms` passed.
    QByteArray read_answer(int timeout_ms = 10000);
    // Everything received until the server closes the connection or `timeout_ms` passes.
    QByteArray read_until_closed(int timeout_ms = 10000);
    // True once the server has closed the connection.
    bool closed();
    void close();

    // The status code of an answer read above; 0 when there is none.
    static int status_of(const QByteArray& answer);

private:
    std::unique_ptr<QSslSocket> socket_;
};
