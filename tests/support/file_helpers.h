#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace bw_test {
// The whole file, or "<missing>" when it cannot be read.
QByteArray read_file(const QString& path);
// Writes the bytes, creating the parent folders; warns and gives false when it cannot.
bool write_file(const QString& path, const QByteArray& bytes);
// write_file for use inline: gives the path back.
QString written_file(const QString& path, const QByteArray& bytes);
// Names in a folder, hidden ones included, sorted.
QStringList entries_of(const QString& dir);
// A PNG file of one colour.
QByteArray png(const QColor& colour, const QSize& size = QSize(120, 90));
// A JPEG of `picture`; with `orientation` (the EXIF value, 6: turn 90 degrees clockwise to
// show) an EXIF block that says so right after the start marker.
QByteArray jpeg(const QImage& picture, int orientation = 0);
// A Pascal VOC annotation of a 120x90 image (the size `png` makes by default) with one
// box named `label`.
QByteArray voc(const QString& image_name, const QString& label);
// MD5 of the bytes as 32 lower-case hexadecimal digits.
QString md5_hex(const QByteArray& bytes);
} // namespace bw_test
