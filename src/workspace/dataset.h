#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class AnnotationLocation;

// The images being worked through: the open folder, its image list, the image the user
// is on, the images that could not be opened (and why), and the images that share an
// annotation file with another. One record that navigation, the file list and saving
// all read, so none of them keeps a copy that could drift from the others.
//
// Rows are indices into images(). Lookups by path take a row hint first: the caller
// usually knows the row, and a search is a long walk in a folder of 100,000 images.
class Dataset : public QObject {
    Q_OBJECT
public:
    explicit Dataset(QObject* parent = nullptr);

    // Null: no folder open.
    const QString& folder() const { return folder_; }
    void set_folder(const QString& folder) { folder_ = folder; }

    const QStringList& images() const { return images_; }
    // The images counted in the title: the list, or the one image opened on its own.
    int count() const { return single_file_ ? 1 : int(images_.size()); }
    // An image opened on its own (not by moving through the list).
    bool single_file() const { return single_file_; }
    // Replaces the list: leaves single-file mode, forgets the reasons and the shared
    // annotation files (their rows belonged to the old list).
    void set_images(const QStringList& images);
    // An image opened on its own: the list stays until that image turns out not to be in
    // it, but the title counts just the one.
    void open_single();
    // The list is dropped: an image outside it was opened, which then stands alone.
    void drop_images();

    // The row of the image the user is on (0 before any).
    int current() const { return current_; }
    void set_current(int row);
    // The row of `path`: `hint` when it holds that image, else a search; -1 if not listed.
    int row_of(const QString& path, int hint = -1) const;

    // Why `path` could not be opened; null when it could (or was not tried).
    QString unreadable_reason(const QString& path) const { return unreadable_.value(path); }
    bool any_unreadable() const { return !unreadable_.isEmpty(); }
    void note_unreadable(const QString& path, const QString& reason, int row_hint = -1);
    void note_readable(const QString& path, int row_hint = -1);

    // Finds the images of the list that share an annotation file at `location`.
    void find_clashes(const AnnotationLocation& location);
    // Row -> the row of another image with the same annotation file.
    const QHash<int, int>& clash_rows() const { return clash_rows_; }
    // The other image that shares `path`'s annotation file; null when none does.
    QString shares_annotation_with(const QString& path) const { return shared_annotation_.value(path); }

signals:
    void list_replaced();
    void current_changed(int row);
    // The row's unreadable reason changed (null: readable again).
    void reason_changed(int row, const QString& reason);
    // Rows that share annotation files were found again.
    void clashes_changed();

private:
    QString folder_;
    QStringList images_;
    int current_ = 0;
    bool single_file_ = false;
    QHash<QString, QString> unreadable_; // image path -> why it could not be opened
    QHash<int, int> clash_rows_;
    QHash<QString, QString> shared_annotation_; // the same, by path
};
