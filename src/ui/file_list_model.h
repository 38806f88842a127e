#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

class Dataset;

// What is known about one image's annotation in the current format and folder.
struct FileMarks {
    // False until the annotation has been looked at (the marks arrive after the list).
    bool known = false;
    // An annotation file exists where the window would load it from.
    bool annotated = false;
    bool verified = false;
    // Boxes in that file; -1 when the file exists but cannot be read.
    int boxes = 0;

    bool operator==(const FileMarks& other) const
    {
        return known == other.known && annotated == other.annotated && verified == other.verified &&
               boxes == other.boxes;
    }
    bool operator!=(const FileMarks& other) const { return !(*this == other); }
};

// The images of the open folder as a list model: one row per image of the window's list,
// in the same order, so that a row number is an index into that list. Rows show the path
// relative to the opened folder; the marks (annotated, verified, box count) are handed in
// from outside, since finding them means reading files. Why an image cannot be opened is
// read from the dataset followed, which keeps it by path.
//
// Meant for 100,000 rows: the paths are one shared list (nothing is copied per row) and a
// row's text is made only when a view asks for it.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        AbsolutePathRole = Qt::UserRole + 1,
        BoxCountRole,   // int, -1 for no count to show (no annotation, unreadable, not known yet)
        AnnotatedRole,  // bool
        VerifiedRole,   // bool
        UnreadableRole, // QString: why the image cannot be opened, or null
        MarksKnownRole, // bool: the annotation has been looked at
        SharedRole,     // QString: the other image (as shown) with the same annotation file, or null
    };

    explicit FileListModel(QObject* parent = nullptr);

    // Shows `images` (absolute paths) below `root`; every mark is unknown again.
    void set_images(const QString& root, const QStringList& images);
    void clear() { set_images(QString(), QStringList()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QString absolute_path(int row) const { return images_.value(row); }
    const QStringList& images() const { return images_; }
    // The path below the opened folder ("sub/a.jpg"); the absolute path for an image
    // outside it.
    QString relative_path(int row) const;
    // The row of an absolute path, or -1.
    int row_of(const QString& absolute_path) const { return images_.indexOf(absolute_path); }

    FileMarks marks(int row) const { return marks_.value(row); }
    // Marks of the rows first .. first + marks.size() - 1 (rows past the end are ignored).
    void set_marks(int first, const QVector<FileMarks>& marks);
    // Every row's marks become unknown (a new annotation folder or format is being read).
    void forget_marks();

    // Rows show the unreadable reasons `dataset` keeps (none without one); its rows are
    // this model's whenever both hold the same list.
    void follow(const Dataset* dataset);
    // Why the image of that row cannot be opened; null when it can.
    QString unreadable_reason(int row) const;

    // The rows whose annotation file another image would share, each with that image's
    // path as shown; replaces the earlier set.
    void set_shared_annotations(const QHash<int, QString>& shared);
    QString shared_with(int row) const { return shared_.value(row); }

    int annotated_count() const { return annotated_; }
    int verified_count() const { return verified_; }
    // Rows whose marks are not known yet.
    int unknown_count() const { return unknown_; }

signals:
    // The counts above changed.
    void counts_changed();

private:
    void count(const FileMarks& marks, int sign);

    QString root_prefix_; // the opened folder with a trailing slash, or empty
    QStringList images_;
    QVector<FileMarks> marks_;
    const Dataset* dataset_ = nullptr;
    QHash<int, QString> shared_;
    int annotated_ = 0;
    int verified_ = 0;
    int unknown_ = 0;
};
