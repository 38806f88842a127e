#include "formats/yolo_io.h"

#include "formats/format_errors.h"
#include "formats/format_io.h"
#include "formats/format_registry.h"
#include "formats/number_text.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

// Line breaks of every platform read alike.
QString unify_line_breaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The classes file cannot hold a name with a line break (it would become two classes),
// and an empty name at either end of the list would vanish on reading, moving every
// index after it. Empty names are therefore never written.
bool can_store_class_name(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('\n')) && !name.contains(QLatin1Char('\r'));
}

QString classes_path_beside(const QString& annotation_path)
{
    return QDir(QFileInfo(annotation_path).absolutePath()).filePath(QString::fromLatin1(YOLO_CLASSES_FILE));
}

// Reads and decodes a classes file. Throws FormatError.
QStringList read_class_file(const QString& path)
{
    QString error;
    const std::optional<QByteArray> bytes = read_whole_file(path, &error);
    if (!bytes)
        throw FormatError(path, error);
    const std::optional<QString> text = decode_locale_text(*bytes);
    if (!text)
        throw FormatError(path, QStringLiteral("%1 is not readable in the system's text encoding").arg(path));
    return split_class_names(*text);
}

} // namespace

QStringList split_class_names(const QString& text)
{
    QString unified = unify_line_breaks(text);
    int begin = 0;
    int end = unified.size();
    while (begin < end && unified.at(begin) == QLatin1Char('\n'))
        ++begin;
    while (end > begin && unified.at(end - 1) == QLatin1Char('\n'))
        --end;
    return unified.mid(begin, end - begin).split(QLatin1Char('\n'));
}

YOLOWriter::YOLOWriter(const QVector<int>& size) : img_size(size)
{
}

void YOLOWriter::add_bnd_box(int x_min, int y_min, int x_max, int y_max, const QString& name, int difficult)
{
    box_list.append(BndBox{x_min, y_min, x_max, y_max, name, difficult});
}

YoloLine YOLOWriter::bnd_box_to_yolo_line(const BndBox& box, QStringList& class_list) const
{
    const double image_width = img_size.value(1);
    const double image_height = img_size.value(0);
    YoloLine line;
    line.x_center = (static_cast<double>(box.xmin) + box.xmax) / 2 / image_width;
    line.y_center = (static_cast<double>(box.ymin) + box.ymax) / 2 / image_height;
    line.width = (static_cast<double>(box.xmax) - box.xmin) / image_width;
    line.height = (static_cast<double>(box.ymax) - box.ymin) / image_height;
    if (!class_list.contains(box.name))
        class_list.append(box.name);
    line.class_index = class_list.indexOf(box.name);
    return line;
}

void YOLOWriter::save(QStringList& class_list, const QString& target_file) const
{
    // Fractions of a zero-sized image would be divisions by zero ("nan" and "inf" lines).
    if (img_size.value(0) <= 0 || img_size.value(1) <= 0)
        throw FormatError(
            target_file,
            QStringLiteral("Cannot save YOLO boxes for an image without width or height (%1)").arg(target_file));

    const QString classes_path = classes_path_beside(target_file);
    // An image called "classes" would get the class list itself as its annotation file;
    // overwriting it would change the meaning of every annotation in the folder.
    if (QFileInfo(target_file).absoluteFilePath() == classes_path)
        throw FormatError(classes_path, QStringLiteral("%1 holds the class list of the folder and cannot hold the "
                                                       "boxes of an image; rename the image")
                                            .arg(classes_path));
    QStringList file_classes;
    if (QFileInfo(classes_path).isFile()) {
        file_classes = read_class_file(classes_path);
        if (file_classes == QStringList{QString()})
            file_classes.clear();
    }
    // A new class file keeps a name the caller's list repeats at each of its places, so
    // that the classes after it get the numbers the label list shows before them. An
    // existing file keeps its order and only grows.
    const bool fresh = file_classes.isEmpty();
    for (const QString& name : class_list)
        if (can_store_class_name(name) && (fresh || !file_classes.contains(name)))
            file_classes.append(name);

    QByteArray annotation;
    QStringList new_labels;
    for (const BndBox& box : box_list) {
        if (!can_store_class_name(box.name))
            throw FormatError(target_file,
                              QStringLiteral("The label \"%1\" cannot be stored in %2: it is empty or has a line break")
                                  .arg(box.name, QString::fromLatin1(YOLO_CLASSES_FILE)));
        const YoloLine line = bnd_box_to_yolo_line(box, file_classes);
        if (!class_list.contains(box.name) && !new_labels.contains(box.name))
            new_labels.append(box.name);
        annotation += QByteArray::number(line.class_index) + ' ';
        annotation += QByteArray::fromStdString(format_fixed(line.x_center, 6)) + ' ';
        annotation += QByteArray::fromStdString(format_fixed(line.y_center, 6)) + ' ';
        annotation += QByteArray::fromStdString(format_fixed(line.width, 6)) + ' ';
        annotation += QByteArray::fromStdString(format_fixed(line.height, 6)) + '\n';
    }

    QByteArray classes;
    for (const QString& name : file_classes) {
        const std::optional<QByteArray> encoded = encode_locale_text(name);
        if (!encoded)
            throw FormatError(
                target_file,
                QStringLiteral("The class name \"%1\" cannot be written in the system's text encoding").arg(name));
        classes += *encoded;
        classes += native_line_end();
    }

    // The classes file only ever grows at its end, so writing it first keeps every
    // existing annotation valid even when the annotation file then fails.
    write_file_atomically(classes_path, classes);
    write_file_atomically(target_file, annotation);
    class_list.append(new_labels);
}

YoloReader::YoloReader(const QString& path, const QImage& image, const QString& classes_path, const QSize& size)
    : file_path(path), class_list_path(classes_path)
{
    if (class_list_path.isNull()) {
        const QFileInfo info(file_path);
        const QString real_path = info.canonicalFilePath();
        class_list_path = classes_path_beside(real_path.isEmpty() ? info.absoluteFilePath() : real_path);
    }
    classes = read_class_file(class_list_path);
    const QSize own = size.isValid() ? size : image.size();
    img_size = {own.height(), own.width(), image.isGrayscale() ? 1 : 3};
    parse_yolo_format();
}

ShapeRecord YoloReader::yolo_line_to_shape(const YoloLine& line) const
{
    if (line.class_index < 0 || line.class_index >= classes.size())
        throw FormatError(file_path, QStringLiteral("%1: class index %2 is not in the class list of %3 names")
                                         .arg(file_path)
                                         .arg(line.class_index)
                                         .arg(classes.size()));
    const double image_height = img_size.value(0);
    const double image_width = img_size.value(1);
    // Each edge is clamped on its own side only; a half pixel goes to the even neighbour.
    const double x_min = std::nearbyint(std::max(line.x_center - line.width / 2, 0.0) * image_width);
    const double x_max = std::nearbyint(std::min(line.x_center + line.width / 2, 1.0) * image_width);
    const double y_min = std::nearbyint(std::max(line.y_center - line.height / 2, 0.0) * image_height);
    const double y_max = std::nearbyint(std::min(line.y_center + line.height / 2, 1.0) * image_height);
    if (!std::isfinite(x_min) || !std::isfinite(x_max) || !std::isfinite(y_min) || !std::isfinite(y_max))
        throw FormatError(file_path, QStringLiteral("%1: a box lies beyond any image").arg(file_path));
    ShapeRecord record;
    record.label = classes.at(line.class_index);
    record.points = {QPointF(x_min + 0.0, y_min + 0.0), QPointF(x_max + 0.0, y_min + 0.0),
                     QPointF(x_max + 0.0, y_max + 0.0), QPointF(x_min + 0.0, y_max + 0.0)};
    return record;
}

void YoloReader::parse_yolo_format()
{
    QString error;
    const std::optional<QByteArray> bytes = read_whole_file(file_path, &error);
    if (!bytes)
        throw FormatError(file_path, error);
    const std::optional<QString> text = decode_locale_text(*bytes);
    if (!text)
        throw FormatError(file_path, QStringLiteral("%1 is not readable in the system's text encoding").arg(file_path));

    QStringList lines = unify_line_breaks(*text).split(QLatin1Char('\n'));
    // The line break of the last line ends it; it does not start an empty one.
    if (lines.last().isEmpty())
        lines.removeLast();

    QList<ShapeRecord> records;
    for (int i = 0; i < lines.size(); ++i) {
        const QString where = QStringLiteral("%1, line %2").arg(file_path).arg(i + 1);
        const QStringList fields = lines.at(i).trimmed().split(QLatin1Char(' '));
        if (fields.size() != 5)
            throw FormatError(file_path, QStringLiteral("%1: expected 5 fields separated by single spaces, found %2")
                                             .arg(where)
                                             .arg(fields.size()));
        bool overflow = false;
        const std::optional<long long> index = parse_decimal_integer(fields.at(0), false, &overflow);
        if (!index)
            throw FormatError(
                file_path, QStringLiteral("%1: the class index \"%2\" is not a whole number").arg(where, fields.at(0)));
        if (overflow || *index < 0 || *index >= classes.size())
            throw FormatError(file_path, QStringLiteral("%1: class index %2 is not in the class list of %3 names")
                                             .arg(where, fields.at(0))
                                             .arg(classes.size()));
        double values[4];
        for (int f = 0; f < 4; ++f) {
            const std::optional<double> value = parse_decimal_double(fields.at(f + 1), false);
            if (!value || !std::isfinite(*value))
                throw FormatError(file_path,
                                  QStringLiteral("%1: \"%2\" is not a finite number").arg(where, fields.at(f + 1)));
            values[f] = *value;
        }
        const YoloLine line{static_cast<int>(*index), values[0], values[1], values[2], values[3]};
        records.append(yolo_line_to_shape(line));
    }
    shapes = records;
}

namespace {

class YoloFormat final : public AnnotationFormat {
public:
    YoloFormat()
        : AnnotationFormat({QStringLiteral("YOLO"), QStringLiteral("YOLO"), QStringLiteral(".txt"),
                            QStringLiteral("format_yolo"), FormatScope::PerImage, LabelFileFormat::YOLO})
    {
    }

    ReadResult read(const QString& path, const AnnotatedImage& image) const override
    {
        ReadResult result;
        try {
            const YoloReader reader(path, image.image, QString(), image.size);
            result.boxes = reader.get_shapes();
            result.verified = reader.verified;
        } catch (const FormatError& error) {
            // One bad line makes the class indices of the others doubtful: nothing is kept.
            result.complete = false;
            result.problems.append(error);
        }
        return result;
    }

private:
    void write_file(const QString& path, const AnnotatedImage& image, const QList<ShapeRecord>& boxes,
                    bool /*verified: YOLO has no place for it*/, QStringList& classes) const override
    {
        const ImageFacts facts = image_facts(image);
        YOLOWriter writer(facts.img_size);
        for (const ShapeRecord& shape : boxes) {
            const std::array<int, 4> box = convert_points_to_bnd_box(shape.points);
            writer.add_bnd_box(box[0], box[1], box[2], box[3], shape.label, shape.difficult ? 1 : 0);
        }
        writer.save(classes, path);
    }
};

} // namespace

std::unique_ptr<AnnotationFormat> make_yolo_format()
{
    return std::make_unique<YoloFormat>();
}
