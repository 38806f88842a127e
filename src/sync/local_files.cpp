#include "sync/local_files.h"

#include "sync/outcome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

static bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

QString md5_of_file(const QString& path, qint64 chunk_size, const std::atomic<bool>* stop)
{
    // Only regular files (or links to them) are read: opening a named pipe waits for a
    // writer that may never come, and nothing could stop that wait.
    if (!QFileInfo(path).isFile())
        throw SyncError(QStringLiteral("Cannot read %1: not a regular file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SyncError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    if (chunk_size <= 0)
        chunk_size = MD5_CHUNK_SIZE;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(int(chunk_size), Qt::Uninitialized);
    for (;;) {
        if (stopped(stop))
            throw SyncError(QStringLiteral("Stopped while reading %1").arg(path));
        const qint64 n = file.read(buffer.data(), chunk_size);
        if (n < 0)
            throw SyncError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
        if (n == 0)
            break;
        hash.addData(buffer.constData(), int(n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QVector<QString> md5_of_files(const QStringList& paths, const std::atomic<bool>* stop)
{
    QVector<QString> digests;
    digests.reserve(paths.size());
    for (const QString& path : paths) {
        try {
            digests.append(md5_of_file(path, MD5_CHUNK_SIZE, stop));
        } catch (const SyncError&) {
            if (stopped(stop))
                break;
            digests.append(QString());
        }
    }
    return digests;
}

LocalListing list_local_files(const QString& folder, const std::atomic<bool>* stop)
{
    LocalListing listing;
    if (folder.isEmpty())
        return listing;
    // From the absolute folder: the iterator gives paths that begin with the folder as
    // written, and a relative root would take them as relative to itself ("imgs" would
    // list "imgs/a.png" instead of "a.png", and no key would match the server's).
    const QDir root(QFileInfo(folder).absoluteFilePath());
    // Without FollowSymlinks the iterator does not descend into links to folders.
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext() && !stopped(stop)) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) // a link to a folder shows up as a "file" entry
            continue;
        QString rel = root.relativeFilePath(path);
        rel = QDir::fromNativeSeparators(rel);
        listing.insert(rel, QDir(folder).filePath(QDir::toNativeSeparators(rel)));
    }
    return listing;
}

QString normalised_rel_path(const QString& rel_path)
{
    QString clean = QDir::cleanPath(QDir::fromNativeSeparators(rel_path));
    while (clean.startsWith(QLatin1String("./")))
        clean.remove(0, 2);
    return clean;
}

QString contained_local_path(const QString& folder, const QString& rel_path)
{
    if (folder.isEmpty() || rel_path.isEmpty() || rel_path.contains(QChar(0)))
        return QString();
    const QString rel = QDir::fromNativeSeparators(rel_path);
    if (rel.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(rel))
        return QString();
#ifdef Q_OS_WIN
    if (rel.contains(QLatin1Char(':'))) // drive letters and alternate data streams
        return QString();
#endif
    const QString clean = normalised_rel_path(rel);
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..") ||
        clean.startsWith(QLatin1String("../")))
        return QString();
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + clean);
    if (!joined.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/')))
        return QString();
    return QDir::toNativeSeparators(QDir(folder).filePath(clean));
}

bool is_plain_file(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

static int files_below(const QString& folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

int make_room_for_file(const QString& folder, const QString& rel_path)
{
    const QStringList parts = normalised_rel_path(rel_path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = QDir::cleanPath(folder);
    for (int i = 0; i < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return 0; // nothing stands in the way from here on
        const bool real_folder = info.isDir() && !info.isSymLink();
        if (i + 1 < parts.size()) {
            if (real_folder)
                continue;
            // A file, or a link to anything, where the server has a folder.
            if (!QFile::remove(path))
                throw SyncError(QStringLiteral("Cannot remove %1 to make room for a folder").arg(path));
            return 1;
        }
        if (!real_folder)
            return 0; // a file or link is replaced by the download itself
        const int removed = files_below(path);
        if (!QDir(path).removeRecursively())
            throw SyncError(QStringLiteral("Cannot remove the folder %1 to make room for a file").arg(path));
        return removed;
    }
    return 0;
}

void make_folder(const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QFileInfo info(folder);
    if (info.isDir())
        return;
    if (!QDir().mkpath(folder))
        throw SyncError(QStringLiteral("Cannot create folder %1").arg(folder));
}

void make_parent_folders(const QString& file_path)
{
    const QString parent = QFileInfo(file_path).path();
    if (parent.isEmpty() || parent == QLatin1String("."))
        return;
    make_folder(parent);
}

// --- AtomicFileWriter --------------------------------------------------------------

AtomicFileWriter::AtomicFileWriter(const QString& destination) : destination_(destination)
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

QString AtomicFileWriter::open()
{
    if (file_)
        return QString();
    const QFileInfo dest(destination_);
    const QString dir = dest.path();
    // A hidden name beside the destination: same file system, so the final rename is
    // atomic, and out of the way of folder scans.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Keep within the usual 255-byte name limit whatever the destination's name.
        const QString stem = dest.fileName().toUtf8().size() > 200 ? QStringLiteral("bw") : dest.fileName();
        const QString name = QStringLiteral(".%1.part-%2")
                                 .arg(stem)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        auto file = std::make_unique<QFile>(QDir(dir).filePath(name));
        // NewOnly: never reuse or follow something that is already there. Unbuffered:
        // the callers write large pieces, which a buffer would only copy once more.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            file_ = std::move(file);
            return QString();
        }
        if (file->exists())
            continue;
        return QStringLiteral("Cannot write %1: %2").arg(destination_, file->errorString());
    }
    return QStringLiteral("Cannot create a temporary file beside %1").arg(destination_);
}

bool AtomicFileWriter::is_open() const
{
    return file_ && file_->isOpen();
}

QString AtomicFileWriter::temporary_path() const
{
    return file_ ? file_->fileName() : QString();
}

QString AtomicFileWriter::write(const QByteArray& data)
{
    return write(data.constData(), data.size());
}

QString AtomicFileWriter::write(const char* data, qint64 size)
{
    if (!is_open())
        return QStringLiteral("Cannot write %1: file is not open").arg(destination_);
    if (size <= 0)
        return QString();
    if (file_->write(data, size) != size)
        return QStringLiteral("Cannot write %1: %2").arg(destination_, file_->errorString());
    return QString();
}

static bool replace_file(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING) != 0;
#else
    // rename() replaces the destination in one step (and replaces a link itself rather
    // than writing through it).
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

QString AtomicFileWriter::commit()
{
    if (!file_) {
        QString error = open();
        if (!error.isNull())
            return error;
    }
    if (!file_->flush()) {
        QString error = QStringLiteral("Cannot write %1: %2").arg(destination_, file_->errorString());
        discard();
        return error;
    }
    file_->close();
    if (file_->error() != QFileDevice::NoError) {
        QString error = QStringLiteral("Cannot write %1: %2").arg(destination_, file_->errorString());
        discard();
        return error;
    }
    if (!replace_file(file_->fileName(), destination_)) {
        QString error =
            QStringLiteral("Cannot replace %1: %2").arg(destination_, QString::fromLocal8Bit(std::strerror(errno)));
        discard();
        return error;
    }
    committed_ = true;
    file_.reset();
    return QString();
}

void AtomicFileWriter::discard()
{
    if (!file_)
        return;
    const QString temp = file_->fileName();
    file_->close();
    file_.reset();
    if (!committed_)
        QFile::remove(temp);
}
