#pragma once

#include <QMetaType>

// The value under which the settings file keeps the chosen annotation format. The numbers
// are in users' settings files, so they must never change; each format names its own
// (AnnotationFormat::stored_value) and the registry finds a format by it.
enum class LabelFileFormat : int {
    PASCAL_VOC = 1,
    YOLO = 2,
    CREATE_ML = 3,
    COCO = 4, // a dataset-level format: never a save format
};
Q_DECLARE_METATYPE(LabelFileFormat)
