#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// An S3-compatible test server (the npm package s3rver, which scripts/setup.sh installs
// into tools/node_modules) on loopback, keeping its bucket in a temporary folder. It refuses
// unknown access keys but does not check Signature Version 4 signatures themselves: those
// are checked against AWS's published examples (test_server_s3_signer).
class S3TestStorage {
public:
    static constexpr const char* ACCESS_KEY = "S3RVER";
    static constexpr const char* SECRET_KEY = "S3RVER";

    S3TestStorage();
    ~S3TestStorage();
    S3TestStorage(const S3TestStorage&) = delete;
    S3TestStorage& operator=(const S3TestStorage&) = delete;

    // Why the test server cannot run here (not installed), or empty.
    static QString unavailable();

    // Starts the server with `bucket` created; on the port of the last start when it ran
    // before, so that URLs handed out stay good.
    bool start(const QString& bucket = QStringLiteral("dataset"));
    // Ends it at once, as a storage that goes away does.
    void stop();
    bool running() const;
    const QString& error() const { return error_; }

    // "http://127.0.0.1:PORT"
    QString endpoint() const { return endpoint_; }
    int port() const { return port_; }

    // The environment of a program that uses the storage with `access_key` and `secret_key`.
    static QProcessEnvironment environment(const QString& access_key = QString::fromLatin1(ACCESS_KEY),
                                           const QString& secret_key = QString::fromLatin1(SECRET_KEY));

private:
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<QProcess> process_;
    QString endpoint_;
    int port_ = 0;
    QString error_;
};

// One boxwright-dataset-server over a bucket of an S3TestStorage, on free loopback ports. Ends with the test process
// (it stops at the end of its standard input).
class S3DatasetServer {
public:
    S3DatasetServer() = default;
    ~S3DatasetServer();
    S3DatasetServer(const S3DatasetServer&) = delete;
    S3DatasetServer& operator=(const S3DatasetServer&) = delete;

    // `args` after the storage's: --s3-prefix, --s3-redirect, ...; `environment` holds the
    // keys.
    bool start(const S3TestStorage& storage, const QString& bucket, const QStringList& args = QStringList(),
               const QProcessEnvironment& environment = S3TestStorage::environment());
    // Starts with arguments given whole (for start-up refusals); waits for the end.
    int run_to_exit(const QStringList& args, const QProcessEnvironment& environment, QString* output);
    void stop();
    const QString& error() const { return error_; }
    // "https://127.0.0.1:PORT" of each of the three servers.
    const QString& index_base() const { return index_base_; }
    const QString& download_base() const { return download_base_; }
    const QString& upload_base() const { return upload_base_; }
    // What the server wrote to its standard error so far.
    QString log();

private:
    std::unique_ptr<QProcess> process_;
    QString index_base_, download_base_, upload_base_;
    QString error_;
    QString log_;
};
