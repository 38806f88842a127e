#include "formats/format_io.h"

#include "formats/format_errors.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextCodec>

#include <algorithm>
#include <climits>

void write_file_atomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Never fall back to writing in place: a failed write must leave the old file whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw FormatError(path, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // A short write (full disk, file size limit) only shows when the buffer is flushed;
    // commit() alone would put the cut-off file in place of the good one.
    if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FormatError(path, QStringLiteral("Cannot write %1: %2").arg(path, reason));
    }
    if (!file.commit())
        throw FormatError(path, QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

std::optional<QByteArray> read_whole_file(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // One read of the known size (cheaper than readAll's growing buffer), then whatever
    // a file that grew or reports no size still has.
    const qint64 size = file.size();
    QByteArray bytes;
    if (size > 0 && size < INT_MAX) {
        bytes.resize(static_cast<int>(size));
        const qint64 got = file.read(bytes.data(), size);
        bytes.resize(static_cast<int>(std::max<qint64>(got, 0)));
    }
    if (file.error() == QFileDevice::NoError && !file.atEnd())
        bytes += file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

std::optional<QString> decode_locale_text(const QByteArray& bytes)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state;
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return text;
}

std::optional<QByteArray> encode_locale_text(const QString& text)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    // The header flag keeps UTF-16/32 locales from putting a byte-order mark in front of
    // every piece; the files are built piece by piece.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    return bytes;
}

const char* native_line_end()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

QString parent_folder_name(const QString& path)
{
    const QString p = QDir::fromNativeSeparators(path);
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    QString folder = p.left(slash);
    // "a//b.jpg" names the folder a, like "a/b.jpg".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
}

QString last_path_component(const QString& path)
{
    const QString p = QDir::fromNativeSeparators(path);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}
