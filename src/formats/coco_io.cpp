/*
 * Reads and writes whole COCO datasets. Reading parses the file into a JSON tree, then takes
 * categories, images and annotations in that order, because annotations refer to the other two by
 * id. A fault in the file as a whole refuses it, while a faulty entry is skipped with a noted
 * problem and the rest is kept. Writing streams through a CocoWriter: add is called for each image
 * and finish once at the end, and the output is not valid JSON before that.
 */
#include "formats/dataset_format.h"
#include "formats/format_io.h"
#include "formats/json_text.h"

#include <QHash>
#include <QIODevice>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <map>

// COCO object detection ("instances") files: one JSON document with the images, the boxes
// ("annotations", [x, y, width, height] in pixels) and the classes ("categories").

namespace {

using json = nlohmann::ordered_json;

// The value must be a string, as nlohmann throws on another type; the callers test is_string
// first.
QString text_of(const json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// An id that is a whole number (COCO ids are integers; 3.0 is taken, 3.5 is not).
bool id_of(const json& object, const char* key, long long* id)
{
    const auto it = object.find(key);
    if (it == object.end())
        return false;
    if (it->is_number_integer()) {
        *id = it->get<long long>();
        return true;
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Below 2^53, about 9.007e15, a double holds whole numbers exactly, so the cast changes
        // nothing and stays in range.
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.0e15) {
            *id = static_cast<long long>(value);
            return true;
        }
    }
    return false;
}

// Uses the id rule for sizes, so 640.0 is taken and 640.5 is not. The target is written only on
// success.
bool positive_size(const json& object, const char* key, int* size)
{
    long long value = 0;
    // The upper limit is below the int maximum of 2147483647, so the narrowing below cannot
    // overflow.
    if (!id_of(object, key, &value) || value <= 0 || value > 1000000000)
        return false;
    *size = static_cast<int>(value);
    return true;
}

// Why a file name may not be used, or empty: the images must stay inside the images
// folder, whichever system wrote the file.
QString file_name_fault(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("has an empty file_name");
    // A backslash separates folders on Windows but is an ordinary character elsewhere, so one name
    // would mean different paths.
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("has a backslash in its file_name \"%1\"").arg(name);
    // The colon test catches drive letters as in "C:/a.jpg", on whichever system this runs.
    if (name.startsWith(QLatin1Char('/')) || (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return QStringLiteral("has an absolute file_name \"%1\"").arg(name);
    // The split keeps empty parts, so "a//b.jpg" and "a/" are refused along with "../a.jpg", while
    // "train/a.jpg" passes.
    for (const QString& part : name.split(QLatin1Char('/')))
        if (part == QLatin1String("..") || part == QLatin1String(".") || part.isEmpty())
            return QStringLiteral("has a file_name \"%1\" that leaves the images folder").arg(name);
    if (name.contains(QChar(0)))
        return QStringLiteral("has a file_name with a NUL character");
    return QString();
}

// Holds no state of its own: the single-image read is a lookup in read_dataset's result, and the
// state of a running write lives in the writer it hands out.
class CocoFormat final : public DatasetFormat {
public:
    CocoFormat()
        : DatasetFormat({QStringLiteral("COCO"), QStringLiteral("COCO"), QStringLiteral(".json"),
                         QStringLiteral("format_createml"), FormatScope::PerDataset, LabelFileFormat::COCO})
    {
    }

    ReadResult read(const QString& path, const AnnotatedImage& image) const override
    {
        // One image's boxes out of the dataset's file: the entry with the image's name.
        ReadResult result;
        // The whole file is parsed on each call, so a caller that wants many images should use
        // read_dataset once instead.
        const DatasetReadResult all = read_dataset(path);
        if (!all.complete) {
            result.complete = false;
            result.problems = all.problems;
            return result;
        }
        const QString name = last_path_component(image.path);
        // The first match in file order wins. An entry "train/a.jpg" matches the image a.jpg, and
        // the slash in the comparison keeps "ba.jpg" from matching it.
        for (const DatasetImage& entry : all.images)
            if (entry.file_name == name || entry.file_name.endsWith(QLatin1Char('/') + name))
                return ReadResult{entry.boxes, false, true, {}};
        // An image the dataset does not list is no failure: the result has no boxes and stays
        // complete.
        return result;
    }

    DatasetReadResult read_dataset(const QString& path) const override;
    std::unique_ptr<DatasetWriter> writer(QIODevice& out, const QStringList& classes) const override;
};

DatasetReadResult CocoFormat::read_dataset(const QString& path) const
{
    DatasetReadResult result;
    // Drops whatever was gathered and leaves the reason as the only problem, so a refused file
    // never yields part of a dataset.
    const auto refuse = [&](const QString& reason) {
        result.complete = false;
        result.images.clear();
        result.classes.clear();
        result.problems = {FormatError(path, QStringLiteral("%1: %2").arg(path, reason))};
        return result;
    };
    // Notes a problem but leaves complete true: the caller still gets the other entries.
    const auto skip = [&](const QString& what) {
        result.problems.append(FormatError(path, QStringLiteral("%1: %2").arg(path, what)));
    };

    QString error;
    const std::optional<QByteArray> bytes = read_whole_file(path, &error);
    if (!bytes)
        return refuse(error.isEmpty() ? QStringLiteral("cannot be read") : error);
    std::optional<json> parsed;
    try {
        parsed = parse_json_text(bytes->toStdString());
    } catch (const JsonTooDeep&) {
        return refuse(QStringLiteral("JSON nested too deeply"));
    }
    if (!parsed)
        return refuse(QStringLiteral("not valid JSON"));
    const json& root = *parsed;
    if (!root.is_object())
        return refuse(QStringLiteral("not a COCO file (no top-level object)"));
    // All three lists are checked before any is used, because the const root[...] lookups below
    // require the key to exist.
    for (const char* key : {"images", "annotations", "categories"}) {
        const auto it = root.find(key);
        if (it == root.end() || !it->is_array())
            return refuse(QStringLiteral("not a COCO file (no \"%1\" list)").arg(QLatin1String(key)));
    }

    // Categories, numbered in the order of their ids.
    std::map<long long, QString> categories;
    for (const json& category : root["categories"]) {
        long long id = 0;
        if (!category.is_object() || !id_of(category, "id", &id)) {
            skip(QStringLiteral("a category without a whole-number id was skipped"));
            continue;
        }
        const auto name = category.find("name");
        // The order of the tests matters: text_of may run only once the value is known to be a
        // string.
        if (name == category.end() || !name->is_string() || text_of(*name).isEmpty()) {
            skip(QStringLiteral("category %1 has no name and was skipped").arg(id));
            continue;
        }
        // emplace leaves an existing entry alone, so the first category with an id keeps its name.
        if (!categories.emplace(id, text_of(*name)).second)
            skip(QStringLiteral("category id %1 appears twice; the second was skipped").arg(id));
    }
    // The map iterates by ascending id: ids 7 "cat" and 3 "dog" give the classes dog, cat,
    // whatever their order in the file.
    for (const auto& category : categories)
        result.classes.append(category.second);

    // Maps an image id to its position in result.images. A position stays valid while the list
    // grows, which a pointer into it might not.
    QHash<long long, int> image_index;
    QSet<QString> names;
    for (const json& image : root["images"]) {
        long long id = 0;
        if (!image.is_object() || !id_of(image, "id", &id)) {
            skip(QStringLiteral("an image without a whole-number id was skipped"));
            continue;
        }
        const auto file = image.find("file_name");
        if (file == image.end() || !file->is_string()) {
            skip(QStringLiteral("image %1 has no file_name and was skipped").arg(id));
            continue;
        }
        DatasetImage entry;
        entry.file_name = text_of(*file);
        const QString fault = file_name_fault(entry.file_name);
        if (!fault.isEmpty()) {
            skip(QStringLiteral("image %1 %2 and was skipped").arg(id).arg(fault));
            continue;
        }
        if (!positive_size(image, "width", &entry.width) || !positive_size(image, "height", &entry.height)) {
            skip(QStringLiteral("image %1 (%2) has no positive width and height and was skipped")
                     .arg(id)
                     .arg(entry.file_name));
            continue;
        }
        if (image_index.contains(id)) {
            skip(QStringLiteral("image id %1 appears twice; the second was skipped").arg(id));
            continue;
        }
        if (names.contains(entry.file_name)) {
            skip(QStringLiteral("image %1 is listed twice; the second (id %2) was skipped")
                     .arg(entry.file_name)
                     .arg(id));
            continue;
        }
        // Id and name are recorded only after all checks have passed, so a skipped image claims
        // neither, and a later good entry may still use them.
        names.insert(entry.file_name);
        // The size before the append is the position the entry is about to get.
        image_index.insert(id, result.images.size());
        result.images.append(entry);
    }

    QSet<long long> annotation_ids;
    for (const json& annotation : root["annotations"]) {
        long long id = 0;
        if (!annotation.is_object() || !id_of(annotation, "id", &id)) {
            skip(QStringLiteral("an annotation without a whole-number id was skipped"));
            continue;
        }
        if (annotation_ids.contains(id)) {
            skip(QStringLiteral("annotation id %1 appears twice; the second was skipped").arg(id));
            continue;
        }
        // Unlike an image's id, this one is taken before the remaining checks: a second annotation
        // with the same id is skipped even if the first proves unusable.
        annotation_ids.insert(id);
        long long image_id = 0;
        if (!id_of(annotation, "image_id", &image_id) || !image_index.contains(image_id)) {
            skip(QStringLiteral("annotation %1 points at no listed image and was skipped").arg(id));
            continue;
        }
        long long category_id = 0;
        if (!id_of(annotation, "category_id", &category_id) || categories.count(category_id) == 0) {
            skip(QStringLiteral("annotation %1 points at no listed category and was skipped").arg(id));
            continue;
        }
        const auto bbox = annotation.find("bbox");
        double v[4] = {0, 0, 0, 0};
        bool numbers = bbox != annotation.end() && bbox->is_array() && bbox->size() == 4;
        // The loop stops at the first element that is not a finite number, so get<double> is never
        // asked of a string or null.
        for (int i = 0; numbers && i < 4; ++i) {
            numbers = (*bbox)[static_cast<size_t>(i)].is_number();
            if (numbers)
                v[i] = (*bbox)[static_cast<size_t>(i)].get<double>();
            numbers = numbers && std::isfinite(v[i]);
        }
        if (!numbers) {
            skip(QStringLiteral("annotation %1 has no bbox of four finite numbers and was skipped").arg(id));
            continue;
        }
        if (!(v[2] > 0) || !(v[3] > 0)) {
            skip(QStringLiteral("annotation %1 has a bbox without positive width and height and was skipped").arg(id));
            continue;
        }
        const double x2 = v[0] + v[2];
        const double y2 = v[1] + v[3];
        // Two finite numbers can still add up to infinity, as 1e308 + 1e308 does.
        if (!std::isfinite(x2) || !std::isfinite(y2)) {
            skip(QStringLiteral("annotation %1 has a bbox reaching beyond any number and was skipped").arg(id));
            continue;
        }
        ShapeRecord box;
        // The category was found above, so this lookup adds no entry to the map.
        box.label = categories[category_id];
        // Corners run from the top left through top right and bottom right to bottom left: [10,
        // 20, 30, 40] gives (10,20), (40,20), (40,60), (10,60).
        box.points = {QPointF(v[0], v[1]), QPointF(x2, v[1]), QPointF(x2, y2), QPointF(v[0], y2)};
        const auto attributes = annotation.find("attributes");
        if (attributes != annotation.end() && attributes->is_object()) {
            const auto difficult = attributes->find("difficult");
            // Only a JSON true counts; a missing key, a number or a string leaves the box not
            // difficult.
            box.difficult = difficult != attributes->end() && difficult->is_boolean() && difficult->get<bool>();
        }
        result.images[image_index.value(image_id)].boxes.append(box);
    }
    return result;
}

// The file is written as it goes: the images list straight to the output, the annotations
// as text in a buffer (a tenth of the memory of a JSON tree of them) until the images list
// is closed, the categories last, once every label has its number. The text is what
// nlohmann's dump of the whole tree would give, byte for byte.
class CocoWriter final : public DatasetWriter {
public:
    // Copies the class list, so labels met later extend the writer's own list and not the
    // caller's.
    CocoWriter(QIODevice& out, const QStringList& classes) : out_(out), order_(classes)
    {
        // Numbers start at 1, which leaves 0 free to mean an unknown label. The list cat, (blank),
        // cat, dog gives cat 1 and dog 4.
        for (int i = 0; i < order_.size(); ++i)
            if (!number_of_.contains(order_.at(i)))
                number_of_.insert(order_.at(i), i + 1);
        chunk_.reserve(CHUNK * 2);
        chunk_ += "{\"images\":[";
    }

    void add(const DatasetImage& image) override
    {
        // Applies the same name rule as the reader, which would skip an image stored under such a
        // name. The check comes before anything of the image is buffered.
        const QString fault = file_name_fault(image.file_name);
        if (!fault.isEmpty())
            throw FormatError(QString(), QStringLiteral("An image %1").arg(fault));
        // Ids follow the order of the add calls, starting at 1; the comma test below relies on
        // that.
        const long long image_id = ++image_id_;
        // Boxes go to the annotations buffer and the image's entry to chunk_, so the two lists can
        // grow side by side although the file holds them one after the other.
        for (const ShapeRecord& box : image.boxes)
            add_box(image, image_id, box);
        if (image_id > 1)
            chunk_ += ',';
        chunk_ += "{\"id\":";
        chunk_ += QByteArray::number(image_id);
        chunk_ += ",\"file_name\":";
        append_text(chunk_, image.file_name);
        chunk_ += ",\"width\":";
        chunk_ += QByteArray::number(image.width);
        chunk_ += ",\"height\":";
        chunk_ += QByteArray::number(image.height);
        chunk_ += '}';
        // Writing in pieces keeps the images list from building up in memory; the buffer exceeds
        // CHUNK by no more than the last entry.
        if (chunk_.size() >= CHUNK)
            flush();
    }

    // Call once, after the last add: it closes the images list, and an image added later would
    // land outside it.
    void finish() override
    {
        chunk_ += "],\"annotations\":[";
        // The buffered end of the images list must be out first, because the annotations bypass
        // chunk_ and go directly to the device.
        flush();
        write(annotations_);
        annotations_.clear();
        annotations_.squeeze();
        chunk_ += "],\"categories\":[";
        bool first = true;
        for (int i = 0; i < order_.size(); ++i) {
            // A name repeated in the class list keeps its first number; the repeat (and a
            // blank line, which holds a place but names no class) is left out, so that no
            // two categories share a name and the numbers stay those of the list.
            if (order_.at(i).isEmpty() || number_of_.value(order_.at(i)) != i + 1)
                continue;
            if (!first)
                chunk_ += ',';
            first = false;
            chunk_ += "{\"id\":";
            chunk_ += QByteArray::number(i + 1);
            chunk_ += ",\"name\":";
            append_text(chunk_, order_.at(i));
            chunk_ += ",\"supercategory\":\"\"}";
        }
        chunk_ += "]}";
        flush();
    }

private:
    static constexpr int CHUNK = 1 << 16;

    // Reduces the points to their enclosing upright rectangle, so a shape that is not such a
    // rectangle loses its outline.
    void add_box(const DatasetImage& image, long long image_id, const ShapeRecord& box)
    {
        // A box without points has no rectangle; it is left out and uses up no annotation id.
        if (box.points.isEmpty())
            return;
        double x1 = box.points.first().x(), y1 = box.points.first().y(), x2 = x1, y2 = y1;
        for (const QPointF& point : box.points) {
            x1 = std::min(x1, point.x());
            y1 = std::min(y1, point.y());
            x2 = std::max(x2, point.x());
            y2 = std::max(y2, point.y());
        }
        if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2))
            throw FormatError(QString(),
                              QStringLiteral("A box of %1 has a coordinate that is not a number").arg(image.file_name));
        // value gives 0 for an unknown label. That label is appended and numbered by the new
        // length, so after four classes it becomes 5, matching the i + 1 that finish writes.
        int category = number_of_.value(box.label);
        if (category == 0) {
            order_.append(box.label);
            category = order_.size();
            number_of_.insert(box.label, category);
        }
        QByteArray& text = annotations_;
        if (annotation_id_ > 0)
            text += ',';
        text += "{\"id\":";
        // Annotation ids run on through all images instead of restarting for each, since the
        // reader skips a repeated id.
        text += QByteArray::number(++annotation_id_);
        text += ",\"image_id\":";
        text += QByteArray::number(image_id);
        text += ",\"category_id\":";
        text += QByteArray::number(category);
        text += ",\"bbox\":[";
        append_number(text, x1);
        text += ',';
        append_number(text, y1);
        text += ',';
        // COCO stores a width and height, not a second corner: x from 10 to 40 is written as 30.
        append_number(text, x2 - x1);
        text += ',';
        append_number(text, y2 - y1);
        text += "],\"area\":";
        // The area is that of the rectangle: 30 by 40 gives 1200.
        append_number(text, (x2 - x1) * (y2 - y1));
        text += ",\"iscrowd\":0";
        // Written only when true, because the reader takes a missing attribute as false.
        if (box.difficult)
            text += ",\"attributes\":{\"difficult\":true}";
        text += '}';
    }

    // Whole pixel values stay integers in the file, so that a box from a Pascal VOC file
    // reads "[10, 20, 30, 40]" and comes back the same; others as nlohmann writes them.
    static void append_number(QByteArray& text, double value)
    {
        // The size limit keeps the cast within range; 1e300 is whole too, but goes to the JSON
        // dump. So 10.0 becomes 10 and 10.5 stays 10.5.
        if (value == std::floor(value) && std::fabs(value) < 9.0e15)
            text += QByteArray::number(static_cast<long long>(value));
        else
            text += QByteArray::fromStdString(json(value).dump());
    }

    static void append_text(QByteArray& text, const QString& value)
    {
        // The dump supplies the quotes and escapes. Non-ASCII letters stay as UTF-8, and invalid
        // UTF-8 is replaced where the default handler would throw.
        text += QByteArray::fromStdString(
            json(value.toStdString()).dump(-1, ' ', false, json::error_handler_t::replace));
    }

    void write(const QByteArray& bytes)
    {
        // A short write counts as a failure. The error carries no file name, since the writer
        // knows only the device.
        if (!bytes.isEmpty() && out_.write(bytes) != bytes.size())
            throw FormatError(QString(), QStringLiteral("Cannot write the file: %1").arg(out_.errorString()));
    }

    void flush()
    {
        write(chunk_);
        chunk_.clear();
    }

    // Held by reference: the device must outlive the writer and be open for writing before the
    // first flush.
    QIODevice& out_;
    // An entry's position plus one is its category id, so this list may only be appended to;
    // reordering it would break ids already in the annotations text.
    QStringList order_;
    // The way back from label to number, holding the first position of a repeated name.
    QHash<QString, int> number_of_;
    QByteArray chunk_;       // the next piece of the file, written once it is large enough
    QByteArray annotations_; // the annotations list's text so far, without its brackets
    long long image_id_ = 0;
    long long annotation_id_ = 0;
};

std::unique_ptr<DatasetWriter> CocoFormat::writer(QIODevice& out, const QStringList& classes) const
{
    return std::make_unique<CocoWriter>(out, classes);
}

} // namespace

// CocoFormat is local to this source, so other code obtains it here, through the DatasetFormat
// interface.
std::unique_ptr<DatasetFormat> make_coco_format()
{
    return std::make_unique<CocoFormat>();
}
