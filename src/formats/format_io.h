#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// File and text helpers shared by the annotation readers and writers.

// Replaces `path` with `bytes` through QSaveFile: the old file stays whole unless the new
// content reached the disk completely. Throws FormatError on failure.
void write_file_atomically(const QString& path, const QByteArray& bytes);

// The whole content of a file, or nothing with `error` filled in.
std::optional<QByteArray> read_whole_file(const QString& path, QString* error = nullptr);

// Decodes bytes in the platform's default text encoding (the user's locale code page).
// Nothing when the bytes are not valid in that encoding.
std::optional<QString> decode_locale_text(const QByteArray& bytes);

// Encodes text in the platform's default text encoding. Nothing when a character cannot
// be represented there.
std::optional<QByteArray> encode_locale_text(const QString& text);

// The platform's native line end ("\r\n" on Windows, "\n" elsewhere).
const char* native_line_end();

// Last component of the folder that holds `path` ("/data/set1/img/0001.jpg" -> "img";
// an image directly in the root gives the empty text).
QString parent_folder_name(const QString& path);

// Last component of `path`, extension included.
QString last_path_component(const QString& path);
