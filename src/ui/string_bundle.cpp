/*
 * Turns a locale name into a list of resource paths, from general to specific, and merges the
 * table found at each into one map. The constructor loads them in list order and later entries
 * replace earlier ones, so a territory table needs to hold only the texts that differ. Lookups
 * then read the merged map alone, and an id in none of the tables raises an exception.
 */
#include "ui/string_bundle.h"

#include "ui/utils.h"

#include <QFile>
#include <QLocale>

MissingStringError::MissingStringError(const QString& id)
    : std::runtime_error(("Missing string id : " + id).toStdString())
{
}

namespace {

// The user's locale as language_TERRITORY, or none for the C locale.
std::optional<QString> user_locale_name()
{
    try {
        const QLocale locale = QLocale::system();
        if (locale.language() == QLocale::C)
            return std::nullopt;
        const QString name = locale.name();
        if (name.isEmpty() || name == QLatin1String("C"))
            return std::nullopt;
        return name;
    } catch (...) {
        // If asking the system for its locale throws, English is used, so building the bundle can
        // still go on.
        print_console(QStringLiteral("Invalid locale"));
        return QStringLiteral("en");
    }
}

bool is_ascii_letter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

} // namespace

StringBundle StringBundle::get_bundle()
{
    return StringBundle(user_locale_name());
}

StringBundle StringBundle::get_bundle(const std::optional<QString>& locale_name)
{
    return StringBundle(locale_name);
}

StringBundle::StringBundle(const std::optional<QString>& locale_name)
{
    // The order matters: load_bundle overwrites ids already present, so the most specific path
    // must come last.
    for (const QString& path : create_lookup_fallback_list(locale_name))
        load_bundle(path);
}

QStringList StringBundle::create_lookup_fallback_list(const std::optional<QString>& locale_name)
{
    QStringList paths{QStringLiteral(":/strings")};
    if (!locale_name)
        return paths;
    // Split at every character that is not an ASCII letter, keeping empty pieces.
    QStringList pieces;
    QString piece;
    for (const QChar c : *locale_name) {
        if (is_ascii_letter(c)) {
            piece.append(c);
        } else {
            // Each separator closes a piece, even an empty one: "en_US.UTF-8" gives en, US, UTF
            // and two empty pieces, for the "8" and the end.
            pieces.append(piece);
            piece.clear();
        }
    }
    pieces.append(piece);
    for (const QString& p : pieces)
        paths.append(paths.last() + QLatin1Char('-') + p);
    return paths;
}

void StringBundle::load_bundle(const QString& path)
{
    QFile file(path);
    // A path without a table is skipped silently, since the list names candidates and not files
    // known to exist.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QHash<QString, QString> table = parse_table(QString::fromUtf8(file.readAll()));
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        id_to_message_.insert(it.key(), it.value());
}

QHash<QString, QString> StringBundle::parse_table(const QString& content)
{
    QHash<QString, QString> table;
    QStringList lines = content.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line end does not start another line
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Only the first '=' separates: "a=b=c" is split in three, then rejoined as id "a" and
        // text "b=c". A line without '=' becomes an id with an empty text.
        const QStringList parts = line.split(QLatin1Char('='));
        const QString id = parts.first().trimmed();
        QString text = parts.mid(1).join(QLatin1Char('=')).trimmed();
        int start = 0;
        int end = text.size();
        // Strips whole runs of quotes, not just one pair. The start < end bound stops at an empty
        // text when there is nothing but quotes.
        while (start < end && text.at(start) == QLatin1Char('"'))
            ++start;
        while (end > start && text.at(end - 1) == QLatin1Char('"'))
            --end;
        table.insert(id, text.mid(start, end - start));
    }
    return table;
}

QString StringBundle::get_string(const QString& id) const
{
    const auto it = id_to_message_.constFind(id);
    // A missing id throws instead of giving an empty text; has_string can test for it first.
    if (it == id_to_message_.constEnd())
        throw MissingStringError(id);
    return it.value();
}
