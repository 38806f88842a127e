#pragma once

#include "formats/annotation_format.h"
#include "formats/dataset_format.h"

#include <QList>
#include <QString>
#include <memory>
#include <vector>

// Every annotation format the program knows, in one list. Callers ask it for a format
// instead of naming suffixes or switching over the formats, so that a new format is one
// more entry here and one more class in this folder.
class FormatRegistry {
public:
    // The program's formats: Pascal VOC, YOLO, CreateML per image, and COCO for a whole
    // dataset. Built on first use; never changes.
    static const FormatRegistry& instance();

    // The per-image formats in their fixed order: the order an image's annotation file is looked
    // for (".xml", then ".txt", then ".json") and the order of the format cycle.
    const QList<const AnnotationFormat*>& all() const { return list_; }
    // The format of that id, or null.
    const AnnotationFormat* by_id(const QString& id) const;
    // The format stored under that value in the settings file, or null.
    const AnnotationFormat* by_stored_value(LabelFileFormat value) const;
    // The first format whose suffix the file has (letter case ignored), or null.
    const AnnotationFormat* for_file(const QString& path) const;
    // The format after `format` in the cycle, the first after the last.
    const AnnotationFormat& next(const AnnotationFormat& format) const;
    // The formats that keep a whole dataset in one file (COCO); never in the cycle, nor
    // looked for beside an image.
    const QList<const DatasetFormat*>& datasets() const { return datasets_; }
    // The dataset format of that id, or null.
    const DatasetFormat* dataset_by_id(const QString& id) const;
    // The format of a fresh start: Pascal VOC.
    const AnnotationFormat& default_format() const { return *list_.first(); }

    explicit FormatRegistry(std::vector<std::unique_ptr<AnnotationFormat>> formats);
    FormatRegistry(const FormatRegistry&) = delete;
    FormatRegistry& operator=(const FormatRegistry&) = delete;

private:
    std::vector<std::unique_ptr<AnnotationFormat>> formats_;
    QList<const AnnotationFormat*> list_;
    QList<const DatasetFormat*> datasets_;
};

// The built-in formats, each defined beside its reader and writer.
std::unique_ptr<AnnotationFormat> make_pascal_voc_format();
std::unique_ptr<AnnotationFormat> make_yolo_format();
std::unique_ptr<AnnotationFormat> make_create_ml_format();
