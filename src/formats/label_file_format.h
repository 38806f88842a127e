#pragma once

#include <QMetaType>
#include <QString>

// The three annotation formats. The numeric values are stored in the settings file,
// so they must never change.
enum class LabelFileFormat : int {
    PASCAL_VOC = 1,
    YOLO = 2,
    CREATE_ML = 3,
};
Q_DECLARE_METATYPE(LabelFileFormat)

inline constexpr const char* FORMAT_PASCALVOC = "PascalVOC";
inline constexpr const char* FORMAT_YOLO = "YOLO";
inline constexpr const char* FORMAT_CREATEML = "CreateML";

inline constexpr const char* XML_EXT = ".xml";
inline constexpr const char* TXT_EXT = ".txt";
inline constexpr const char* JSON_EXT = ".json";

// Display name of a format ("PascalVOC", "YOLO", "CreateML").
inline QString format_name(LabelFileFormat format)
{
    switch (format) {
    case LabelFileFormat::YOLO:
        return QString::fromLatin1(FORMAT_YOLO);
    case LabelFileFormat::CREATE_ML:
        return QString::fromLatin1(FORMAT_CREATEML);
    case LabelFileFormat::PASCAL_VOC:
        break;
    }
    return QString::fromLatin1(FORMAT_PASCALVOC);
}

// File extension of a format, with its dot.
inline QString format_extension(LabelFileFormat format)
{
    switch (format) {
    case LabelFileFormat::YOLO:
        return QString::fromLatin1(TXT_EXT);
    case LabelFileFormat::CREATE_ML:
        return QString::fromLatin1(JSON_EXT);
    case LabelFileFormat::PASCAL_VOC:
        break;
    }
    return QString::fromLatin1(XML_EXT);
}
