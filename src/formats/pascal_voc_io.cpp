#include "formats/pascal_voc_io.h"

#include "formats/format_errors.h"
#include "formats/format_registry.h"
#include "formats/format_io.h"
#include "formats/number_text.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

const xmlChar* xml_name(const char* name)
{
    return reinterpret_cast<const xmlChar*>(name);
}

// Adds <name>text</name> to `parent`. An empty text gets no text node at all, so the
// element comes out self-closing. xmlNewTextChild escapes the text; it never parses
// entities in it.
void add_text_child(xmlNodePtr parent, const char* name, const QString& text)
{
    if (text.isEmpty()) {
        xmlNewChild(parent, nullptr, xml_name(name), nullptr);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    xmlNewTextChild(parent, nullptr, xml_name(name), reinterpret_cast<const xmlChar*>(utf8.constData()));
}

void add_number_child(xmlNodePtr parent, const char* name, int value)
{
    add_text_child(parent, name, QString::number(value));
}

// XML 1.0 cannot hold most control characters or unpaired surrogates, not even escaped.
// Writing one would give a file that no parser (ours included) reads back, which would
// silently lose every box after it.
bool is_xml_text(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (c < 0x20) {
            if (c != 0x9 && c != 0xA && c != 0xD)
                return false;
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

void require_xml_text(const QString& what, const QString& text)
{
    if (!is_xml_text(text))
        throw FormatError(
            QString(),
            QStringLiteral("The %1 \"%2\" contains a character that an XML file cannot hold").arg(what, text));
}

// libxml2 sets its globals up on first use, and two threads doing that at once (the
// converter's jobs, a sync thread beside the window) race on them: every way in goes
// through this first.
void libxml_ready()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// One parser context per thread, reset for every file: folders hold thousands of small
// annotation files, and setting up a fresh context costs as much as parsing one of them.
xmlParserCtxtPtr parser_context()
{
    libxml_ready();
    struct Holder {
        xmlParserCtxtPtr context = xmlNewParserCtxt();
        ~Holder() { xmlFreeParserCtxt(context); }
    };
    thread_local Holder holder;
    return holder.context;
}

struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

bool is_element(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->ns == nullptr && xmlStrEqual(node->name, xml_name(name));
}

const xmlNode* find_child(const xmlNode* parent, const char* name)
{
    for (const xmlNode* child = parent->children; child; child = child->next)
        if (is_element(child, name))
            return child;
    return nullptr;
}

// The character data directly inside a node, as UTF-8. Entity references are left out
// instead of being expanded: a document must not be able to pull in other files or blow
// up in size. (Short texts such as numbers stay in the string's own buffer.)
std::string direct_text_utf8(const xmlNode* first_child)
{
    std::string utf8;
    for (const xmlNode* child = first_child; child; child = child->next)
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content)
            utf8.append(reinterpret_cast<const char*>(child->content));
    return utf8;
}

QString direct_text(const xmlNode* first_child)
{
    const std::string utf8 = direct_text_utf8(first_child);
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// The root's verified attribute, read the same careful way.
QString attribute_text(const xmlNode* element, const char* name)
{
    for (const xmlAttr* attr = element->properties; attr; attr = attr->next)
        if (attr->ns == nullptr && xmlStrEqual(attr->name, xml_name(name)))
            return direct_text(attr->children);
    return QString();
}

// A number text of an element. The plain ASCII case is parsed straight from the bytes;
// only a text with other characters (white space outside ASCII, say) takes the slow way.
template <typename Number>
std::optional<Number> element_number(const xmlNode* element,
                                     std::optional<Number> (*parse_bytes)(std::string_view, bool, bool*))
{
    const std::string utf8 = direct_text_utf8(element->children);
    const std::optional<Number> value = parse_bytes(utf8, true, nullptr);
    if (value || std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return value;
    return parse_bytes(QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())).trimmed().toStdString(), true,
                       nullptr);
}

std::optional<double> parse_double_bytes(std::string_view text, bool allow_space, bool*)
{
    return parse_decimal_double(text, allow_space);
}

std::optional<long long> parse_integer_bytes(std::string_view text, bool allow_space, bool* overflow)
{
    return parse_decimal_integer(text, allow_space, overflow);
}

// A coordinate: a decimal number, its fraction dropped. Nothing when it is no finite number.
std::optional<double> read_coordinate(const xmlNode* bndbox, const char* name)
{
    const xmlNode* element = find_child(bndbox, name);
    if (!element)
        return std::nullopt;
    const std::optional<double> value = element_number<double>(element, parse_double_bytes);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return std::trunc(*value) + 0.0; // + 0.0 turns -0.0 into 0.0
}

} // namespace

PascalVocWriter::PascalVocWriter(const QString& folder, const QString& file, const QVector<int>& size,
                                 const QString& source, const QString& image_path)
    : folder_name(folder), filename(file), database_src(source), img_size(size), local_img_path(image_path)
{
}

void PascalVocWriter::add_bnd_box(int x_min, int y_min, int x_max, int y_max, const QString& name, int difficult)
{
    box_list.append(BndBox{x_min, y_min, x_max, y_max, name, difficult});
}

_xmlNode* PascalVocWriter::gen_xml() const
{
    if (filename.isNull() || folder_name.isNull() || img_size.size() < 2)
        return nullptr;
    libxml_ready();
    xmlNodePtr top = xmlNewNode(nullptr, xml_name("annotation"));
    if (verified)
        xmlSetProp(top, xml_name("verified"), xml_name("yes"));
    add_text_child(top, "folder", folder_name);
    add_text_child(top, "filename", filename);
    if (!local_img_path.isNull())
        add_text_child(top, "path", local_img_path);
    xmlNodePtr source = xmlNewChild(top, nullptr, xml_name("source"), nullptr);
    add_text_child(source, "database", database_src);
    xmlNodePtr size = xmlNewChild(top, nullptr, xml_name("size"), nullptr);
    // The size is stored height first, but the file lists width first.
    add_number_child(size, "width", img_size[1]);
    add_number_child(size, "height", img_size[0]);
    if (img_size.size() > 2)
        add_number_child(size, "depth", img_size[2]);
    else
        add_text_child(size, "depth", QStringLiteral("1"));
    add_text_child(top, "segmented", QStringLiteral("0"));
    return top;
}

void PascalVocWriter::append_objects(_xmlNode* root) const
{
    const int height = img_size.value(0);
    const int width = img_size.value(1);
    for (const BndBox& box : box_list) {
        xmlNodePtr object = xmlNewChild(root, nullptr, xml_name("object"), nullptr);
        add_text_child(object, "name", box.name);
        add_text_child(object, "pose", QStringLiteral("Unspecified"));
        // A box touching an image border is marked truncated. The facade raises minima
        // below 1 to 1, so 1 stands for the top and left borders.
        const bool truncated = box.ymax == height || box.ymin == 1 || box.xmax == width || box.xmin == 1;
        add_text_child(object, "truncated", truncated ? QStringLiteral("1") : QStringLiteral("0"));
        add_text_child(object, "difficult", box.difficult != 0 ? QStringLiteral("1") : QStringLiteral("0"));
        xmlNodePtr bndbox = xmlNewChild(object, nullptr, xml_name("bndbox"), nullptr);
        add_number_child(bndbox, "xmin", box.xmin);
        add_number_child(bndbox, "ymin", box.ymin);
        add_number_child(bndbox, "xmax", box.xmax);
        add_number_child(bndbox, "ymax", box.ymax);
    }
}

QByteArray PascalVocWriter::to_bytes() const
{
    require_xml_text(QStringLiteral("folder name"), folder_name);
    require_xml_text(QStringLiteral("image file name"), filename);
    require_xml_text(QStringLiteral("image path"), local_img_path);
    require_xml_text(QStringLiteral("database name"), database_src);
    for (const BndBox& box : box_list)
        require_xml_text(QStringLiteral("label"), box.name);

    xmlNodePtr root = gen_xml();
    if (!root)
        throw FormatError(QString(), QStringLiteral("The image folder, file name or size is missing"));
    DocPtr doc(xmlNewDoc(xml_name("1.0")));
    xmlDocSetRootElement(doc.get(), root);
    append_objects(root);

    xmlBufferPtr buffer = xmlBufferCreate();
    // Both settings are per thread and are read when the save context is created.
    xmlIndentTreeOutput = 1;
    xmlTreeIndentString = "\t";
    xmlSaveCtxtPtr context = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
    // xmlSaveDoc (unlike xmlSaveTree) ends the output with the final line break.
    const long written = context ? xmlSaveDoc(context, doc.get()) : -1;
    const int closed = context ? xmlSaveClose(context) : -1;
    QByteArray bytes;
    if (written >= 0 && closed >= 0)
        bytes = QByteArray(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    if (bytes.isEmpty())
        throw FormatError(QString(), QStringLiteral("Cannot format the XML annotation"));
    return bytes;
}

void PascalVocWriter::save(const QString& target_file) const
{
    write_file_atomically(target_file, to_bytes());
}

PascalVocReader::PascalVocReader(const QString& path) : file_path(path)
{
    complete = parse_xml();
}

bool PascalVocReader::parse_xml()
{
    // Only ".xml" files, exactly so spelled, are Pascal VOC files.
    if (!file_path.endsWith(QLatin1String(".xml")))
        return false;
    const std::optional<QByteArray> bytes = read_whole_file(file_path);
    if (!bytes || bytes->size() > INT_MAX)
        return false;
    // UTF-8 whatever the document declares (IGNORE_ENC); no network, no entity substitution, and
    // libxml2's default limits on depth and text size stay on (no XML_PARSE_HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT |
                        XML_PARSE_IGNORE_ENC;
    DocPtr doc(xmlCtxtReadMemory(parser_context(), bytes->constData(), bytes->size(), nullptr, nullptr, options));
    if (!doc)
        return false;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || !find_child(root, "filename"))
        return false;
    verified = attribute_text(root, "verified") == QLatin1String("yes");

    for (const xmlNode* object = root->children; object; object = object->next) {
        if (!is_element(object, "object"))
            continue;
        const xmlNode* name = find_child(object, "name");
        if (!name)
            return false;
        bool difficult = false;
        if (const xmlNode* difficult_element = find_child(object, "difficult")) {
            const std::optional<long long> value = element_number<long long>(difficult_element, parse_integer_bytes);
            if (!value)
                return false;
            difficult = *value != 0;
        }
        const xmlNode* bndbox = find_child(object, "bndbox");
        if (!bndbox)
            return false;
        const std::optional<double> xmin = read_coordinate(bndbox, "xmin");
        const std::optional<double> ymin = read_coordinate(bndbox, "ymin");
        const std::optional<double> xmax = read_coordinate(bndbox, "xmax");
        const std::optional<double> ymax = read_coordinate(bndbox, "ymax");
        if (!xmin || !ymin || !xmax || !ymax)
            return false;
        ShapeRecord record;
        record.label = direct_text(name->children);
        record.points = {QPointF(*xmin, *ymin), QPointF(*xmax, *ymin), QPointF(*xmax, *ymax), QPointF(*xmin, *ymax)};
        record.difficult = difficult;
        shapes.append(record);
    }
    return true;
}

std::array<int, 4> convert_points_to_bnd_box(const QVector<QPointF>& points)
{
    if (points.isEmpty())
        throw FormatError(QString(), QStringLiteral("A box without points cannot be saved"));
    for (const QPointF& point : points)
        if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
            throw FormatError(QString(), QStringLiteral("A box corner lies outside any image"));
    double x_min = points.first().x();
    double y_min = points.first().y();
    double x_max = x_min;
    double y_max = y_min;
    for (const QPointF& point : points) {
        x_min = std::min(x_min, point.x());
        y_min = std::min(y_min, point.y());
        x_max = std::max(x_max, point.x());
        y_max = std::max(y_max, point.y());
    }
    // Pixel positions start at 1 in these files; the maxima are left alone.
    if (x_min < 1)
        x_min = 1;
    if (y_min < 1)
        y_min = 1;
    std::array<int, 4> box{};
    const double values[4] = {x_min, y_min, x_max, y_max};
    for (int i = 0; i < 4; ++i) {
        const double truncated = std::trunc(values[i]);
        if (!std::isfinite(truncated) || truncated < INT_MIN || truncated > INT_MAX)
            throw FormatError(QString(), QStringLiteral("A box corner lies outside any image"));
        box[static_cast<size_t>(i)] = static_cast<int>(truncated);
    }
    return box;
}

namespace {

class PascalVocFormat final : public AnnotationFormat {
public:
    PascalVocFormat()
        : AnnotationFormat({QStringLiteral("PascalVOC"), QStringLiteral("PascalVOC"), QStringLiteral(".xml"),
                            QStringLiteral("format_voc"), FormatScope::PerImage, LabelFileFormat::PASCAL_VOC})
    {
    }

    ReadResult read(const QString& path, const AnnotatedImage&) const override
    {
        const PascalVocReader reader(path);
        ReadResult result;
        result.boxes = reader.get_shapes();
        result.verified = reader.verified;
        result.complete = reader.complete;
        // The reader stops at the first thing it cannot use and keeps what came before.
        if (!reader.complete)
            result.problems.append(FormatError(path, QStringLiteral("%1 is not a readable Pascal VOC file").arg(path)));
        return result;
    }

private:
    void write_file(const QString& path, const AnnotatedImage& image, const QList<ShapeRecord>& boxes, bool verified,
                    QStringList&) const override
    {
        const ImageFacts facts = image_facts(image);
        PascalVocWriter writer(facts.folder_name, facts.file_name, facts.img_size, QStringLiteral("Unknown"),
                               image.path);
        writer.verified = verified;
        for (const ShapeRecord& shape : boxes) {
            const std::array<int, 4> box = convert_points_to_bnd_box(shape.points);
            writer.add_bnd_box(box[0], box[1], box[2], box[3], shape.label, shape.difficult ? 1 : 0);
        }
        writer.save(path);
    }
};

} // namespace

std::unique_ptr<AnnotationFormat> make_pascal_voc_format()
{
    return std::make_unique<PascalVocFormat>();
}
