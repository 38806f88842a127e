#include "formats/dataset_format.h"

#include "formats/format_io.h"

void DatasetFormat::write_dataset(const QString& path, const QList<DatasetImage>& images,
                                  const QStringList& classes) const
{
    write_file_atomically(path, dataset_bytes(images, classes));
}

void DatasetFormat::write_file(const QString& path, const AnnotatedImage&, const QList<ShapeRecord>&, bool,
                               QStringList&) const
{
    throw FormatError(path,
                      QStringLiteral("%1 keeps one file for a whole dataset, not one per image").arg(display_name()));
}
