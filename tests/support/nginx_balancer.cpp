/*
 * Runs a real nginx in front of two dataset server instances for the length of a test. start()
 * takes the deployment's site file, swaps its fixed addresses and certificate paths for the
 * test's, writes it with a small main configuration into a temporary folder, and launches nginx as
 * a child process. It then polls the listening port, so a true result means that connections are
 * accepted. On failure the reason is left in error_.
 */
#include "support/nginx_balancer.h"

#include "support/dataset_server_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

// The sbin folder is tried by full path first because it is often not on an ordinary user's PATH.
// An empty result means nginx was found nowhere, which unavailable() turns into its message.
static QString nginx_program()
{
    for (const QString& candidate : {QStringLiteral("/usr/sbin/nginx"), QStringLiteral("/usr/bin/nginx")}) {
        if (QFile::exists(candidate))
            return candidate;
    }
    return QStandardPaths::findExecutable(QStringLiteral("nginx"));
}

// Listening on port 0 makes the system pick an unused port. The probe closes on return, which
// frees the number for the caller; 0 means that listening failed.
int free_loopback_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

NginxBalancer::~NginxBalancer()
{
    stop();
}

QString NginxBalancer::unavailable()
{
    return nginx_program().isEmpty() ? QStringLiteral("nginx is not installed: run scripts/setup.sh") : QString();
}

bool NginxBalancer::start(const QList<int>& instance_ports)
{
    stop();
    // The site file names two instance addresses and each needs one port of its own, so any other
    // count is refused.
    if (!unavailable().isEmpty() || instance_ports.size() != 2) {
        error_ = unavailable().isEmpty() ? QStringLiteral("the deployment's file names two instances") : unavailable();
        return false;
    }
    const TestTls& tls = test_tls();
    dir_ = std::make_unique<QTemporaryDir>();
    QFile source(QStringLiteral(BW_SOURCE_DIR "/tools/dataset-server/deploy/boxwright-dataset.nginx.conf"));
    if (!source.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("cannot read ") + source.fileName();
        return false;
    }
    QString site = QString::fromUtf8(source.readAll());
    port_ = free_loopback_port();
    const QList<QPair<QString, QString>> replacements = {
        {QStringLiteral("127.0.0.1:9451"), QStringLiteral("127.0.0.1:%1").arg(instance_ports[0])},
        {QStringLiteral("127.0.0.1:9452"), QStringLiteral("127.0.0.1:%1").arg(instance_ports[1])},
        {QStringLiteral("listen 443 ssl;"), QStringLiteral("listen 127.0.0.1:%1 ssl;").arg(port_)},
        {QStringLiteral("/etc/boxwright-dataset/lb/server.pem"), tls.cert_file},
        {QStringLiteral("/etc/boxwright-dataset/lb/server.key"), tls.key_file},
        {QStringLiteral("/etc/boxwright-dataset/instances/ca.pem"), tls.ca_file},
    };
    // Each text must be present before it is replaced. If the deployment's file changes its
    // wording, start() fails here and names the text, rather than running nginx with a deployment
    // address or path still inside.
    for (const auto& r : replacements) {
        if (!site.contains(r.first)) {
            error_ = QStringLiteral("the deployment's nginx file no longer holds ") + r.first;
            return false;
        }
        site.replace(r.first, r.second);
    }
    const QString d = dir_->path();
    {
        // The inner block closes the file at its end, so the content is on disk before nginx reads
        // it.
        QFile f(d + "/site.conf");
        f.open(QIODevice::WriteOnly);
        f.write(site.toUtf8());
    }
    // With "daemon off" nginx stays the direct child of process_, so state() and terminate() act
    // on it. The pid file, log and temporary folders all go below the test's folder, where no root
    // rights are needed.
    const QString main_conf = QStringLiteral(
                                  "daemon off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
                                  "events { worker_connections 512; }\n"
                                  "http {\n  access_log off;\n  client_body_temp_path %1/body;\n"
                                  "  proxy_temp_path %1/proxy;\n  fastcgi_temp_path %1/fastcgi;\n"
                                  "  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
                                  "  include %1/site.conf;\n}\n")
                                  .arg(d);
    {
        QFile f(d + "/nginx.conf");
        f.open(QIODevice::WriteOnly);
        f.write(main_conf.toUtf8());
    }
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->start(nginx_program(), {QStringLiteral("-p"), d, QStringLiteral("-c"), d + "/nginx.conf"});
    if (!process_->waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start nginx: ") + process_->errorString();
        return false;
    }
    // A started process does not listen yet, so the port is tried until a connection succeeds. The
    // loop ends early when nginx exits, for example over a configuration error, and otherwise
    // after 10 seconds.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000 && process_->state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    // The output must be collected before stop(), which destroys process_.
    QFile log(d + "/error.log");
    log.open(QIODevice::ReadOnly);
    error_ = QStringLiteral("nginx did not start: ") + QString::fromUtf8(process_->readAll() + log.readAll());
    stop();
    return false;
}

void NginxBalancer::stop()
{
    if (!process_)
        return;
    process_->terminate(); // SIGTERM: nginx's fast shutdown, workers included
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
}
