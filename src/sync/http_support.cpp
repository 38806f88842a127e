/*
 * Builds the URLs, TLS settings and requests for the program's HTTP traffic and turns answers into
 * checks or error texts. The URL functions strip the base through one helper and work on its
 * encoded path, so escapes already in a base survive. make_request() attaches the configuration
 * from trusted_ssl_configuration(), which is the only state kept between calls and is guarded by a
 * mutex. ensure_http_available() reports a problem by throwing, while parse_json_body() reports
 * one through an out parameter.
 */
#include "sync/http_support.h"

#include "sync/outcome.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QSslSocket>
#include <QStringList>

#include <cstdio>
#include <mutex>

static QString strip_trailing_slashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Whitespace goes first, since a trailing blank would hide the slashes behind it.
static QUrl parse_base(const QString& base)
{
    return QUrl(strip_trailing_slashes(base.trimmed()), QUrl::TolerantMode);
}

QUrl folder_url(const QString& base)
{
    QUrl url = parse_base(base);
    // The helper left no trailing slash, so exactly one is added: a base path "/data///" becomes
    // "/data/", and an empty path becomes "/".
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/'), QUrl::TolerantMode);
    return url;
}

QUrl join_url(const QString& base, const QString& rel_path)
{
    QUrl url = parse_base(base);
    QString rel = rel_path;
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    // Splitting before encoding keeps "/" as the separator while all else is escaped: "/a
    // b/c#1.txt" becomes "a%20b/c%231.txt".
    QStringList encoded;
    for (const QString& segment : rel.split(QLatin1Char('/')))
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    // The base path goes back in its encoded form; StrictMode keeps every escape we made.
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + encoded.join(QLatin1Char('/')), QUrl::StrictMode);
    return url;
}

QUrl with_query(QUrl url, const QList<QPair<QString, QString>>& items)
{
    // Encoding names and values keeps a "&" or "=" inside them from reading as a separator. The
    // result replaces any query the URL already had.
    QByteArray query;
    for (const auto& item : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QString relpath_prefix(const QString& folder_url_text)
{
    const QUrl url(strip_trailing_slashes(folder_url_text.trimmed()), QUrl::TolerantMode);
    QString path = url.path(QUrl::FullyDecoded);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // Slashes can remain here when a query followed the path, because the first strip sees only
    // the end of the whole text. "/data/set%201/?x=1" gives "data/set 1".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QSslConfiguration trusted_ssl_configuration()
{
    static std::mutex mutex;
    // Tells "never built" from "built with the variable unset", which built_for alone cannot.
    static bool built = false;
    static QByteArray built_for;
    static QSslConfiguration config;

    const QByteArray ca_file = qgetenv(CA_FILE_ENV);
    std::lock_guard<std::mutex> lock(mutex);
    if (built && built_for == ca_file)
        return config;

    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!ca_file.isEmpty()) {
        const QString path = QFile::decodeName(ca_file);
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
        // A file without certificates is not fatal: the default configuration is used and cached,
        // so the message appears once per value of the variable.
        if (extra.isEmpty()) {
            std::fprintf(stderr, "%s: no certificate found in %s\n", CA_FILE_ENV, ca_file.constData());
        } else {
            // Adding certificates switches off the on-demand loading of the system store,
            // so the system's certificates are put in explicitly to keep trusting them.
            QList<QSslCertificate> all = c.caCertificates();
            if (all.isEmpty())
                all = QSslConfiguration::systemCaCertificates();
            // Must precede addCaCertificates(), because setting replaces the whole list.
            c.setCaCertificates(all);
            c.addCaCertificates(extra);
        }
    }
    config = c;
    built = true;
    built_for = ca_file;
    return config;
}

QNetworkRequest make_request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(trusted_ssl_configuration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, int(QNetworkRequest::NoLessSafeRedirectPolicy));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Nothing here may come from or go into a cache: digests must describe the server's
    // current file.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

void ensure_http_available()
{
    if (!QSslSocket::supportsSsl())
        throw SyncError(
            QStringLiteral("HTTPS support is not installed: Qt Network cannot load the OpenSSL libraries (%1)")
                .arg(QSslSocket::sslLibraryBuildVersionString()));
}

bool has_json_content_type(const QNetworkReply* reply)
{
    // A missing header gives an empty text and so false; "Application/JSON; charset=utf-8" is cut
    // at the ";" and lowercased, and matches.
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QString media = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return media == QLatin1String("application/json");
}

QString status_error_text(int status, const QString& reason, const QUrl& url)
{
    QString text = QStringLiteral("HTTP %1").arg(status);
    if (!reason.isEmpty())
        text += QLatin1Char(' ') + reason;
    return text + QStringLiteral(": ") + url.toDisplayString();
}

// `error` must not be null and is written only on failure, so callers should start with a null
// text. An empty body counts as a failure.
QJsonDocument parse_json_body(const QByteArray& body, const QUrl& url, QString* error)
{
    QJsonParseError parse_error;
    QJsonDocument doc = QJsonDocument::fromJson(body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        *error =
            QStringLiteral("Invalid JSON answer from %1: %2").arg(url.toDisplayString(), parse_error.errorString());
        return QJsonDocument();
    }
    return doc;
}
