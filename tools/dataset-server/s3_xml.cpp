/*
 * Turns the XML bodies of S3 answers into plain values. The two body readers parse the whole text
 * into a tree with read_xml, check the name of its root and walk the root's direct children, so
 * the order of elements does not matter. Listing entries go through parse_object, which refuses an
 * entry with a missing or unreadable part instead of filling in a default.
 */
#include "s3_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc read_xml(const std::string& xml)
{
    // The parser takes the length as an int, so a text above 1 GiB is refused before the cast
    // below could overflow. Null stands for this and for malformed text alike.
    if (xml.size() > size_t(1) << 30)
        return nullptr;
    return Doc(xmlReadMemory(xml.data(), int(xml.size()), "answer.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Element names are compared without their namespace: S3 puts its own on every element.
bool named(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string text_of(const xmlNode* node)
{
    // This is an allocated copy that must be released with xmlFree; null becomes empty text.
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

bool parse_size(const std::string& text, std::uintmax_t* size)
{
    // Eighteen digits stay below 2^64, so stoull cannot overflow. The digit check keeps out signs
    // and blanks, which stoull would accept.
    if (text.empty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *size = std::stoull(text);
    return true;
}

std::string unquoted(std::string etag)
{
    // A lone quote is its own front and back, so two characters are needed before the ends are
    // cut.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return etag;
}

bool parse_object(const xmlNode* contents, ObjectStore::Object* object, std::string* error)
{
    bool has_key = false, has_size = false, has_time = false;
    for (const xmlNode* n = contents->children; n; n = n->next) {
        if (named(n, "Key")) {
            object->key = text_of(n);
            has_key = true;
        } else if (named(n, "Size")) {
            has_size = parse_size(text_of(n), &object->size);
        } else if (named(n, "ETag")) {
            object->etag = unquoted(text_of(n));
        } else if (named(n, "LastModified")) {
            // An unreadable time comes back as -1, which leaves has_time false and refuses the
            // entry.
            object->mtime = parse_s3_time(text_of(n));
            has_time = object->mtime >= 0;
        }
    }
    if (!has_key || !has_size || !has_time || object->etag.empty()) {
        *error = "an entry of a listing page lacks its key, size, time or ETag";
        return false;
    }
    return true;
}

// A key as S3 sends it when asked for encoding-type=url: percent-encoded, a space as "+".
bool url_decoded(const std::string& text, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            *out += ' ';
        } else if (text[i] == '%') {
            // Both digits must be present and hex, since stoi would throw on other letters or
            // accept a sign: "a%2Fb+c" becomes "a/b c", while "a%2" fails.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            *out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            *out += text[i];
        }
    }
    return true;
}

} // namespace

void init_s3_xml()
{
    xmlInitParser();
}

bool parse_list_page(const std::string& xml, ObjectStore::Page* page, std::string* error)
{
    const Doc doc = read_xml(xml);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root || !named(root, "ListBucketResult")) {
        *error = "a listing page is not a readable ListBucketResult";
        return false;
    }
    bool has_truncated = false;
    bool url_encoded = false;
    for (const xmlNode* n = root->children; n; n = n->next) {
        if (named(n, "Contents")) {
            ObjectStore::Object object;
            // One bad entry fails the whole page. Earlier entries are already in `page` by then,
            // so it must not be used after false.
            if (!parse_object(n, &object, error))
                return false;
            page->objects.push_back(std::move(object));
        } else if (named(n, "IsTruncated")) {
            const std::string text = text_of(n);
            if (text != "true" && text != "false") {
                *error = "a listing page has no clear IsTruncated";
                return false;
            }
            page->truncated = text == "true";
            has_truncated = true;
        } else if (named(n, "NextContinuationToken")) {
            page->next_token = text_of(n);
        } else if (named(n, "EncodingType")) {
            url_encoded = text_of(n) == "url";
        }
    }
    // Keys are asked for URL-encoded, since XML cannot carry every character a key may
    // hold; a storage that did not encode them says no EncodingType.
    if (url_encoded) {
        // Decoding waits for the end of the walk because EncodingType may follow the entries. The
        // continuation token stays as it was sent.
        for (ObjectStore::Object& object : page->objects) {
            std::string key;
            if (!url_decoded(object.key, &key)) {
                *error = "a listing page holds a key that is not properly URL-encoded";
                return false;
            }
            object.key = std::move(key);
        }
    }
    if (!has_truncated) {
        *error = "a listing page does not say whether more follow";
        return false;
    }
    // Without a token the caller could not ask for the next page.
    if (page->truncated && page->next_token.empty()) {
        *error = "a listing page announces more pages without a continuation token";
        return false;
    }
    return true;
}

std::string parse_error_code(const std::string& xml)
{
    const Doc doc = read_xml(xml);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root || !named(root, "Error"))
        return {};
    for (const xmlNode* n = root->children; n; n = n->next) {
        if (named(n, "Code")) {
            std::string code = text_of(n);
            // A code is one word; anything else is not passed on.
            for (const char c : code) {
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    return {};
            }
            return code.substr(0, 64);
        }
    }
    return {};
}

std::int64_t parse_s3_time(const std::string& text)
{
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!end) {
        // A failed strptime may have filled some fields, so the second form starts from a cleared
        // struct. The first form leaves ".000Z" unread; the second must match to the end.
        tm = std::tm{};
        end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
        if (!end || *end)
            return -1;
    }
    // The fields are read as UTC, whatever the server's time zone. A time before 1970 gives -1
    // too.
    const std::time_t t = timegm(&tm);
    return t < 0 ? -1 : std::int64_t(t);
}
