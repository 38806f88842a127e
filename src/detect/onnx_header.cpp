/*
 * Reads the model input's shape and the metadata strings from an ONNX file's protocol-buffer
 * bytes, without building the network. Fields steps through one message, walk() passes its
 * length-delimited fields to a callback, and nested callbacks descend from the graph to an input's
 * dimensions. A malformed field at a level that is read returns false up the chain, and
 * read_onnx_header() then yields no header. class_names_from_metadata() works apart from this,
 * turning dictionary text into an ordered list of names.
 */
#include "detect/onnx_header.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// A reader of protocol-buffer fields over a byte range; any malformed or overlong field
// makes it fail rather than read outside the range.
class Fields {
public:
    // Only the pointers are kept, so the bytes must outlive the reader.
    Fields(const char* begin, const char* end) : at_(begin), end_(end) { }

    // The next field's number and wire type; false at the end or on a malformed field.
    bool next(uint32_t* field, uint32_t* wire)
    {
        if (at_ >= end_ || failed_)
            return false;
        // The key holds the field number above three bits of wire type: 0x3A is field 7, type 2.
        // Only the key is consumed, so the caller must read or skip the value before calling
        // next() again, or value bytes would be taken for a key.
        uint64_t key = 0;
        if (!varint(&key) || (key >> 3) == 0 || (key >> 3) > 0x1fffffff) {
            failed_ = true;
            return false;
        }
        *field = static_cast<uint32_t>(key >> 3);
        *wire = static_cast<uint32_t>(key & 7);
        return true;
    }
    // Seven bits a byte, lowest first, with the high bit set while more follow: AC 02 gives 44 +
    // (2 << 7) = 300. After ten bytes without an end it fails.
    bool varint(uint64_t* value)
    {
        *value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= end_)
                return fail();
            const auto byte = static_cast<uint8_t>(*at_++);
            *value |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return fail();
    }
    // A length-delimited field's bytes.
    bool bytes(const char** begin, const char** end)
    {
        uint64_t length = 0;
        // The length is compared with the bytes left, not added to at_ first, so a huge value
        // cannot carry the pointer past the end.
        if (!varint(&length) || length > static_cast<uint64_t>(end_ - at_))
            return fail();
        *begin = at_;
        at_ += length;
        *end = at_;
        return true;
    }
    bool skip(uint32_t wire)
    {
        uint64_t ignored = 0;
        const char* b = nullptr;
        const char* e = nullptr;
        // 0 is a varint, 1 eight bytes, 2 length-delimited and 5 four bytes. Other types, the old
        // group markers among them, count as malformed.
        switch (wire) {
        case 0:
            return varint(&ignored);
        case 1:
            return advance(8);
        case 2:
            return bytes(&b, &e);
        case 5:
            return advance(4);
        default:
            return fail();
        }
    }
    bool failed() const { return failed_; }

private:
    bool advance(int64_t n)
    {
        if (n > end_ - at_)
            return fail();
        at_ += n;
        return true;
    }
    // Returns false so that callers can fail in one statement. The flag is never reset, so next()
    // yields nothing more afterwards.
    bool fail()
    {
        failed_ = true;
        return false;
    }

    const char* at_;
    const char* end_;
    bool failed_ = false;
};

QString text(const char* begin, const char* end)
{
    return QString::fromUtf8(begin, static_cast<int>(end - begin));
}

// Walks the fields of one message, calling `on` with each length-delimited field of the
// numbers it wants and skipping the others; false when the message is malformed.
template <typename On> bool walk(const char* begin, const char* end, On on)
{
    Fields fields(begin, end);
    uint32_t field = 0;
    uint32_t wire = 0;
    while (fields.next(&field, &wire)) {
        // Only length-delimited fields reach the callback; a number or fixed-size value is skipped
        // even when its field number is one the callback looks for. A callback that returns false
        // ends the walk as a failure.
        if (wire == 2) {
            const char* b = nullptr;
            const char* e = nullptr;
            if (!fields.bytes(&b, &e))
                return false;
            if (!on(field, b, e))
                return false;
        } else if (!fields.skip(wire)) {
            return false;
        }
    }
    // next() also returns false at the regular end of the message, so the flag has to tell the two
    // apart.
    return !fields.failed();
}

bool read_dims(const char* begin, const char* end, std::vector<int64_t>* dims)
{
    // TensorShapeProto.dim (1) -> Dimension { dim_value (1, varint), dim_param (2) }
    return walk(begin, end, [dims](uint32_t field, const char* b, const char* e) {
        if (field != 1)
            return true;
        // -1 marks an open dimension: one with a name instead of a number, with neither, or with a
        // value that is not positive. A shape of 1, 3, "h", "w" becomes {1, 3, -1, -1}.
        int64_t value = -1;
        Fields dim(b, e);
        uint32_t f = 0;
        uint32_t w = 0;
        while (dim.next(&f, &w)) {
            if (f == 1 && w == 0) {
                uint64_t v = 0;
                if (!dim.varint(&v))
                    return false;
                value = static_cast<int64_t>(v) > 0 ? static_cast<int64_t>(v) : -1;
            } else if (!dim.skip(w)) {
                return false;
            }
        }
        // Each dim field adds one entry, open or not, so the positions in the shape stay right.
        dims->push_back(value);
        return !dim.failed();
    });
}

struct Input {
    QString name;
    std::vector<int64_t> shape;
};

bool read_input(const char* begin, const char* end, Input* input)
{
    // ValueInfoProto { name (1), type (2) -> TypeProto { tensor_type (1) -> { shape (2) } } }
    return walk(begin, end, [input](uint32_t field, const char* b, const char* e) {
        if (field == 1)
            input->name = text(b, e);
        else if (field == 2)
            return walk(b, e, [input](uint32_t f, const char* tb, const char* te) {
                // Types other than a tensor are passed over, which leaves the shape empty.
                if (f != 1)
                    return true;
                return walk(tb, te, [input](uint32_t g, const char* sb, const char* se) {
                    return g != 2 || read_dims(sb, se, &input->shape);
                });
            });
        return true;
    });
}

} // namespace

std::optional<OnnxHeader> read_onnx_header(const QByteArray& bytes)
{
    OnnxHeader header;
    bool has_graph = false;
    bool has_ir_version = false;
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();

    // The top level is read by hand because walk() would skip ir_version, a varint.
    Fields model(begin, end);
    uint32_t field = 0;
    uint32_t wire = 0;
    std::vector<Input> inputs;
    // Names of the graph's initializers. A graph may list its weights among its inputs too, and
    // these must not be taken for the picture input.
    QSet<QString> weights;
    while (model.next(&field, &wire)) {
        if (field == 1 && wire == 0) { // ir_version
            uint64_t version = 0;
            if (!model.varint(&version))
                return std::nullopt;
            // Only the presence of the version counts; its value is not used.
            has_ir_version = true;
            continue;
        }
        if (wire != 2) {
            if (!model.skip(wire))
                return std::nullopt;
            continue;
        }
        const char* b = nullptr;
        const char* e = nullptr;
        if (!model.bytes(&b, &e))
            return std::nullopt;
        if (field == 7) { // graph
            has_graph = true;
            const bool ok = walk(b, e, [&](uint32_t f, const char* gb, const char* ge) {
                if (f == 11) { // input
                    Input input;
                    if (!read_input(gb, ge, &input))
                        return false;
                    inputs.push_back(input);
                } else if (f == 5) { // initializer: TensorProto, name (8)
                    // Just the name is taken from a tensor; its other fields, the weight data
                    // included, are stepped over without being copied.
                    return walk(gb, ge, [&](uint32_t t, const char* nb, const char* ne) {
                        if (t == 8)
                            weights.insert(text(nb, ne));
                        return true;
                    });
                }
                return true;
            });
            if (!ok)
                return std::nullopt;
        } else if (field == 14) { // metadata_props: { key (1), value (2) }
            QString key;
            QString value;
            if (!walk(b, e, [&](uint32_t f, const char* kb, const char* ke) {
                    if (f == 1)
                        key = text(kb, ke);
                    else if (f == 2)
                        value = text(kb, ke);
                    return true;
                }))
                return std::nullopt;
            header.metadata.insert(key, value);
        }
    }
    // Bytes of another kind may happen to parse as fields, so both a graph and an ir_version are
    // required.
    if (model.failed() || !has_graph || !has_ir_version)
        return std::nullopt;
    // Done after the whole model is read, since an initializer may come later in the file than the
    // input of the same name. The first input that is not a weight supplies the shape.
    for (const Input& input : inputs)
        if (!weights.contains(input.name)) {
            header.input_shape = input.shape;
            break;
        }
    return header;
}

QStringList class_names_from_metadata(const QString& names)
{
    // {0: 'person', 1: "traffic light", ...}
    static const QRegularExpression entry(
        QStringLiteral(R"re((\d+)\s*:\s*(?:'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)"))re"));
    const QString trimmed = names.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')) || !trimmed.endsWith(QLatin1Char('}')))
        return {};
    // The map sorts by index, so the order of the entries in the text does not matter, and a
    // repeated index keeps its last name.
    QMap<int, QString> by_index;
    auto it = entry.globalMatch(trimmed);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // One quote style matches per entry and the other group stays null: 1: "traffic light"
        // leaves group 2 null, so group 3 is taken.
        QString name = m.captured(2).isNull() ? m.captured(3) : m.captured(2);
        // Only escaped quotes are undone; other backslash sequences stay as written.
        name.replace(QStringLiteral("\\'"), QStringLiteral("'")).replace(QStringLiteral("\\\""), QStringLiteral("\""));
        by_index.insert(m.captured(1).toInt(), name);
    }
    // The indices must run 0, 1, 2, ... for the names to mean the model's classes.
    QStringList out;
    for (auto i = by_index.constBegin(); i != by_index.constEnd(); ++i) {
        // With the keys 0 and 2, key 2 meets a list of size 1 and the whole text is rejected,
        // since a gap would shift the later names onto wrong classes.
        if (i.key() != out.size())
            return {};
        out.append(i.value());
    }
    return out;
}
