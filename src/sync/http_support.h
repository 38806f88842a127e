#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QNetworkReply;

// Environment variable naming a PEM file whose certificates are trusted in addition to
// the system's (for servers with a private CA, like a freshly set up dataset server).
inline constexpr const char* CA_FILE_ENV = "BOXWRIGHT_CA_FILE";

// `base` with trailing "/" removed, then "/", then `rel_path` with every segment
// percent-encoded as UTF-8, so that "#", "?" and "%" in file names reach the server as
// part of the name. Leading "/" of the relative path are dropped.
QUrl join_url(const QString& base, const QString& rel_path);

// `base` with trailing "/" removed and then "/" appended (the folder itself).
QUrl folder_url(const QString& base);

// Adds form-encoded query items, in order.
QUrl with_query(QUrl url, const QList<QPair<QString, QString>>& items);

// The path part of a folder URL without its leading and trailing "/" (the prefix that a
// listing's paths begin with). Empty when the URL has no path.
QString relpath_prefix(const QString& folder_url);

// The TLS settings every request uses: the system's trust store plus the certificates of
// BOXWRIGHT_CA_FILE, peers always verified. Thread-safe; the file is read once per value
// of the variable.
QSslConfiguration trusted_ssl_configuration();

// A request with our TLS settings and a redirect policy that follows redirects but never
// from https to http.
QNetworkRequest make_request(const QUrl& url);

// Throws SyncError when the TLS support of Qt Network cannot be used on this system
// (the OpenSSL libraries are loaded at run time and may be missing).
void ensure_http_available();

// True when the reply's Content-Type is application/json (parameters ignored).
bool has_json_content_type(const QNetworkReply* reply);

// "HTTP 404 Not Found: https://host/path".
QString status_error_text(int status, const QString& reason, const QUrl& url);

// Parses a JSON body; on failure returns a null document and sets `error`.
QJsonDocument parse_json_body(const QByteArray& body, const QUrl& url, QString* error);
