/*
 * Helpers that put known bytes on disk or build them in memory, and read results back for
 * comparison. The disk helpers report failure through a return value or a warning instead of
 * throwing, while the builders return bytes that can go straight to write_file or written_file.
 */
#include "support/file_helpers.h"

#include <QBuffer>
#include <QtEndian>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QtGlobal>

namespace bw_test {

// A file that cannot be opened yields the text "<missing>", which keeps it distinct from an empty
// file.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    if (!ok)
        qWarning("could not write %s", qPrintable(path));
    return ok;
}

// Hidden and system entries are listed too, so stray files show up; sorting by name makes the list
// comparable.
QStringList entries_of(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString md5_hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QString written_file(const QString& path, const QByteArray& bytes)
{
    write_file(path, bytes);
    return path;
}

// Both values go in unescaped, in one pass, so a "%2" inside the image name stays literal.
QByteArray voc(const QString& image_name, const QString& label)
{
    return QStringLiteral("<annotation><folder>images</folder><filename>%1</filename>"
                          "<size><width>120</width><height>90</height><depth>3</depth></size>"
                          "<object><name>%2</name><difficult>0</difficult>"
                          "<bndbox><xmin>10</xmin><ymin>10</ymin><xmax>50</xmax><ymax>40</ymax></bndbox>"
                          "</object></annotation>")
        .arg(image_name, label)
        .toUtf8();
}

QByteArray png(const QColor& colour, const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpeg(const QImage& picture, int orientation)
{
    QByteArray bytes;
    {
        // The inner scope ends the buffer's use of the array before a segment is inserted into it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 80);
    }
    if (orientation) {
        // "Exif\0\0", a little-endian TIFF header, one IFD with the orientation tag.
        QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
        exif.append(char(orientation)).append(QByteArray(3, '\0')).append(QByteArray(4, '\0'));
        QByteArray segment("\xFF\xE1", 2);
        // The big-endian length counts its own two bytes: 24 + 1 + 3 + 4 = 32 bytes of Exif give
        // 34.
        const quint16 length = qToBigEndian<quint16>(quint16(exif.size() + 2));
        segment.append(reinterpret_cast<const char*>(&length), 2).append(exif);
        // Offset 2 is just past the start-of-image marker.
        bytes.insert(2, segment);
    }
    return bytes;
}

} // namespace bw_test
