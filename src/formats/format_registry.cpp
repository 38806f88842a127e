/*
 * Owns the format objects and hands out plain pointers to them, sorted once by scope into a
 * per-image list and a dataset list. Lookups are linear scans in registration order, so the first
 * match wins.
 */
#include "formats/format_registry.h"

#include <utility>

// The pointers in both lists stay valid because formats_ keeps ownership and the registry cannot
// be copied.
FormatRegistry::FormatRegistry(std::vector<std::unique_ptr<AnnotationFormat>> formats) : formats_(std::move(formats))
{
    for (const auto& format : formats_) {
        if (format->scope() == FormatScope::PerDataset)
            datasets_.append(dynamic_cast<const DatasetFormat*>(format.get()));
        else
            list_.append(format.get());
    }
}

const FormatRegistry& FormatRegistry::instance()
{
    // A static local, so it is built once, even when threads race to the first call. The order of
    // the push_back calls becomes the lookup and cycle order.
    static const FormatRegistry registry([] {
        std::vector<std::unique_ptr<AnnotationFormat>> formats;
        formats.push_back(make_pascal_voc_format());
        formats.push_back(make_yolo_format());
        formats.push_back(make_create_ml_format());
        formats.push_back(make_coco_format());
        return formats;
    }());
    return registry;
}

const AnnotationFormat* FormatRegistry::by_id(const QString& id) const
{
    for (const AnnotationFormat* format : list_)
        if (format->id() == id)
            return format;
    return nullptr;
}

const AnnotationFormat* FormatRegistry::by_stored_value(LabelFileFormat value) const
{
    for (const AnnotationFormat* format : list_)
        if (format->stored_value() == value)
            return format;
    return nullptr;
}

const AnnotationFormat* FormatRegistry::for_file(const QString& path) const
{
    for (const AnnotationFormat* format : list_)
        if (format->matches(path))
            return format;
    return nullptr;
}

const AnnotationFormat& FormatRegistry::next(const AnnotationFormat& format) const
{
    // With three formats, index 2 wraps to (2 + 1) % 3 = 0. A format not in the list gives -1 and
    // so also yields the first.
    const int index = list_.indexOf(&format);
    return *list_.at((index + 1) % list_.size());
}

const DatasetFormat* FormatRegistry::dataset_by_id(const QString& id) const
{
    for (const DatasetFormat* format : datasets_)
        if (format->id() == id)
            return format;
    return nullptr;
}
