#pragma once

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Remote listing: relative path -> listing item (the JSON object the index server gave,
// with at least "path", maybe "md5"), in the order of the server's answer.
class RemoteListing {
public:
    // A later item with the same relative path replaces the earlier one but keeps its
    // place in the order.
    void insert(const QString& rel_path, const QJsonObject& item);
    bool contains(const QString& rel_path) const { return items_.contains(rel_path); }
    QJsonObject value(const QString& rel_path) const { return items_.value(rel_path); }
    const QStringList& keys() const { return order_; }
    int size() const { return order_.size(); }
    bool isEmpty() const { return order_.isEmpty(); }

    // The item's "md5" when it is a non-empty text, otherwise an empty text.
    QString md5(const QString& rel_path) const;

private:
    QStringList order_;
    QHash<QString, QJsonObject> items_;
};

// Builds the listing of a folder from the index server's answer. `prefix` is the folder
// URL's path without its surrounding "/" (see relpath_prefix). Items equal to the folder,
// outside it, or empty after stripping are left out. Returns a null text on success or
// the text of the failure: the answer is not an object, "items" is missing or not an
// array (a listing that says nothing must not read as "the folder is empty", which would
// have every local file deleted), or an item has no text "path".
QString parse_remote_listing(const QJsonDocument& answer, const QString& prefix, const QString& url_text,
                             RemoteListing* listing);
