#pragma once

#include "workspace/annotation_location.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class Settings;

// The images being worked through: the open folder, its image list, the image the user
// is on, the images that could not be opened (and why), the images that share an
// annotation file with another, and where the annotation files go (the annotation
// folder and the subfolder option). One record that navigation, the file list and saving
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
    // The images folder opened last, in this session or an earlier one (null: none): the
    // folder choosers start there.
    const QString& last_images_folder() const { return last_images_folder_; }
    void set_last_images_folder(const QString& folder) { last_images_folder_ = folder; }

    // The folder annotation files go to and are read from; null: beside each image.
    const QString& annotation_folder() const { return annotation_folder_; }
    void set_annotation_folder(const QString& folder) { annotation_folder_ = folder; }
    // The user declined to choose an annotation folder: annotations go beside each image
    // and nobody asks again.
    bool annotations_beside_images() const { return beside_images_; }
    void set_annotations_beside_images(bool beside) { beside_images_ = beside; }
    // Where an annotation goes is settled: in the annotation folder, or beside its image
    // by the user's choice. Otherwise the first save asks.
    bool annotation_place_known() const { return !annotation_folder_.isNull() || beside_images_; }
    // Annotation files keep the images' subfolders inside the annotation folder.
    bool keep_subfolders() const { return keep_subfolders_; }
    void set_keep_subfolders(bool keep) { keep_subfolders_ = keep; }
    // The place of annotation files these settings make, for the format of `suffix`.
    AnnotationLocation annotation_location(const QString& suffix) const
    {
        return AnnotationLocation(folder_, annotation_folder_, keep_subfolders_, suffix);
    }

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
    // "[3 / 120]": the current image's place in the list, for the title.
    QString counter_text() const;
    // An image's path as the file list shows it: below the open folder.
    QString shown_name(const QString& image_path) const;

    // The first row from `from` on (in steps of `step`, +1 or -1) whose image has no
    // annotation file of the format of `suffix` where it would be read from; -1 if none.
    int find_unannotated(int from, int step, const QString& suffix) const;

    // The row of the image the user was last on in this folder (an earlier session's
    // included); -1 when there is none or it is no longer listed.
    int resume_row(const Settings& settings) const;
    // `image` is on show: when it is the current row's image of this folder, it becomes
    // the folder's resume point.
    void remember_resume_point(Settings& settings, const QString& image) const;

    // Why `path` could not be opened; null when it could (or was not tried).
    QString unreadable_reason(const QString& path) const { return unreadable_.value(path); }
    bool any_unreadable() const { return !unreadable_.isEmpty(); }
    void note_unreadable(const QString& path, const QString& reason, int row_hint = -1);
    void note_readable(const QString& path, int row_hint = -1);

    // Finds the images of the list that share an annotation file at `location`.
    void find_clashes(const AnnotationLocation& location);
    // Finds them again at the location in force, when the list or the location changed
    // since the last search (a search is a pass over the whole list).
    void update_clashes();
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
    QString last_images_folder_;
    QString annotation_folder_;
    bool beside_images_ = false;
    bool keep_subfolders_ = false;
    QStringList images_;
    int current_ = 0;
    bool single_file_ = false;
    QHash<QString, QString> unreadable_; // image path -> why it could not be opened
    QHash<int, int> clash_rows_;
    QHash<QString, QString> shared_annotation_; // the same, by path
    AnnotationLocation clashes_found_for_;      // the location (without suffix) they were found for
    bool clashes_stale_ = true;                 // the list was replaced since
};
