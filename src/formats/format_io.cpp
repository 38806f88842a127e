#include "formats/format_io.h"

#include "formats/format_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextCodec>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/stat.h>

namespace {

std::atomic<bool> flush_each{true};

// The permissions a new file gets from the process's umask (0666 less it), as QSaveFile
// gives them; read once, since reading the umask means setting it.
mode_t new_file_mode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

} // namespace

void set_flush_each_file(bool flush)
{
    // Taken here, before a batch's threads start writing.
    new_file_mode();
    flush_each = flush;
}

bool flush_each_file()
{
    return flush_each;
}

AtomicFile::AtomicFile(const QString& path) : path_(path)
{
    QString error;
    if (flush_each) {
        save_ = new QSaveFile(path);
        // Never fall back to writing in place: a failed write must leave the old file whole.
        save_->setDirectWriteFallback(false);
        if (save_->open(QIODevice::WriteOnly))
            return;
        error = save_->errorString();
    } else {
        const QFileInfo info(path);
        temp_ = new QTemporaryFile(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                   QStringLiteral(".XXXXXX"));
        if (temp_->open()) {
            const QByteArray name = QFile::encodeName(path);
            struct stat old { };
            const mode_t mode = ::stat(name.constData(), &old) == 0 ? (old.st_mode & 07777) : new_file_mode();
            ::fchmod(temp_->handle(), mode);
            return;
        }
        error = temp_->errorString();
    }
    delete save_;
    delete temp_;
    throw FormatError(path, QStringLiteral("Cannot write %1: %2").arg(path, error));
}

AtomicFile::~AtomicFile()
{
    if (save_)
        save_->cancelWriting();
    delete save_;
    delete temp_; // removes the temporary file unless it took its name
}

QIODevice& AtomicFile::device()
{
    return save_ ? static_cast<QIODevice&>(*save_) : static_cast<QIODevice&>(*temp_);
}

void AtomicFile::commit()
{
    QFileDevice& file = save_ ? static_cast<QFileDevice&>(*save_) : static_cast<QFileDevice&>(*temp_);
    // A short write (full disk, file size limit) only shows when the buffer is flushed;
    // putting the file in place before that would put the cut-off file in place of the
    // good one.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        if (save_)
            save_->cancelWriting();
        throw FormatError(path_, QStringLiteral("Cannot write %1: %2").arg(path_, reason));
    }
    if (save_) {
        if (!save_->commit())
            throw FormatError(path_, QStringLiteral("Cannot write %1: %2").arg(path_, save_->errorString()));
        return;
    }
    temp_->close();
    if (::rename(QFile::encodeName(temp_->fileName()).constData(), QFile::encodeName(path_).constData()) != 0)
        throw FormatError(path_, QStringLiteral("Cannot write %1: %2").arg(path_, qt_error_string(errno)));
    temp_->setAutoRemove(false);
}

void write_file_atomically(const QString& path, const QByteArray& bytes)
{
    AtomicFile file(path);
    if (file.device().write(bytes) != bytes.size())
        throw FormatError(path, QStringLiteral("Cannot write %1: %2").arg(path, file.device().errorString()));
    file.commit();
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
