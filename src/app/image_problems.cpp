/*
 * Explains why an image failed to open and spots pictures that decoded from a cut-off file. The
 * window's load asks for the reason after a failed decode, and checks for a missing end marker
 * after a successful one. The size check and the wording of the reason share one adjustable memory
 * limit.
 */
#include "app/image_problems.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <atomic>

namespace {

std::atomic<qint64> allocation_limit{qint64(1024) * 1024 * 1024};

// Decoders write four bytes a pixel at most for the formats a camera or a dataset uses.
constexpr qint64 BYTES_PER_PIXEL = 4;

// The last bytes of a file (at most `count`).
QByteArray tail_of(QFile& file, qint64 count)
{
    const qint64 size = file.size();
    // A file shorter than `count` is read from its start, since a negative offset cannot be
    // sought.
    if (!file.seek(std::max<qint64>(0, size - count)))
        return QByteArray();
    return file.read(count);
}

} // namespace

qint64 image_allocation_limit()
{
    return allocation_limit.load();
}

void set_image_allocation_limit(qint64 bytes)
{
    allocation_limit.store(bytes);
}

bool exceeds_allocation_limit(const QSize& size)
{
    if (!size.isValid())
        return false;
    // Widened before multiplying, as a large picture's byte count overflows int. Exactly the limit
    // passes: 16384 x 16384 x 4 is 1 GiB, the default.
    return qint64(size.width()) * qint64(size.height()) * BYTES_PER_PIXEL > allocation_limit.load();
}

QString unreadable_reason(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file no longer exists");
    if (!info.isFile())
        return QStringLiteral("it is not a file");
    if (!info.isReadable())
        return QStringLiteral("the file cannot be read (permission denied)");
    if (info.size() == 0)
        return QStringLiteral("the file is empty");
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return QStringLiteral("not an image format this program reads");
    const QSize size = reader.size();
    // QSize counts 0 as valid, so an empty side needs its own test.
    if (size.isValid() && (size.width() == 0 || size.height() == 0))
        return QStringLiteral("the picture is empty (%1 x %2 pixels)").arg(size.width()).arg(size.height());
    // Must come before read(), which allocates the whole picture.
    if (exceeds_allocation_limit(size))
        return QStringLiteral("the picture is too large (%1 x %2 pixels need more than %3 MB)")
            .arg(size.width())
            .arg(size.height())
            .arg(allocation_limit.load() / (1024 * 1024));
    if (reader.read().isNull())
        return QStringLiteral("the picture cannot be decoded (%1)").arg(reader.errorString());
    // Reached when this decode succeeds although the caller's failed, so there is no decoder error
    // to quote.
    return QStringLiteral("the picture cannot be decoded");
}

bool decoded_only_partly(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(8);
    if (head.startsWith("\xFF\xD8")) {
        // Some writers pad after the end marker: look for it near the end, not only last.
        const QByteArray tail = tail_of(file, 4096);
        return !tail.contains("\xFF\xD9");
    }
    if (head.startsWith("\x89PNG")) {
        const QByteArray tail = tail_of(file, 4096);
        return !tail.contains("IEND");
    }
    // Other formats are not checked and count as whole.
    return false;
}
