/*
 * Runs two child processes for storage tests: s3rver under node as the S3 storage, and the dataset
 * server working on one of its buckets. The storage is started first, because the server is given
 * its endpoint() on the command line. Both listen on free loopback ports and report failures
 * through error_. The storage can be stopped and started again with the same data and port, while
 * the server's standard error is gathered in log_ across its runs.
 */
#include "support/s3_test_storage.h"

#include "support/dataset_server_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

static QString s3rver_script()
{
    return QStringLiteral(BW_SOURCE_DIR "/tools/node_modules/s3rver/bin/s3rver.js");
}

S3TestStorage::S3TestStorage() = default;

S3TestStorage::~S3TestStorage()
{
    stop();
}

QString S3TestStorage::unavailable()
{
    if (!QFileInfo::exists(s3rver_script()))
        return QStringLiteral("s3rver is not installed: run scripts/setup.sh");
    return QString();
}

// The first start passes port 0 and learns the real port from the server's output. Later starts
// pass the port found then, so the endpoint stays the same.
bool S3TestStorage::start(const QString& bucket)
{
    stop();
    if (!unavailable().isEmpty()) {
        error_ = unavailable();
        return false;
    }
    // Created once and kept through stop(), so objects stored before a restart are still there
    // after it.
    if (!data_)
        data_ = std::make_unique<QTemporaryDir>();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // s3rver makes its continuation tokens with DES, which Node's OpenSSL 3 keeps among its
    // legacy algorithms.
    process_->start(QStringLiteral("node"),
                    {QStringLiteral("--openssl-legacy-provider"), s3rver_script(), QStringLiteral("--directory"),
                     data_->path(), QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                     QString::number(port_), QStringLiteral("--silent"), QStringLiteral("--configure-bucket"), bucket});
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start node: ") + process_->errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // The output is accumulated because the line may arrive in pieces. waitForReadyRead() also
    // does the reading without an event loop. The loop ends when node exits or after 20 seconds.
    while (clock.elapsed() < 20000 && process_->state() != QProcess::NotRunning) {
        process_->waitForReadyRead(200);
        output += process_->readAll();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            port_ = match.captured(1).toInt();
            endpoint_ = QStringLiteral("http://127.0.0.1:%1").arg(port_);
            return true;
        }
    }
    error_ = QStringLiteral("s3rver did not start: ") + QString::fromUtf8(output);
    stop();
    return false;
}

// Waiting after the kill lets the process end before a new start asks for the same port. The data
// folder, port and endpoint are left as they are.
void S3TestStorage::stop()
{
    if (process_) {
        process_->kill();
        process_->waitForFinished(5000);
        process_.reset();
    }
}

bool S3TestStorage::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

// Starts from the system's environment so that PATH and the like survive. A session token from the
// developer's shell is removed because it belongs to other credentials than the keys set here.
QProcessEnvironment S3TestStorage::environment(const QString& access_key, const QString& secret_key)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), access_key);
    env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), secret_key);
    env.remove(QStringLiteral("AWS_SESSION_TOKEN"));
    return env;
}

S3DatasetServer::~S3DatasetServer()
{
    stop();
}

static QStringList tls_args()
{
    const TestTls& tls = test_tls();
    return {QStringLiteral("--cert"), tls.cert_file, QStringLiteral("--key"), tls.key_file};
}

bool S3DatasetServer::start(const S3TestStorage& storage, const QString& bucket, const QStringList& args,
                            const QProcessEnvironment& environment)
{
    stop();
    if (!test_tls().error.isEmpty()) {
        error_ = test_tls().error;
        return false;
    }
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment);
    // Standard error is kept apart from standard output, since log() collects only the former.
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // Port 0 lets each of the three servers take a free port. With --exit-on-stdin-eof, closing
    // the write channel in stop() is the request to end. The caller's arguments come last.
    const QStringList all = QStringList{QStringLiteral("serve"), QStringLiteral("--s3-endpoint"), storage.endpoint(),
                                        QStringLiteral("--s3-bucket"), bucket} +
                            tls_args() + QStringList{QStringLiteral("--index-port"),       QStringLiteral("0"),
                                                     QStringLiteral("--download-port"),    QStringLiteral("0"),
                                                     QStringLiteral("--upload-port"),      QStringLiteral("0"),
                                                     QStringLiteral("--threads"),          QStringLiteral("24"),
                                                     QStringLiteral("--exit-on-stdin-eof")} +
                            args;
    process_->start(QStringLiteral(BW_DATASET_SERVER), all);
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start the dataset server: ") + process_->errorString();
        return false;
    }
    if (wait_until_server_ready(*process_, &index_base_, &download_base_, &upload_base_))
        return true;
    error_ = QStringLiteral("the dataset server did not start: ") + log();
    stop();
    return false;
}

// Uses a process of its own, so a server started by start() is not touched. Returns -1 if the
// program has not ended after 20 seconds, and then leaves `output` unchanged; otherwise `output`
// gets both channels, so it must not be null.
int S3DatasetServer::run_to_exit(const QStringList& args, const QProcessEnvironment& environment, QString* output)
{
    QProcess p;
    p.setProcessEnvironment(environment);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(BW_DATASET_SERVER), QStringList{QStringLiteral("serve")} + args + tls_args());
    p.closeWriteChannel();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

// Reading empties the process's buffer, so each piece is appended to log_. That keeps the text
// available after stop() and lets it grow over several starts.
QString S3DatasetServer::log()
{
    if (process_)
        log_ += QString::fromUtf8(process_->readAllStandardError());
    return log_;
}

// Closing standard input asks the server to end by itself; it is killed only after 5 seconds. The
// second log() picks up what it wrote while ending, which would be lost when process_ is reset.
void S3DatasetServer::stop()
{
    if (!process_)
        return;
    log();
    process_->closeWriteChannel();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    log();
    process_.reset();
}
