/*
 * Drives a format's DatasetWriter through its fixed sequence of add() per image and one finish(),
 * aimed either at an atomically replaced file or at memory.
 */
#include "formats/dataset_format.h"

#include "formats/format_io.h"

#include <QBuffer>

void DatasetFormat::write_dataset(const QString& path, const QList<DatasetImage>& images,
                                  const QStringList& classes) const
{
    // If the writer throws before commit(), this object is destroyed uncommitted and `path` keeps
    // its old content.
    AtomicFile file(path);
    const std::unique_ptr<DatasetWriter> out = writer(file.device(), classes);
    for (const DatasetImage& image : images)
        out->add(image);
    out->finish();
    file.commit();
}

QByteArray DatasetFormat::dataset_bytes(const QList<DatasetImage>& images, const QStringList& classes) const
{
    QByteArray bytes;
    // The buffer writes straight into `bytes`, so it is declared after it and closed before
    // returning.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<DatasetWriter> out = writer(buffer, classes);
    for (const DatasetImage& image : images)
        out->add(image);
    out->finish();
    buffer.close();
    return bytes;
}

void DatasetFormat::write_file(const QString& path, const AnnotatedImage&, const QList<ShapeRecord>&, bool,
                               QStringList&) const
{
    throw FormatError(path,
                      QStringLiteral("%1 keeps one file for a whole dataset, not one per image").arg(display_name()));
}
