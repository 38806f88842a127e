#pragma once

#include "formats/annotation_format.h"
#include "formats/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class AnnotationDocument;
class AnnotationLocation;
class Settings;

// The open image's annotation as a file: the document of its boxes, the format its file is
// saved in, and what is known about that file (read whole or not, what it was when it was
// last read or written, whether a save was tried). Reads and writes through the
// FormatRegistry's formats and says what came of it; turning that into messages and
// dialogs is the window's part.
class AnnotationStore : public QObject {
    Q_OBJECT
public:
    explicit AnnotationStore(QObject* parent = nullptr);
    ~AnnotationStore() override;

    // The open image's boxes, verified mark and edit history.
    AnnotationDocument& document() const { return *document_; }

    // --- The open image ---
    // A new image (its decoded pixels, stored orientation applied): no boxes, a new
    // history, nothing read from or written to its annotation file yet.
    // `full_size`, when valid, is the image's own size and `image` a reduced picture of it
    // (replace_image brings the full one later).
    void open(const QString& image_path, const QImage& image, const QSize& full_size = QSize());
    // The open image's pixels at full resolution, in place of a reduced picture.
    void replace_image(const QImage& image);
    // The open image's own size (boxes and saved files refer to it).
    QSize image_size() const { return image_size_; }
    // The open image as the formats take it.
    AnnotatedImage annotated_image() const;
    // No image at all. The last image's pixels stay until the next open replaces them.
    void close();
    // The open image; empty when none.
    const QString& image_path() const;
    const QImage& image() const { return image_; }

    // --- The save format ---
    const AnnotationFormat& format() const { return *format_; }
    // Switches to the format of that id and says so (also when it is the one in force);
    // an unknown id changes nothing.
    void set_format(const QString& format_id);
    // The next format of the cycle. The boxes are the same; the file to write is not, so
    // the image counts as changed (not as a box edit: it is not in the history).
    void cycle_format();
    // The format kept in the settings (unchanged when none is kept there, or an unknown one).
    void restore_format(const Settings& settings);
    void store_format(Settings& settings) const;

    // --- Reading ---
    // How boxes read from a file reach the document: as the image's own boxes (a new
    // history), or as an edit that can be taken back (the caller makes it, with the boxes
    // the read gives back).
    enum class LoadAs { Opened, Edit };
    struct ReadOutcome {
        enum class Kind {
            None,      // no file (or no open image): nothing read
            Whole,     // read to its end
            Partly,    // some boxes read, the rest of the file not
            Unreadable // nothing could be read
        };
        Kind kind = Kind::None;
        QString annotation_path; // the file read; null with None
        QString problem;         // why it was not read whole (may be empty)
        // With LoadAs::Edit, the boxes read (pulled into the image, coloured) and the
        // verified mark, not yet in the document.
        QList<ShapeRecord> boxes;
        bool verified = false;
    };
    // Reads the boxes of `image_path` from its annotation file at `location`: the first
    // format whose file exists, in the registry's order, which becomes the save format.
    ReadOutcome read_annotation(const AnnotationLocation& location, const QString& image_path,
                                LoadAs how = LoadAs::Opened);
    // Reads the boxes of `image_path` from `annotation_path`, a file in `format`, and makes
    // that format the save format. Nothing happens without an open image or the file.
    ReadOutcome read_file(const AnnotationFormat& format, const QString& annotation_path, const QString& image_path,
                          LoadAs how = LoadAs::Opened);
    // Puts boxes read from a file into the document as the image's own, pulled into the
    // image and coloured by their labels. A corner pulled in is a change the file does not
    // have yet: the image then counts as changed.
    void load_boxes(const QList<ShapeRecord>& records, bool verified = false);
    // Boxes from a file as the document holds them: every corner in the image (`pulled_in`
    // set when one had to be moved), and a box without colours in its label's colour.
    QList<ShapeRecord> boxes_in_image(const QList<ShapeRecord>& records, bool& pulled_in) const;

    // The open image's annotation file could not be read whole and the boxes are
    // unchanged: auto-save leaves the file as it is, since writing back what was read would
    // destroy the part that could not be read.
    bool leave_unread_annotation() const;
    // With the boxes unchanged and the annotation file changed on disk since it was read
    // (or written): reads it again from `location` and gives the file's path; null, with
    // nothing done, otherwise. Written back, the boxes read earlier would undo whatever
    // changed the file.
    QString reread_changed_annotation(const AnnotationLocation& location);

    // --- Writing ---
    struct WriteOutcome {
        QString annotation_path; // the file written; null when nothing was
        bool failed = false;
        QString error; // why it failed
    };
    // Writes the boxes to `target` plus the format's suffix (unless it ends with it) and
    // sends saved(). An empty target (a cancelled dialog) writes nothing and is no
    // failure. A format that keeps a class list extends `classes` with the labels it
    // lacked, even when the write then fails.
    WriteOutcome save(const QString& target, QStringList& classes);
    // `target` with the format's suffix, as save() writes it.
    QString path_with_suffix(const QString& target) const { return format_->with_suffix(target); }
    // A save of the open image was tried (whatever came of it): without an annotation
    // folder, its next save goes beside the image without asking where.
    bool save_attempted() const { return save_attempted_; }

signals:
    // The open image's boxes were written to `annotation_path`.
    void saved(const QString& annotation_path);
    // The save format changed, or was set again to the one in force.
    void format_changed();

private:
    // What an annotation file was at one moment: a rewrite within the file system's time
    // resolution keeps both the size and the time, so the content counts too.
    struct FileStamp {
        QString path; // null: nothing known
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        QByteArray digest;
        bool operator==(const FileStamp& other) const
        {
            return path == other.path && exists == other.exists && size == other.size && modified == other.modified &&
                   digest == other.digest;
        }
        bool operator!=(const FileStamp& other) const { return !(*this == other); }
    };
    static FileStamp stamp_of(const QString& path);
    void forget_file();

    AnnotationDocument* document_;
    QImage image_;
    QSize image_size_;
    const AnnotationFormat* format_;
    bool save_attempted_ = false;
    bool annotation_unread_ = false;
    FileStamp annotation_read_;
};
