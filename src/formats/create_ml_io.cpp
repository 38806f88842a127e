/*
 * Converts between corner-point shape records and CreateML JSON, where a box is a centre plus a
 * size and one file can list several images. Writing is a read-merge-replace: the current list is
 * loaded, this image's entry is rebuilt from the shapes, and the whole list is serialised before
 * the output file is touched. Reading happens entirely in the reader's constructor, which gathers
 * the boxes of entries whose "image" equals the bare file name. The format class at the end adapts
 * both to the AnnotationFormat interface and turns reader failures into a ReadResult.
 */
#include "formats/create_ml_io.h"

#include "formats/format_errors.h"
#include "formats/format_io.h"
#include "formats/format_registry.h"
#include "formats/json_text.h"

#include <QFileInfo>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>

using nlohmann::ordered_json;

namespace {

// Image names pass through here both when stored and when compared, so the match in is_entry_of is
// byte for byte: "A.jpg" and "a.jpg" are two different images.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// An entry that is an object whose "image" is the given file name.
bool is_entry_of(const ordered_json& entry, const std::string& image)
{
    if (!entry.is_object())
        return false;
    // The string test must come before get_ref, which throws on another type. An entry whose
    // "image" is, say, a number therefore counts as belonging to another image: the writer keeps
    // it and the reader skips it.
    const auto found = entry.find("image");
    return found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == image;
}

// Integers and fractions are both accepted and widened to double. `where` names the image entry
// and becomes the start of the error message.
double number_member(const ordered_json& coordinates, const char* key, const QString& file, const QString& where)
{
    const auto found = coordinates.find(key);
    if (found == coordinates.end() || !found->is_number())
        throw FormatError(file, QStringLiteral("%1: \"%2\" is missing or not a number").arg(where, QLatin1String(key)));
    return found->get<double>();
}

} // namespace

CreateMLWriter::CreateMLWriter(const QString& file, const QList<ShapeRecord>& boxes, const QString& output)
    : filename(file), shapes(boxes), output_file(output)
{
}

// The arguments may come in either order. For x 30 and 10 and y 20 and 60, the sides are 20 and 40
// and the centre is (20, 40). Equal values give a side of zero, which is not rejected.
CreateMLCoordinates CreateMLWriter::calculate_coordinates(double x1, double x2, double y1, double y2)
{
    const double x_min = x1 < x2 ? x1 : x2;
    const double x_max = x1 < x2 ? x2 : x1;
    const double y_min = y1 < y2 ? y1 : y2;
    const double y_max = y1 < y2 ? y2 : y1;
    CreateMLCoordinates result;
    result.width = x_max - x_min;
    result.height = y_max - y_min;
    result.x = x_min + result.width / 2;
    result.y = y_min + result.height / 2;
    return result;
}

// Works purely in memory, so a throw from here cannot damage the file on disk. The entry list
// starts empty and is filled from `existing` when there is one.
QByteArray CreateMLWriter::merged_bytes(const QByteArray* existing) const
{
    ordered_json entries = ordered_json::array();
    if (existing) {
        // The file is decoded from the locale's encoding first and then handed to the parser as
        // UTF-8, the same route the reader takes.
        const std::optional<QString> text = decode_locale_text(*existing);
        if (!text)
            throw FormatError(output_file,
                              QStringLiteral("%1 is not readable in the system's text encoding").arg(output_file));
        std::optional<ordered_json> parsed;
        try {
            parsed = parse_json_text(utf8(*text));
        } catch (const JsonTooDeep&) {
            // refused just below, like any other file that is not a list of entries
        }
        if (!parsed || !parsed->is_array())
            throw FormatError(output_file, QStringLiteral("%1 is not a CreateML annotation file").arg(output_file));
        // The same demand as the reader's: a file the writer accepts must stay readable.
        for (const ordered_json& entry : *parsed)
            if (!entry.is_object() || !entry.contains("image"))
                throw FormatError(output_file, QStringLiteral("%1 is not a CreateML annotation file").arg(output_file));
        entries = std::move(*parsed);
    }

    // ordered_json keeps keys in insertion order, so the order of these assignments is the key
    // order passed on for serialising.
    ordered_json entry = ordered_json::object();
    entry["image"] = utf8(filename);
    entry["verified"] = verified;
    // An image without boxes still gets an empty list here, because the reader refuses a matching
    // entry that lacks "annotations".
    ordered_json annotations = ordered_json::array();
    for (const ShapeRecord& shape : shapes) {
        // Points 0, 1 and 2 are read below, so three are needed; a fourth is ignored. Corners
        // (10,20), (50,20), (50,80) give centre (30, 50), width 40 and height 60.
        if (shape.points.size() < 3)
            throw FormatError(output_file,
                              QStringLiteral("The box \"%1\" has fewer than three corners").arg(shape.label));
        // Corners 0 and 1 give the two vertical edges, corners 0 and 2 the horizontal
        // ones, whichever corner the drag started from.
        const CreateMLCoordinates c = calculate_coordinates(shape.points[0].x(), shape.points[1].x(),
                                                            shape.points[0].y(), shape.points[2].y());
        ordered_json coordinates = ordered_json::object();
        coordinates["x"] = c.x;
        coordinates["y"] = c.y;
        coordinates["width"] = c.width;
        coordinates["height"] = c.height;
        ordered_json annotation = ordered_json::object();
        annotation["label"] = utf8(shape.label);
        annotation["coordinates"] = std::move(coordinates);
        annotations.push_back(std::move(annotation));
    }
    entry["annotations"] = std::move(annotations);

    // The first entry of this image is replaced in place. Later entries of the same image
    // are dropped: the reader showed their boxes too, so the new entry already holds the
    // ones the user kept, and leaving them would bring them back doubled at every load.
    const std::string image = utf8(filename);
    ordered_json merged = ordered_json::array();
    // An index into `merged`, not into `entries`, and not a reference, since later push_back calls
    // may move the elements.
    std::optional<std::size_t> slot; // where the first entry of this image stood
    for (ordered_json& old_entry : entries) {
        if (!is_entry_of(old_entry, image)) {
            merged.push_back(std::move(old_entry));
        } else if (!slot) {
            slot = merged.size();
            // The null holds the place until the loop ends. With entries a, b, a, c and image a,
            // `merged` becomes null, b, c with slot 0, and the new entry then overwrites the null.
            merged.push_back(nullptr);
        }
    }
    if (slot)
        merged[*slot] = std::move(entry);
    else
        merged.push_back(std::move(entry));
    entries = std::move(merged);

    try {
        // A refusal by the serialiser is turned into FormatError, so that it reaches callers as
        // the same error type as the other failures here.
        return QByteArray::fromStdString(to_createml_json(entries));
    } catch (const std::invalid_argument& error) {
        throw FormatError(output_file,
                          QStringLiteral("Cannot write %1: %2").arg(output_file, QString::fromUtf8(error.what())));
    }
}

void CreateMLWriter::write() const
{
    // The merged content is computed as an argument, before write_file_atomically starts. A
    // failure to read or merge therefore leaves the existing file alone.
    if (QFileInfo(output_file).isFile()) {
        QString error;
        const std::optional<QByteArray> existing = read_whole_file(output_file, &error);
        if (!existing)
            throw FormatError(output_file, error);
        write_file_atomically(output_file, merged_bytes(&*existing));
    } else {
        write_file_atomically(output_file, merged_bytes(nullptr));
    }
}

// parse_json uses both json_path and filename, so they are set in the initialiser list. An object
// that exists has finished parsing, but `decoded` must still be checked before trusting an empty
// box list.
CreateMLReader::CreateMLReader(const QString& path, const QString& image_path)
    : json_path(path), filename(last_path_component(image_path))
{
    parse_json();
}

// Text that cannot be decoded or parsed clears `decoded` and returns normally, while an unreadable
// file, too deep nesting or a wrong structure throws.
void CreateMLReader::parse_json()
{
    QString error;
    const std::optional<QByteArray> bytes = read_whole_file(json_path, &error);
    if (!bytes)
        throw FormatError(json_path, error);

    std::optional<ordered_json> document;
    if (const std::optional<QString> text = decode_locale_text(*bytes)) {
        try {
            document = parse_json_text(utf8(*text));
        } catch (const JsonTooDeep&) {
            throw FormatError(json_path, QStringLiteral("%1: the JSON document is nested too deeply").arg(json_path));
        }
    }
    // Reached both when the bytes do not fit the locale's encoding and when the text is not JSON,
    // since either leaves `document` empty.
    if (!document) {
        decoded = false;
        std::fputs("JSON decoding failed\n", stdout);
        std::fflush(stdout);
        return;
    }
    if (!document->is_array())
        throw FormatError(json_path, QStringLiteral("%1: the top level is not a list of images").arg(json_path));

    const std::string image = utf8(filename);
    QList<ShapeRecord> records;
    bool found_first = false;
    bool first_verified = false;
    // Counts every entry from 1, other images' included, so the number in a message is the entry's
    // position in the file.
    int entry_number = 0;
    for (const ordered_json& entry : *document) {
        ++entry_number;
        const QString where = QStringLiteral("%1, image entry %2").arg(json_path).arg(entry_number);
        // Checked before the name is compared, so one malformed entry makes the whole file refused
        // even if it concerns another image. Beyond this check, other images' entries are not
        // inspected.
        if (!entry.is_object() || !entry.contains("image"))
            throw FormatError(json_path, QStringLiteral("%1: not an object with an \"image\"").arg(where));
        if (!is_entry_of(entry, image))
            continue;
        // The flag comes from the first matching entry alone; later ones add boxes but cannot
        // change it. A missing or non-boolean "verified" counts as false.
        if (!found_first) {
            found_first = true;
            const auto flag = entry.find("verified");
            first_verified = flag != entry.end() && flag->is_boolean() && flag->get<bool>();
        }
        const auto annotations = entry.find("annotations");
        if (annotations == entry.end() || !annotations->is_array())
            throw FormatError(json_path, QStringLiteral("%1: \"annotations\" is missing or not a list").arg(where));
        for (const ordered_json& annotation : *annotations) {
            if (!annotation.is_object())
                throw FormatError(json_path, QStringLiteral("%1: an annotation is not an object").arg(where));
            const auto label = annotation.find("label");
            if (label == annotation.end() || !label->is_string())
                throw FormatError(json_path, QStringLiteral("%1: an annotation has no text \"label\"").arg(where));
            const auto coordinates = annotation.find("coordinates");
            if (coordinates == annotation.end() || !coordinates->is_object())
                throw FormatError(json_path, QStringLiteral("%1: an annotation has no \"coordinates\"").arg(where));
            const double x = number_member(*coordinates, "x", json_path, where);
            const double y = number_member(*coordinates, "y", json_path, where);
            const double width = number_member(*coordinates, "width", json_path, where);
            const double height = number_member(*coordinates, "height", json_path, where);
            // Inverse of calculate_coordinates: x 30 with width 40 gives the edges 10 and 50.
            const double x_min = x - width / 2;
            const double y_min = y - height / 2;
            const double x_max = x + width / 2;
            const double y_max = y + height / 2;
            // Finite members can still overflow when combined: x 1e308 with width 1.7e308 puts
            // x_max past the largest double.
            if (!std::isfinite(x_min) || !std::isfinite(y_min) || !std::isfinite(x_max) || !std::isfinite(y_max))
                throw FormatError(json_path, QStringLiteral("%1: a box lies beyond any image").arg(where));
            ShapeRecord record;
            record.label = QString::fromStdString(label->get_ref<const std::string&>());
            // The order matters to the writer: corners 0 and 1 must differ in x, and corners 0 and
            // 2 in y, for the box to survive being saved again.
            record.points = {QPointF(x_min, y_min), QPointF(x_max, y_min), QPointF(x_max, y_max),
                             QPointF(x_min, y_max)};
            records.append(record);
        }
    }
    // When no entry matches, this leaves no boxes and an unset flag with `decoded` still true, so
    // an image absent from the file is not an error.
    shapes = records;
    verified = first_verified;
}

namespace {

// Stateless adapter: each call builds its own reader or writer. The PerImage scope makes
// FormatRegistry list it among the per-image formats.
class CreateMLFormat final : public AnnotationFormat {
public:
    CreateMLFormat()
        : AnnotationFormat({QStringLiteral("CreateML"), QStringLiteral("CreateML"), QStringLiteral(".json"),
                            QStringLiteral("format_createml"), FormatScope::PerImage, LabelFileFormat::CREATE_ML})
    {
    }

    // Reports both kinds of reader failure the same way, as an incomplete result with one problem
    // and no boxes. Exceptions other than FormatError pass through.
    ReadResult read(const QString& path, const AnnotatedImage& image) const override
    {
        ReadResult result;
        try {
            const CreateMLReader reader(path, image.path);
            if (!reader.decoded) {
                result.complete = false;
                result.problems.append(FormatError(path, QStringLiteral("%1 is not valid JSON").arg(path)));
                return result;
            }
            result.boxes = reader.get_shapes();
            result.verified = reader.verified;
        } catch (const FormatError& error) {
            result.complete = false;
            result.problems.append(error);
        }
        return result;
    }

private:
    // The class list is left unused because each annotation carries its label as text, not as a
    // number.
    void write_file(const QString& path, const AnnotatedImage& image, const QList<ShapeRecord>& boxes, bool verified,
                    QStringList&) const override
    {
        // The raw corner points, not integer boxes: this format keeps fractions.
        CreateMLWriter writer(last_path_component(image.path), boxes, path);
        // Not a constructor argument, so it must be set before write() or the entry is saved as
        // unverified.
        writer.verified = verified;
        writer.write();
    }
};

} // namespace

std::unique_ptr<AnnotationFormat> make_create_ml_format()
{
    return std::make_unique<CreateMLFormat>();
}
