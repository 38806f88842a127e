/*
 * Turns image paths into annotation paths by string work alone. Each path is cut at its last "/":
 * folder_for() maps the folder part and stem_of() trims the name. stem_path() does this for one
 * image, while paths() and clashes() go through walk(), which maps a folder again only when it
 * changes. The constructor brings both folders into the form that the prefix tests rely on.
 */
#include "workspace/annotation_location.h"

#include <QPair>

AnnotationLocation::AnnotationLocation(const QString& images_root, const QString& annotation_dir, bool keep_subfolders,
                                       const QString& suffix)
    : images_root_(images_root), annotation_dir_(annotation_dir), keep_subfolders_(keep_subfolders), suffix_(suffix)
{
    // folder_for(), subfolder() and walk() test for null, not for empty, so an empty folder is
    // made null here to mean "beside the image".
    if (annotation_dir_.isEmpty())
        annotation_dir_ = QString();
    // "/data/img//" becomes "/data/img"; a lone "/" stays, as it is the root folder.
    while (images_root_.size() > 1 && images_root_.endsWith(QLatin1Char('/')))
        images_root_.chop(1);
    while (annotation_dir_.size() > 1 && annotation_dir_.endsWith(QLatin1Char('/')))
        annotation_dir_.chop(1);
}

QStringRef AnnotationLocation::stem_of(const QString& image_path, int slash)
{
    const QStringRef name = image_path.midRef(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString AnnotationLocation::folder_for(const QStringRef& image_folder) const
{
    if (annotation_dir_.isNull())
        return image_folder.toString();
    if (!keep_subfolders_ || images_root_.isEmpty())
        return annotation_dir_;
    // Below the images folder: the same subfolder below the annotation folder. The root
    // itself and anything outside it map onto the annotation folder.
    const int root = images_root_.size();
    // With the root "/data/img" (9 characters), "/data/img/sub" has "/" at index 9 and gives "sub"
    // from index 10. "/data/img2" also starts with the root but has "2" there, so it counts as
    // outside. The root "/" ends in its own separator, hence the cut at 1.
    if (image_folder.size() > root && image_folder.startsWith(images_root_) &&
        (image_folder.at(root) == QLatin1Char('/') || images_root_ == QLatin1String("/")))
        return annotation_dir_ + QLatin1Char('/') + image_folder.mid(images_root_ == QLatin1String("/") ? 1 : root + 1);
    return annotation_dir_;
}

QString AnnotationLocation::stem_path(const QString& image_path) const
{
    const int slash = image_path.lastIndexOf(QLatin1Char('/'));
    return folder_for(image_path.leftRef(slash)) + QLatin1Char('/') + stem_of(image_path, slash);
}

QString AnnotationLocation::subfolder(const QString& image_path) const
{
    if (annotation_dir_.isNull() || !keep_subfolders_)
        return QString(QLatin1String(""));
    const QString folder = folder_for(image_path.leftRef(image_path.lastIndexOf(QLatin1Char('/'))));
    // folder_for() gives the annotation folder itself or that folder, "/" and the rest:
    // "/labels/sub2" against "/labels" is cut at 8, giving "sub2".
    return folder.size() > annotation_dir_.size() ? folder.mid(annotation_dir_.size() + 1) : QString(QLatin1String(""));
}

QStringList AnnotationLocation::paths(const QStringList& images) const
{
    QStringList out;
    out.reserve(images.size());
    walk(images, 0, 1, images.size(), [&](int, const QString& folder, const QStringRef& stem) {
        QString path;
        path.reserve(folder.size() + 1 + stem.size() + suffix_.size());
        path += folder;
        path += QLatin1Char('/');
        path += stem;
        path += suffix_;
        out.append(path);
        return false;
    });
    return out;
}

QHash<int, int> AnnotationLocation::clashes(const QStringList& images) const
{
    // Keyed by (folder, name): the folder string is shared by every image of one folder and
    // the name points into the image's own path, so a list of 100,000 images is checked
    // without building 100,000 paths.
    QHash<QPair<QString, QStringRef>, int> first_with;
    first_with.reserve(images.size());
    QHash<int, int> clashing;
    walk(images, 0, 1, images.size(), [&](int index, const QString& folder, const QStringRef& stem) {
        const auto it = first_with.constFind(qMakePair(folder, stem));
        if (it == first_with.constEnd()) {
            first_with.insert(qMakePair(folder, stem), index);
            return false;
        }
        const int first = it.value();
        clashing.insert(index, first);
        // The first image keeps the first partner found: when images 0, 3 and 5 share a file, the
        // result is 3 -> 0, 5 -> 0 and 0 -> 3.
        if (!clashing.contains(first))
            clashing.insert(first, index);
        return false;
    });
    return clashing;
}
