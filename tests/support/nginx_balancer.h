#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Debian's nginx on loopback as the TLS load balancer in front of dataset server instances,
// configured with the deployment's own file (tools/dataset-server/deploy/), its addresses
// and certificate paths replaced by the test's.
class NginxBalancer {
public:
    NginxBalancer() = default;
    ~NginxBalancer();
    NginxBalancer(const NginxBalancer&) = delete;
    NginxBalancer& operator=(const NginxBalancer&) = delete;

    // Why nginx cannot run here (not installed), or empty.
    static QString unavailable();

    // Balances over the instances listening on `instance_ports` (all roles on one port each).
    bool start(const QList<int>& instance_ports);
    void stop();
    const QString& error() const { return error_; }
    // "https://127.0.0.1:PORT"
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
    QString error_;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_loopback_port();
