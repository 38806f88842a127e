/*
 * Normalises the raw server settings once, in the constructor, and derives everything else from
 * the stored result. The URL getters put exactly one "/" between domain and folder, which works
 * only because the slashes at that joint were stripped beforehand. to_dict returns the stripped
 * values, so a configuration rebuilt from them is the same.
 */
#include "sync/server_config.h"

// A const at namespace scope is local to its file by default; the extern declarations in the
// header let other files link to this list and to DEFAULTS.
const QStringList SERVER_CONFIG_KEYS = {
    QString::fromLatin1(CFG_INDEX_DOMAIN),      QString::fromLatin1(CFG_DOWNLOAD_DOMAIN),
    QString::fromLatin1(CFG_UPLOAD_DOMAIN),     QString::fromLatin1(CFG_IMAGES_REMOTE_DIR),
    QString::fromLatin1(CFG_LABELS_REMOTE_DIR),
};

// boxwright-dataset-server listens on these ports of the loopback interface by default.
const QMap<QString, QString> DEFAULTS = {
    {QString::fromLatin1(CFG_INDEX_DOMAIN), QStringLiteral("https://localhost:9441")},
    {QString::fromLatin1(CFG_DOWNLOAD_DOMAIN), QStringLiteral("https://localhost:9442")},
    {QString::fromLatin1(CFG_UPLOAD_DOMAIN), QStringLiteral("https://localhost:9443")},
    {QString::fromLatin1(CFG_IMAGES_REMOTE_DIR), QStringLiteral("uploads/dataset/images")},
    {QString::fromLatin1(CFG_LABELS_REMOTE_DIR), QStringLiteral("uploads/dataset/labels")},
};

static QString strip_trailing(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

static QString strip_both(QString text)
{
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    return strip_trailing(text);
}

// Only slashes are removed, spaces stay: a folder "/a/b//" becomes "a/b", a folder "/" becomes
// empty, and a domain loses just its trailing slashes.
ServerConfig::ServerConfig(const QMap<QString, QString>& values)
    : index_domain_(strip_trailing(values.value(QString::fromLatin1(CFG_INDEX_DOMAIN)))),
      download_domain_(strip_trailing(values.value(QString::fromLatin1(CFG_DOWNLOAD_DOMAIN)))),
      upload_domain_(strip_trailing(values.value(QString::fromLatin1(CFG_UPLOAD_DOMAIN)))),
      images_remote_dir_(strip_both(values.value(QString::fromLatin1(CFG_IMAGES_REMOTE_DIR)))),
      labels_remote_dir_(strip_both(values.value(QString::fromLatin1(CFG_LABELS_REMOTE_DIR))))
{
}

// An empty folder gives the domain followed by "/", and an empty domain gives a text starting with
// "/"; neither is reported.
QString ServerConfig::images_index_url() const
{
    return index_domain_ + QLatin1Char('/') + images_remote_dir_;
}
QString ServerConfig::images_download_url() const
{
    return download_domain_ + QLatin1Char('/') + images_remote_dir_;
}
QString ServerConfig::images_upload_subdir() const
{
    return strip_uploads_prefix(images_remote_dir_);
}
QString ServerConfig::labels_index_url() const
{
    return index_domain_ + QLatin1Char('/') + labels_remote_dir_;
}
QString ServerConfig::labels_download_url() const
{
    return download_domain_ + QLatin1Char('/') + labels_remote_dir_;
}
QString ServerConfig::labels_upload_subdir() const
{
    return strip_uploads_prefix(labels_remote_dir_);
}

QMap<QString, QString> ServerConfig::to_dict() const
{
    return {
        {QString::fromLatin1(CFG_INDEX_DOMAIN), index_domain_},
        {QString::fromLatin1(CFG_DOWNLOAD_DOMAIN), download_domain_},
        {QString::fromLatin1(CFG_UPLOAD_DOMAIN), upload_domain_},
        {QString::fromLatin1(CFG_IMAGES_REMOTE_DIR), images_remote_dir_},
        {QString::fromLatin1(CFG_LABELS_REMOTE_DIR), labels_remote_dir_},
    };
}

QString ServerConfig::strip_uploads_prefix(const QString& remote_dir)
{
    // Stripping first turns "uploads/" into "uploads", which the prefix test below cannot match,
    // hence the separate case.
    QString dir = strip_both(remote_dir);
    if (dir == QLatin1String("uploads"))
        return QString(QLatin1String(""));
    // The slash in the prefix leaves a sibling such as "uploads_old/x" whole; 8 is the length of
    // "uploads/".
    if (dir.startsWith(QLatin1String("uploads/")))
        return dir.mid(8);
    return dir;
}
