#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// File and text helpers shared by the annotation readers and writers.

class QIODevice;
class QSaveFile;
class QTemporaryFile;

// Replaces `path` with `bytes` through an AtomicFile: the old file stays whole unless the
// new content was written completely. Throws FormatError on failure.
void write_file_atomically(const QString& path, const QByteArray& bytes);

// Whether every file written through an AtomicFile is flushed to disk before it takes its
// final name (the default, and what the window wants: each save is one file the user
// waits for). A program that writes a whole batch of files turns it off before it starts
// and makes the batch durable at the end with one sync of the file system, which is far
// cheaper than a flush per file. Either way a file is only ever seen whole at its name.
void set_flush_each_file(bool flush);
bool flush_each_file();

// A file written under a temporary name in the folder of `path` and renamed over `path`
// by commit(), so that `path` holds either the old content or the whole new one.
// Destroyed without a commit, it leaves `path` as it was and no temporary file behind.
class AtomicFile {
public:
    // Opens the temporary file. Throws FormatError when it cannot be created.
    explicit AtomicFile(const QString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where the content goes. A failed write shows at commit() at the latest.
    QIODevice& device();
    // Puts the whole content in place of `path`. Throws FormatError (and leaves `path` as
    // it was) when any write failed or the file could not take its name.
    void commit();

private:
    QString path_;
    QSaveFile* save_ = nullptr;      // flushing each file
    QTemporaryFile* temp_ = nullptr; // leaving the flush to the caller
};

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
