#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// Thrown by StringBundle::get_string for an id that no loaded table holds.
class MissingStringError : public std::runtime_error {
public:
    explicit MissingStringError(const QString& id);
};

// The display texts of the window's actions, menus and docks, looked up by a short id:
// the English table overlaid by the tables of the user's language and territory.
class StringBundle {
public:
    // The only way to build a bundle. Without a locale name the user's locale is used; an
    // empty optional (as for the plain C locale) loads the English table only.
    static StringBundle get_bundle();
    static StringBundle get_bundle(const std::optional<QString>& locale_name);

    // The text for an id; throws MissingStringError ("Missing string id : <id>").
    QString get_string(const QString& id) const;
    bool has_string(const QString& id) const { return id_to_message_.contains(id); }

    // ":/strings" followed by one path per piece of the locale name (zh_CN gives
    // :/strings, :/strings-zh, :/strings-zh-CN).
    static QStringList create_lookup_fallback_list(const std::optional<QString>& locale_name);

    // The entries of one table text: id=text per line, texts may contain '=', double
    // quotes at both ends of a text are stripped, later lines win.
    static QHash<QString, QString> parse_table(const QString& content);

private:
    explicit StringBundle(const std::optional<QString>& locale_name);
    void load_bundle(const QString& path);

    QHash<QString, QString> id_to_message_;
};
