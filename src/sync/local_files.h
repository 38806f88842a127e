#pragma once

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <memory>

// Local listing: relative path ("/"-separated) -> local path of the file, sorted by the
// relative path.
using LocalListing = QMap<QString, QString>;

inline constexpr qint64 MD5_CHUNK_SIZE = qint64(1024) * 1024;

// MD5 of the file's bytes as 32 lower-case hex digits, read in pieces of `chunk_size`.
// Throws SyncError when the file is not a regular file (a named pipe would block the
// reader), cannot be opened or read, or when `stop` (may be null;
// set from any thread) is set between two pieces: a stop is noticed within one piece
// however large the file.
QString md5_of_file(const QString& path, qint64 chunk_size = MD5_CHUNK_SIZE, const std::atomic<bool>* stop = nullptr);

// The digests of the files, one after the other, in their order; a file that cannot be
// read gets a null digest. When `stop` is set the work ends at once and the digests done
// so far are returned (fewer than the files).
QVector<QString> md5_of_files(const QStringList& paths, const std::atomic<bool>* stop = nullptr);

// Every file below `folder` at any depth, hidden ones included; links to folders are not
// followed. A missing or unreadable folder gives an empty or partial listing, and so does
// a `stop` set meanwhile.
LocalListing list_local_files(const QString& folder, const std::atomic<bool>* stop = nullptr);

// The local path of `rel_path` ("/"-separated) inside `folder`, normalised, or a null
// text when it would not lie strictly inside the folder: absolute paths, ".." that climb
// out, NUL characters and paths that reduce to the folder itself are all refused. This is
// what keeps a listing from the server from writing anywhere but below the folder.
QString contained_local_path(const QString& folder, const QString& rel_path);

// The normalised "/"-separated form of a relative path that contained_local_path
// accepted ("a//b/./c" -> "a/b/c"); local listings use this form as their keys.
QString normalised_rel_path(const QString& rel_path);

// True for a regular file that is not a symbolic link; only such files are ever deleted
// by a sync.
bool is_plain_file(const QString& path);

// Writes a file through a temporary sibling that replaces the destination only on
// commit(), so an interrupted transfer never leaves a damaged file in place of a good
// one. The temporary file is removed when the writer is destroyed without a commit.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const QString& destination);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file (the destination's folder must exist). Returns an error
    // text, or a null text on success.
    QString open();
    bool is_open() const;
    QString write(const QByteArray& data);
    QString write(const char* data, qint64 size);
    // Closes the temporary file and renames it over the destination.
    QString commit();
    // Drops the temporary file; the destination is left as it was.
    void discard();

    const QString& destination() const { return destination_; }
    QString temporary_path() const;

private:
    QString destination_;
    std::unique_ptr<QFile> file_;
    bool committed_ = false;
};

// Makes room for the file `rel_path` (as contained_local_path accepted it) inside
// `folder` the way the server has it: a local file or link that stands where the server
// has a folder on the way is removed, and a local folder that stands where the file goes
// is removed with everything in it. Works strictly below `folder`: a link is removed
// itself and never followed. Returns the number of files removed; throws SyncError when
// something in the way cannot be removed.
int make_room_for_file(const QString& folder, const QString& rel_path);

// Creates `folder` and its missing parents; throws SyncError when that fails.
void make_folder(const QString& folder);
// Creates the parent folders of `file_path` (nothing when it has none); throws SyncError.
void make_parent_folders(const QString& file_path);
