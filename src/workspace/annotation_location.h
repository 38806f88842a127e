#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringRef>

// Where the annotation file of an image lies: the one rule that loading, saving, the
// file list's marks, the unannotated jump and the uploads all follow.
//
// - No annotation folder: beside the image, same name, the format's suffix.
// - An annotation folder: directly in it ("labels/img2.xml"), whatever subfolder of the
//   images folder the image is in; with `keep_subfolders`, in the same subfolder below it
//   ("labels/sub2/img2.xml"). An image outside the images folder goes directly in it.
//
// Paths are absolute with "/" separators, as the window's image list holds them. Holds
// no widgets and touches no files.
class AnnotationLocation {
public:
    AnnotationLocation() = default;
    // `annotation_dir` null: beside each image. `suffix` is the format's (".xml").
    AnnotationLocation(const QString& images_root, const QString& annotation_dir, bool keep_subfolders,
                       const QString& suffix);

    const QString& images_root() const { return images_root_; }
    const QString& annotation_dir() const { return annotation_dir_; }
    bool keep_subfolders() const { return keep_subfolders_; }
    const QString& suffix() const { return suffix_; }

    // The annotation file of `image_path` without its suffix ("/data/labels/sub2/img2"):
    // loading looks there for each format's file.
    QString stem_path(const QString& image_path) const;
    // The annotation file of `image_path` in this location's format.
    QString path(const QString& image_path) const { return stem_path(image_path) + suffix_; }
    // The folder of that file below the annotation folder ("sub2"; empty when it lies in
    // the annotation folder itself, or when there is none).
    QString subfolder(const QString& image_path) const;

    // The annotation files of many images at once, in their order.
    QStringList paths(const QStringList& images) const;

    // Visits images[from], images[from + step], ... while the index stays in [0, end):
    // `visit(index, folder, stem)` gets the folder that holds the image's annotation file
    // and the file's name without suffix, both without copies of the whole path (the
    // folder is the same string for as long as it does not change). Stops at the first
    // visit that returns true and gives its index; -1 when none did.
    template <typename Visit> int walk(const QStringList& images, int from, int step, int end, Visit visit) const;

    // Images of `images` whose annotation files would be one and the same file: for each
    // such index, the index of another image that shares its file (the first of them in
    // the list, or the second for the first one). Two images differing only in extension
    // ("a.jpg", "a.png") share one in every mode; images in different subfolders share
    // one in the annotation folder unless subfolders are kept.
    QHash<int, int> clashes(const QStringList& images) const;

    bool operator==(const AnnotationLocation& other) const
    {
        return images_root_ == other.images_root_ && annotation_dir_ == other.annotation_dir_ &&
               annotation_dir_.isNull() == other.annotation_dir_.isNull() &&
               keep_subfolders_ == other.keep_subfolders_ && suffix_ == other.suffix_;
    }
    bool operator!=(const AnnotationLocation& other) const { return !(*this == other); }

private:
    // The folder holding the annotation of an image whose own folder is `image_folder`.
    QString folder_for(const QStringRef& image_folder) const;
    // The image's name without its last extension ("a.b.jpg" -> "a.b"; ".jpg" and "a"
    // stay whole).
    static QStringRef stem_of(const QString& image_path, int slash);

    QString images_root_;    // without a trailing "/"
    QString annotation_dir_; // null: beside each image
    bool keep_subfolders_ = false;
    QString suffix_;
};

template <typename Visit>
int AnnotationLocation::walk(const QStringList& images, int from, int step, int end, Visit visit) const
{
    // The annotation folder changes only where the image folder does; images of one folder
    // are next to each other in the list, so it is worked out once per folder.
    const bool fixed = !annotation_dir_.isNull() && !keep_subfolders_;
    QString folder = fixed ? annotation_dir_ : QString();
    QStringRef folder_of_images;
    bool known = fixed;
    for (int i = from; i >= 0 && i < end && i < images.size(); i += step) {
        const QString& image = images.at(i);
        const int slash = image.lastIndexOf(QLatin1Char('/'));
        if (!fixed) {
            const QStringRef own = image.leftRef(slash);
            if (!known || own != folder_of_images) {
                folder = folder_for(own);
                folder_of_images = own;
                known = true;
            }
        }
        if (visit(i, static_cast<const QString&>(folder), stem_of(image, slash)))
            return i;
    }
    return -1;
}
