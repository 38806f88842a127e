/*
 * Holds what the annotation formats share: the facts about an image, the suffix rules, and a write
 * that wraps each format's own write_file so that its failures come out as FormatError.
 */
#include "formats/annotation_format.h"

#include "formats/format_io.h"

#include <exception>
#include <new>

ImageFacts image_facts(const AnnotatedImage& image)
{
    ImageFacts facts;
    facts.folder_name = parent_folder_name(image.path);
    facts.file_name = last_path_component(image.path);
    // The file is decoded even when a size is given, because the depth comes from the pixels.
    const QImage decoded = image.image.isNull() ? QImage(image.path) : image.image;
    const QSize size = image.size.isValid() ? image.size : decoded.size();
    facts.img_size = {size.height(), size.width(), decoded.isGrayscale() ? 1 : 3};
    return facts;
}

void AnnotationFormat::write(const QString& path, const AnnotatedImage& image, const QList<ShapeRecord>& boxes,
                             bool verified, QStringList& classes) const
{
    // The callers show the error and keep the image changed; anything else escaping here
    // would end the program over a file that could not be written.
    try {
        write_file(path, image, boxes, verified, classes);
    } catch (const FormatError& error) {
        // An error that already names a file passes unchanged; one without a file gets the target
        // path.
        if (!error.file().isEmpty())
            throw;
        throw FormatError(path, error.reason());
    } catch (const std::bad_alloc&) {
        throw FormatError(path, QStringLiteral("Not enough memory to save the annotation"));
    } catch (const std::exception& error) {
        throw FormatError(path, QString::fromUtf8(error.what()));
    }
}

bool AnnotationFormat::matches(const QString& path) const
{
    const QString name = last_path_component(path);
    int start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('.'))
        ++start;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // For ".xml" start is 1 and the last dot 0, so there is no extension; a name without dots
    // gives -1 and fails too.
    if (dot < start)
        return false;
    return name.mid(dot).toLower() == suffix();
}

QString AnnotationFormat::with_suffix(const QString& path) const
{
    const QString ext = suffix();
    return path.right(ext.size()).toLower() == ext ? path : path + ext;
}
