#pragma once

// The property checks behind the fuzz targets, shared with the regression test that
// replays every input the fuzzers ever found. Each check takes one input, runs it through
// a reader (and, where the reader accepted it, through the matching writer), and returns
// an empty text when all went well or a description of what broke. A crash or a hang is
// a failure too, of course, and is caught by the sanitizers or the test's time limit.

#include "formats/create_ml_io.h"
#include "formats/dataset_format.h"
#include "formats/format_errors.h"
#include "formats/format_io.h"
#include "formats/json_text.h"
#include "formats/pascal_voc_io.h"
#include "formats/yolo_io.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <climits>
#include <memory>
#include <optional>
#include <vector>
#include <cmath>

namespace fuzz_checks {

inline bool put_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline bool fits_int(double value)
{
    return std::isfinite(value) && value >= INT_MIN && value <= INT_MAX;
}

// Any bytes as a Pascal VOC file; what was read must survive a save and a second read.
inline QString check_voc(const QByteArray& input, const QString& work_dir)
{
    const QString path = QDir(work_dir).filePath("input.xml");
    if (!put_file(path, input))
        return "cannot write the input file";
    const PascalVocReader reader(path);
    PascalVocWriter writer("f", "a.jpg", {100, 100, 3});
    writer.verified = reader.verified;
    QList<ShapeRecord> expected;
    for (const ShapeRecord& record : reader.get_shapes()) {
        if (record.points.size() != 4)
            return "a box without four corners";
        const QPointF min = record.points[0];
        const QPointF max = record.points[2];
        if (!fits_int(min.x()) || !fits_int(min.y()) || !fits_int(max.x()) || !fits_int(max.y()))
            continue;
        writer.add_bnd_box(int(min.x()), int(min.y()), int(max.x()), int(max.y()), record.label, record.difficult);
        expected.append(record);
    }
    QByteArray bytes;
    try {
        bytes = writer.to_bytes();
    } catch (const FormatError&) {
        return QString(); // a text XML cannot hold (it came in through a character reference)
    }
    const QString copy = QDir(work_dir).filePath("copy.xml");
    if (!put_file(copy, bytes))
        return "cannot write the copy";
    const PascalVocReader again(copy);
    if (again.verified != reader.verified)
        return "verified changed on a round trip";
    if (again.get_shapes() != expected)
        return "boxes changed on a round trip";
    return QString();
}

// Input layout: byte 0 and 1 give the image width and height (0-63), then the classes
// file up to the first NUL byte, then the annotation file.
inline QString check_yolo(const QByteArray& input, const QString& work_dir)
{
    if (input.size() < 2)
        return QString();
    const int width = static_cast<unsigned char>(input[0]) % 64;
    const int height = static_cast<unsigned char>(input[1]) % 64;
    const QByteArray rest = input.mid(2);
    const int split = rest.indexOf('\0');
    const QByteArray classes = split < 0 ? rest : rest.left(split);
    const QByteArray annotation = split < 0 ? QByteArray() : rest.mid(split + 1);
    if (!put_file(QDir(work_dir).filePath("classes.txt"), classes) ||
        !put_file(QDir(work_dir).filePath("input.txt"), annotation))
        return "cannot write the input files";
    QImage image;
    if (width > 0 && height > 0) {
        image = QImage(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
    }
    std::optional<YoloReader> read;
    try {
        read.emplace(QDir(work_dir).filePath("input.txt"), image);
    } catch (const FormatError&) {
        return QString(); // not a YOLO file: refusing it is all a reader must do
    }
    const YoloReader& reader = *read;
    try {
        for (const ShapeRecord& record : reader.get_shapes()) {
            if (record.points.size() != 4 || record.difficult || record.line_color || record.fill_color)
                return "a malformed box";
            for (const QPointF& point : record.points)
                if (!std::isfinite(point.x()) || !std::isfinite(point.y()) || point.x() != std::round(point.x()) ||
                    point.y() != std::round(point.y()))
                    return "a corner that is not a finite whole number";
            if (!reader.classes.contains(record.label))
                return "a label outside the class list";
        }
        // Boxes inside the image survive a save and a second read exactly.
        if (width == 0 || height == 0)
            return QString();
        YOLOWriter writer({height, width, 3});
        QList<ShapeRecord> kept;
        for (const ShapeRecord& record : reader.get_shapes()) {
            const QPointF min = record.points[0];
            const QPointF max = record.points[2];
            if (min.x() < 0 || min.y() < 0 || max.x() > width || max.y() > height || min.x() > max.x() ||
                min.y() > max.y() || record.label.isEmpty() || record.label.contains('\n') ||
                record.label.contains('\r'))
                continue;
            writer.add_bnd_box(int(min.x()), int(min.y()), int(max.x()), int(max.y()), record.label, 0);
            kept.append(record);
        }
        QStringList class_list;
        writer.save(class_list, QDir(work_dir).filePath("copy.txt"));
        const YoloReader again(QDir(work_dir).filePath("copy.txt"), image);
        if (again.get_shapes() != kept)
            return "boxes changed on a round trip";
    } catch (const FormatError& error) {
        return "saving boxes that were read failed: " + error.reason();
    }
    return QString();
}

// Any bytes as a CreateML file, read and merged into; a merge must keep every other
// entry equal and its output must read back as written.
inline QString check_createml(const QByteArray& input, const QString& work_dir)
{
    const QString path = QDir(work_dir).filePath("input.json");
    if (!put_file(path, input))
        return "cannot write the input file";
    try {
        const CreateMLReader reader(path, "a.jpg");
        for (const ShapeRecord& record : reader.get_shapes())
            for (const QPointF& point : record.points)
                if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
                    return "a corner that is not finite";
    } catch (const FormatError&) {
    }

    ShapeRecord shape;
    shape.label = QString::fromUtf8("b\xc3\xa9");
    shape.points = {QPointF(1.5, 2.25), QPointF(0.125, 2.25), QPointF(0.125, 7), QPointF(1.5, 7)};
    CreateMLWriter writer("a.jpg", {shape}, path);
    writer.verified = true;
    QByteArray merged;
    try {
        merged = writer.merged_bytes(&input);
    } catch (const FormatError&) {
        return QString();
    }
    const std::optional<QString> input_text = decode_locale_text(input);
    if (!input_text)
        return "merged a file that does not decode";
    const std::optional<nlohmann::ordered_json> before = parse_json_text(input_text->toStdString());
    std::optional<nlohmann::ordered_json> after;
    try {
        after = parse_json_text(merged.toStdString());
    } catch (const JsonTooDeep&) {
        return "merged output nests too deeply";
    }
    if (!before || !after)
        return "merged output is not JSON";
    if (QByteArray::fromStdString(to_createml_json(*after)) != merged)
        return "writing the merged output again changes it";
    // Entries of other images keep their order and content; this image has one entry,
    // where its first one was (or last).
    std::vector<nlohmann::ordered_json> others_before;
    std::vector<nlohmann::ordered_json> others_after;
    const auto is_this_image = [](const nlohmann::ordered_json& entry) {
        return entry.is_object() && entry.contains("image") && entry["image"] == "a.jpg";
    };
    long first_before = -1;
    for (size_t i = 0; i < before->size(); ++i) {
        if (!is_this_image((*before)[i]))
            others_before.push_back((*before)[i]);
        else if (first_before < 0)
            first_before = static_cast<long>(others_before.size());
    }
    long position_after = -1;
    for (size_t i = 0; i < after->size(); ++i) {
        if (!is_this_image((*after)[i]))
            others_after.push_back((*after)[i]);
        else if (position_after < 0)
            position_after = static_cast<long>(others_after.size());
        else
            return "two entries of the image after the merge";
    }
    if (others_after != others_before)
        return "an entry of another image changed";
    if (position_after != (first_before < 0 ? static_cast<long>(others_before.size()) : first_before))
        return "the entry of the image moved";
    const long replaced = position_after;
    if (!put_file(path, merged))
        return "cannot write the merged file";
    const CreateMLReader reader(path, "a.jpg");
    if (!reader.verified || reader.get_shapes().size() != 1 || reader.get_shapes()[0].label != shape.label ||
        reader.get_shapes()[0].points[0] != QPointF(0.125, 2.25) || reader.get_shapes()[0].points[2] != QPointF(1.5, 7))
        return QStringLiteral("the merged entry does not read back (entry %1)").arg(replaced);
    return QString();
}

// Any bytes as a COCO file: every image kept stays inside the images folder, every box
// kept is finite with a positive size, and what was kept writes and reads back whole.
inline QString check_coco(const QByteArray& input, const QString& work_dir)
{
    const QString path = QDir(work_dir).filePath("input.json");
    if (!put_file(path, input))
        return "cannot write the input file";
    const std::unique_ptr<DatasetFormat> coco = make_coco_format();
    const DatasetReadResult read = coco->read_dataset(path);
    if (!read.complete && (read.problems.size() != 1 || !read.images.isEmpty()))
        return "a refused file without its one reason, or with images";
    long long boxes = 0;
    for (const DatasetImage& image : read.images) {
        if (image.file_name.isEmpty() || image.file_name.startsWith('/') || image.file_name.contains('\\') ||
            image.file_name.split('/').contains(".."))
            return "an image outside the images folder was kept";
        for (const ShapeRecord& box : image.boxes) {
            ++boxes;
            const QPointF a = box.points.value(0), c = box.points.value(2);
            if (!std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(c.x()) || !std::isfinite(c.y()))
                return "a corner that is not finite";
            if (!(c.x() > a.x()) || !(c.y() > a.y()))
                return "a box without a positive size";
        }
    }
    QByteArray bytes;
    try {
        bytes = coco->dataset_bytes(read.images, read.classes);
    } catch (const FormatError&) {
        return "what was read cannot be written";
    }
    if (!put_file(path, bytes))
        return "cannot write the output file";
    const DatasetReadResult again = coco->read_dataset(path);
    if (!again.complete || again.images.size() != read.images.size())
        return "the written file does not read back whole";
    for (int i = 0; i < read.images.size(); ++i)
        if (again.images.at(i).file_name != read.images.at(i).file_name ||
            again.images.at(i).boxes.size() > read.images.at(i).boxes.size())
            return "the written file reads back other images";
    return QString();
}

} // namespace fuzz_checks
