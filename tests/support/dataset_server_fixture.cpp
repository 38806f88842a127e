/*
 * Runs a dataset server as a child process for tests and talks to it through Qt's network classes
 * or over a bare socket. start() has the certificates made once per test process, launches the
 * server on the fixture's temporary tree and blocks until its standard output has given the base
 * addresses and the word ready; settings() then hands those addresses out. The fault functions
 * only build command-line arguments, so they take effect when passed to a start. Waiting is done
 * under time limits, so a silent server fails a test instead of hanging it.
 */
#include "support/dataset_server_fixture.h"

#include "sync/http_support.h"
#include "sync/server_config.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTimer>

#include <csignal>
#include <sys/types.h>

namespace {

// Waits up to 60 seconds for openssl. The channels are merged because openssl reports problems on
// standard error, and that text has to reach `error`, which is written only on failure.
bool run_openssl(const QStringList& args, QString* error)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

// A CA and a server certificate it signs, in `dir` with the file name prefix `name`.
bool make_ca_and_certificate(const QString& dir, const QString& name, QString* error)
{
    const QString ca_key = dir + QLatin1Char('/') + name + QStringLiteral("-ca.key");
    const QString ca = dir + QLatin1Char('/') + name + QStringLiteral("-ca.pem");
    const QString key = dir + QLatin1Char('/') + name + QStringLiteral(".key");
    const QString csr = dir + QLatin1Char('/') + name + QStringLiteral(".csr");
    const QString cert = dir + QLatin1Char('/') + name + QStringLiteral(".pem");
    const QString ext = dir + QLatin1Char('/') + name + QStringLiteral(".ext");
    QFile ext_file(ext);
    if (!ext_file.open(QIODevice::WriteOnly))
        return false;
    // x509 -req takes the certificate's extensions from this file, not from the request. Clients
    // match the host they connect to against subjectAltName, so it lists the loopback host by name
    // and by address.
    ext_file.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
                   "basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl, a separate process, reads it.
    ext_file.close();
    // -nodes leaves the keys without a passphrase, so openssl does not stop to ask for one.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    // Three runs, each building on files made before it: a self-signed CA with its key, a key and
    // signing request for the server, then the certificate signed by that CA. The chain stops at
    // the first failure, so `error` holds the output of the run that failed.
    return run_openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                           QStringList{QStringLiteral("-keyout"), ca_key, QStringLiteral("-out"), ca,
                                       QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                       QStringLiteral("/CN=Boxwright test CA ") + name, QStringLiteral("-addext"),
                                       QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                       QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                       error) &&
           run_openssl(QStringList{QStringLiteral("req")} + ec +
                           QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                       QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                       error) &&
           run_openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                        QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), ca_key, QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("30"),
                        QStringLiteral("-extfile"), ext},
                       error);
}

} // namespace

// The first call makes two independent pairs of CA and certificate; later calls return the same
// object, so all fixtures in a process share them. A set `dir` means the work was tried, not that
// it succeeded: a failed attempt is not repeated, and the paths are filled in only when both pairs
// were made.
const TestTls& test_tls()
{
    static TestTls tls;
    static QTemporaryDir* dir = nullptr;
    if (dir)
        return tls;
    dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/bw-tls-XXXXXX"));
    const QString d = dir->path();
    if (!make_ca_and_certificate(d, QStringLiteral("trusted"), &tls.error) ||
        !make_ca_and_certificate(d, QStringLiteral("rogue"), &tls.error))
        return tls;
    tls.ca_file = d + QStringLiteral("/trusted-ca.pem");
    tls.cert_file = d + QStringLiteral("/trusted.pem");
    tls.key_file = d + QStringLiteral("/trusted.key");
    tls.rogue_cert_file = d + QStringLiteral("/rogue.pem");
    tls.rogue_key_file = d + QStringLiteral("/rogue.key");
    // Only the first CA goes into the variable. The rogue certificate is signed by the other one,
    // so it does not chain to the CA named here.
    qputenv(CA_FILE_ENV, QFile::encodeName(tls.ca_file));
    return tls;
}

// Fills in the bases as their lines arrive, in whatever order, and succeeds at the ready line.
// Gives up after 20 seconds, or earlier once the process has ended and its buffered lines are used
// up.
bool wait_until_server_ready(QProcess& process, QString* index_base, QString* download_base, QString* upload_base)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            // Everything after the first space: "upload abc" gives "abc", while "ready" has no
            // second part and gives an empty string.
            const QString value = line.section(QLatin1Char(' '), 1);
            if (line.startsWith(QLatin1String("index ")))
                *index_base = value;
            else if (line.startsWith(QLatin1String("download ")))
                *download_base = value;
            else if (line.startsWith(QLatin1String("upload ")))
                *upload_base = value;
            else if (line == QLatin1String("ready"))
                return true;
        }
        if (process.state() == QProcess::NotRunning)
            break;
        // Short waits let the loop check the time limit and the process state again even when
        // nothing is printed.
        process.waitForReadyRead(200);
    }
    return false;
}

// Two directories, so that the digest cache and the fault bodies stay out of the tree being
// served. Both last as long as the fixture, so files put there survive a restart.
DatasetServerFixture::DatasetServerFixture()
    : tree_(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bw-tree-XXXXXX"))),
      scratch_(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bw-scratch-XXXXXX")))
{
}

DatasetServerFixture::~DatasetServerFixture()
{
    stop();
}

// On failure error_ says why. The certificates are checked before stop(), so when they cannot be
// made a server that is already running stays up.
bool DatasetServerFixture::start(const QStringList& extra_args, bool rogue_certificate)
{
#ifndef BW_DATASET_SERVER
    error_ = QStringLiteral("the dataset server was not built");
    return false;
#else
    const TestTls& tls = test_tls();
    if (!tls.error.isEmpty()) {
        error_ = tls.error;
        return false;
    }
    stop();
    process_ = std::make_unique<QProcess>();
    // Standard output carries the lines that wait_until_server_ready parses. Standard error is
    // kept apart so that log text cannot get between them, and is read later for error messages.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->setReadChannel(QProcess::StandardOutput);
    // Port 0 asks for any free port, so several fixtures can run side by side; the real ports come
    // back in the printed addresses. The server's standard input is a pipe held by this QProcess,
    // so it also closes when the test process dies.
    QStringList args = {QStringLiteral("serve"),
                        QStringLiteral("--root"),
                        root(),
                        QStringLiteral("--cert"),
                        rogue_certificate ? tls.rogue_cert_file : tls.cert_file,
                        QStringLiteral("--key"),
                        rogue_certificate ? tls.rogue_key_file : tls.key_file,
                        QStringLiteral("--index-port"),
                        QStringLiteral("0"),
                        QStringLiteral("--download-port"),
                        QStringLiteral("0"),
                        QStringLiteral("--upload-port"),
                        QStringLiteral("0"),
                        QStringLiteral("--threads"),
                        QStringLiteral("24"),
                        QStringLiteral("--exit-on-stdin-eof"),
                        QStringLiteral("--digest-cache"),
                        digest_cache_file()};
    // The launcher's first item is the program and the rest are its arguments, followed by the
    // server's path: {"wrap", "-q"} runs wrap -q, then the server with its options. extra_args
    // must stay last, since restart_on_same_ports relies on later options winning.
    if (launcher_.isEmpty())
        process_->start(QStringLiteral(BW_DATASET_SERVER), args + extra_args);
    else
        process_->start(launcher_.first(),
                        launcher_.mid(1) + QStringList{QStringLiteral(BW_DATASET_SERVER)} + args + extra_args);
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start the dataset server: ") + process_->errorString();
        return false;
    }
    // Emptied so that the addresses of an earlier run cannot pass for those of this one.
    index_base_.clear();
    download_base_.clear();
    upload_base_.clear();
    if (wait_until_server_ready(*process_, &index_base_, &download_base_, &upload_base_))
        return true;
    // The error output has to be read before stop(), which destroys the process object along with
    // its buffers.
    error_ = QStringLiteral("the dataset server did not start: ") +
             QString::fromLocal8Bit(process_->readAllStandardError());
    stop();
    return false;
#endif
}

bool DatasetServerFixture::restart(const QStringList& extra_args, bool rogue_certificate)
{
    // start() can return before its own stop() when the certificates are missing; stopping here
    // ends the old server in that case too.
    stop();
    return start(extra_args, rogue_certificate);
}

// Lets clients that hold the old addresses reach the new server. The ports are taken from those
// addresses before start() empties them, so an earlier start must have succeeded.
bool DatasetServerFixture::restart_on_same_ports(const QStringList& extra_args)
{
    // Later port options override the fixture's "any free port".
    const QStringList ports = {QStringLiteral("--index-port"),    QString::number(QUrl(index_base_).port()),
                               QStringLiteral("--download-port"), QString::number(QUrl(download_base_).port()),
                               QStringLiteral("--upload-port"),   QString::number(QUrl(upload_base_).port())};
    stop();
    return start(extra_args + ports);
}

void DatasetServerFixture::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        // The server keeps nothing in memory that matters (uploads are written
        // atomically), so the quickest stop is the right one for tests.
        process_->kill();
        // Waits for the kill to take effect, so that the old process has let go of its ports
        // before a new one asks for them.
        process_->waitForFinished(5000);
    }
    process_.reset();
}

// Returns the server's own exit code, or -1 when it was not running, was ended by the signal
// itself or outlasted `timeout_ms`. A server that catches the signal and exits with 0 gives 0; one
// that does not catch it gives -1. The closing stop() kills a server that is still up.
int DatasetServerFixture::stop_with_signal(int signal_number, QString* log, int timeout_ms)
{
    if (!running())
        return -1;
    ::kill(pid_t(process_->processId()), signal_number);
    const bool ended = process_->waitForFinished(timeout_ms);
    const int code = ended && process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    if (log)
        *log = QString::fromLocal8Bit(process_->readAllStandardError());
    stop();
    return code;
}

bool DatasetServerFixture::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

QString DatasetServerFixture::root() const
{
    return tree_->path();
}

QString DatasetServerFixture::path(const QString& rel) const
{
    return root() + QLatin1Char('/') + rel;
}

// Writes straight to disk, so it works with or without a running server. Missing parent folders
// are made first, and earlier content is replaced.
void DatasetServerFixture::put(const QString& rel, const QByteArray& bytes) const
{
    const QString p = path(rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// An empty result can mean an empty file or one that could not be opened; exists() tells a missing
// file from an empty one.
QByteArray DatasetServerFixture::read(const QString& rel) const
{
    QFile f(path(rel));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool DatasetServerFixture::exists(const QString& rel) const
{
    return QFileInfo::exists(path(rel));
}

// The path is the same for every start of one fixture, so a restarted server is given the same
// cache file.
QString DatasetServerFixture::digest_cache_file() const
{
    return scratch_->path() + QStringLiteral("/digests");
}

// The addresses are those of the last start. Ports may differ after a plain restart, so fetch the
// map again then.
QMap<QString, QString> DatasetServerFixture::settings(const QString& images_dir, const QString& labels_dir) const
{
    return {
        {QString::fromLatin1(CFG_INDEX_DOMAIN), index_base_},
        {QString::fromLatin1(CFG_DOWNLOAD_DOMAIN), download_base_},
        {QString::fromLatin1(CFG_UPLOAD_DOMAIN), upload_base_},
        {QString::fromLatin1(CFG_IMAGES_REMOTE_DIR), images_dir},
        {QString::fromLatin1(CFG_LABELS_REMOTE_DIR), labels_dir},
    };
}

// The role "upload", the match "/a" and the code 503 give the option --fault with the value
// status:upload:/a:503.
QStringList DatasetServerFixture::fault_status(const QString& role, const QString& match, int code)
{
    return {QStringLiteral("--fault"), QStringLiteral("status:%1:%2:%3").arg(role, match).arg(code)};
}

QStringList DatasetServerFixture::fault_stall(const QString& role, const QString& match)
{
    return {QStringLiteral("--fault"), QStringLiteral("stall:%1:%2").arg(role, match)};
}

QStringList DatasetServerFixture::fault_drop(const QString& role, const QString& match)
{
    return {QStringLiteral("--fault"), QStringLiteral("drop:%1:%2").arg(role, match)};
}

// All three texts are put in by one arg call, so a percent sign followed by a digit in one of them
// is not taken for a placeholder.
QStringList DatasetServerFixture::fault_redirect(const QString& role, const QString& match, const QString& location)
{
    return {QStringLiteral("--fault"), QStringLiteral("redirect:%1:%2:%3").arg(role, match, location)};
}

QStringList DatasetServerFixture::fault_body(const QString& role, const QString& match, const QString& content_type,
                                             const QByteArray& body)
{
    // The counter gives each call its own file, so several body faults can be passed to one start.
    // The option carries the file's path, not the bytes.
    const QString file = scratch_->path() + QStringLiteral("/body-%1").arg(++scratch_files_);
    QFile f(file);
    if (f.open(QIODevice::WriteOnly))
        f.write(body);
    return {QStringLiteral("--fault"), QStringLiteral("body:%1:%2:%3:%4").arg(role, match, content_type, file)};
}

// Blocks in a local event loop until the reply ends. On a timeout the timer aborts the reply,
// which makes it finish, and finishing quits the loop, so both endings take the same way out. The
// status is 0 when no HTTP answer came; an answer such as 404 sets both status and error.
RawReply raw_request(const QByteArray& method, const QUrl& url, const QByteArray& body, int timeout_ms)
{
    QNetworkAccessManager manager;
    QNetworkRequest request = make_request(url);
    if (method == "POST")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    // A reply that has already finished would not signal again, and the loop would wait for a
    // signal that has passed.
    if (!reply->isFinished())
        loop.exec();
    RawReply result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    // An aborted reply is closed, and a closed device cannot be read, so the body then stays
    // empty.
    if (reply->isOpen())
        result.body = reply->readAll();
    result.content_type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    delete reply;
    return result;
}

RawConnection::RawConnection() = default;

RawConnection::~RawConnection()
{
    close();
}

// Drops any earlier connection first. `base` must name its port, because url.port() is -1 without
// one. A non-null `from` sets the local address the connection comes from, and that has to be
// bound before connecting.
bool RawConnection::open(const QString& base, bool tls, const QHostAddress& from, int timeout_ms)
{
    close();
    const QUrl url(base);
    socket_ = std::make_unique<QSslSocket>();
    if (!from.isNull() && !socket_->bind(from))
        return false;
    if (!tls) {
        socket_->connectToHost(url.host(), quint16(url.port()));
        return socket_->waitForConnected(timeout_ms);
    }
    // The server is what is tested here, not its certificate.
    socket_->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket_->connectToHostEncrypted(url.host(), quint16(url.port()));
    return socket_->waitForEncrypted(timeout_ms);
}

bool RawConnection::send(const QByteArray& bytes, int timeout_ms)
{
    if (!socket_ || socket_->write(bytes) != bytes.size())
        return false;
    // write() only queues the bytes, so this waits until the queue is empty. The timeout applies
    // to each wait, not to the whole send.
    while (socket_->bytesToWrite() > 0) {
        if (!socket_->waitForBytesWritten(timeout_ms))
            return false;
    }
    return true;
}

// True once the headers and the announced body are there. If the blank line starts at byte 34 and
// Content-Length is 5, the answer is complete at 34 + 4 + 5 = 43 bytes. Without that header the
// length counts as 0, so the end of the headers is enough.
static bool answer_complete(const QByteArray& data)
{
    const int end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    qint64 length = 0;
    for (const QByteArray& line : data.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    return data.size() >= end + 4 + length;
}

// Returns whatever has arrived when the answer is complete, the connection ends or the time is up,
// so the result may be cut short or empty.
QByteArray RawConnection::read_answer(int timeout_ms)
{
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (socket_) {
        data += socket_->readAll();
        if (answer_complete(data) || socket_->state() != QAbstractSocket::ConnectedState)
            break;
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0)
            break;
        socket_->waitForReadyRead(int(left));
    }
    if (socket_)
        data += socket_->readAll();
    return data;
}

// Ignores Content-Length and keeps collecting until the peer closes. A timeout returns the data in
// the same way, so call closed() to tell the two apart.
QByteArray RawConnection::read_until_closed(int timeout_ms)
{
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (socket_) {
        data += socket_->readAll();
        if (socket_->state() != QAbstractSocket::ConnectedState)
            break;
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0)
            break;
        // Waits at most 100 ms at a time, so the connection state is looked at often even when no
        // data comes.
        socket_->waitForReadyRead(int(std::min<qint64>(left, 100)));
    }
    if (socket_)
        data += socket_->readAll();
    return data;
}

bool RawConnection::closed()
{
    if (!socket_)
        return true;
    // No event loop drives this socket, so a close by the peer shows in the state only after the
    // socket is given a chance to look. A wait of 0 does that without blocking, and bytes it takes
    // in stay buffered for the next read.
    if (socket_->state() == QAbstractSocket::ConnectedState)
        socket_->waitForReadyRead(0);
    return socket_->state() != QAbstractSocket::ConnectedState;
}

void RawConnection::close()
{
    if (!socket_)
        return;
    // abort() drops the connection at once, without waiting for unsent bytes as a normal
    // disconnect would.
    socket_->abort();
    socket_.reset();
}

int RawConnection::status_of(const QByteArray& answer)
{
    if (!answer.startsWith("HTTP/1."))
        return 0;
    // In "HTTP/1.1 200 OK" the version fills bytes 0 to 7 and a space byte 8, so the three digits
    // start at 9.
    return answer.mid(9, 3).toInt();
}
