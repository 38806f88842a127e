/*
 * Turns the index server's JSON answer into a map keyed by paths relative to the requested folder,
 * with a separate list that keeps the keys in first-seen order.
 */
#include "sync/remote_listing.h"

#include <QJsonArray>
#include <QJsonValue>

void RemoteListing::insert(const QString& rel_path, const QJsonObject& item)
{
    // Tested before items_ changes, since afterwards the path would count as known and never reach
    // order_. Inserting a, b, a leaves the order a, b with the second a's item.
    if (!items_.contains(rel_path))
        order_.append(rel_path);
    items_.insert(rel_path, item);
}

QString RemoteListing::md5(const QString& rel_path) const
{
    const QJsonValue v = items_.value(rel_path).value(QStringLiteral("md5"));
    return v.isString() ? v.toString() : QString();
}

static QString strip_slashes(const QString& text)
{
    int start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char('/'))
        ++start;
    int end = text.size();
    while (end > start && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(start, end - start);
}

QString parse_remote_listing(const QJsonDocument& answer, const QString& prefix, const QString& url_text,
                             RemoteListing* listing)
{
    if (!answer.isObject())
        return QStringLiteral("Listing from %1 is not a JSON object").arg(url_text);
    const QJsonObject root = answer.object();
    const QJsonValue items = root.value(QStringLiteral("items"));
    if (!items.isArray())
        return QStringLiteral("Listing from %1 has no \"items\" array").arg(url_text);

    // The trailing slash keeps siblings out: with the prefix imgs, imgs/a.png becomes a.png, while
    // imgs2/a.png does not match.
    const QString folder_prefix = prefix + QLatin1Char('/');
    const QJsonArray array = items.toArray();
    for (const QJsonValue& entry : array) {
        const QJsonObject item = entry.toObject();
        const QJsonValue path_value = item.value(QStringLiteral("path"));
        // toObject() makes an entry that is not an object empty, so it fails here too. Items
        // inserted before it stay in the listing, which must not be used after an error.
        if (!path_value.isString())
            return QStringLiteral("Listing from %1 has an item without \"path\"").arg(url_text);
        const QString path = strip_slashes(path_value.toString());
        QString rel;
        if (prefix.isEmpty()) {
            rel = path;
        } else {
            if (path == prefix || !path.startsWith(folder_prefix))
                continue;
            rel = path.mid(folder_prefix.size());
        }
        if (rel.isEmpty())
            continue;
        listing->insert(rel, item);
    }
    return QString();
}
