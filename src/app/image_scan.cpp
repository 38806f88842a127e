/*
 * Collects the image files of a folder tree as one naturally sorted list of absolute paths.
 * scan_all_images turns the extensions Qt reports into byte strings and passes them with the
 * encoded root to walk, which appends matches to a shared vector as it recurses. Paths stay in the
 * file system's own bytes during the walk and become QStrings just before sorting.
 */
#include "app/image_scan.h"

#include "ui/utils.h"

#include <QDir>
#include <QFile>
#include <QImageReader>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

QStringList image_extensions()
{
    QStringList extensions;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        extensions.append(QLatin1Char('.') + QString::fromLatin1(format).toLower());
    return extensions;
}

namespace {

bool has_image_extension(const std::string& lower_name, const std::vector<std::string>& extensions)
{
    for (const std::string& ext : extensions) {
        // The length test must come first: the sizes are unsigned, so the subtraction would wrap
        // for a name shorter than the extension. For "a.jpg" and ".jpg" the comparison starts at
        // offset 1.
        if (lower_name.size() >= ext.size() && lower_name.compare(lower_name.size() - ext.size(), ext.size(), ext) == 0)
            return true;
    }
    return false;
}

// Walks with readdir rather than QDirIterator: a folder of 100,000 images must list in
// about the time `find` takes, and d_type spares a stat per entry.
void walk(const std::string& folder, const std::vector<std::string>& extensions, std::vector<std::string>& out)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return; // unreadable or vanished folder: skipped
    // Subfolders wait here until this folder is closed, so a deep tree does not hold one open
    // handle per level.
    std::vector<std::string> subfolders;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        std::string path = folder;
        if (path.empty() || path.back() != '/')
            path += '/';
        path += name;
        unsigned char type = entry->d_type;
        // Some file systems do not fill in d_type. lstat keeps a link visible as a link, so it
        // still reaches the link check below.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            subfolders.push_back(std::move(path));
            continue;
        }
        std::string lower = name;
        // Folds ASCII letters only, which leaves the bytes of multi-byte characters as they are.
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (!has_image_extension(lower, extensions))
            continue;
        if (type == DT_LNK) {
            // A link to a file counts as that file; a link to a folder is not followed.
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                continue;
        }
        out.push_back(std::move(path));
    }
    ::closedir(dir);
    for (const std::string& sub : subfolders)
        walk(sub, extensions, out);
}

} // namespace

QStringList scan_all_images(const QString& folder_path)
{
    if (folder_path.isEmpty())
        return {};
    std::vector<std::string> extensions;
    for (const QString& ext : image_extensions())
        extensions.push_back(ext.toStdString());
    const QString root = QDir(folder_path).absolutePath();
    std::vector<std::string> found;
    walk(QFile::encodeName(root).toStdString(), extensions, found);

    QStringList images;
    images.reserve(static_cast<int>(found.size()));
    for (const std::string& path : found)
        images.append(QFile::decodeName(QByteArray::fromStdString(path)));
    natural_sort(images, [](const QString& path) { return path.toLower(); });
    return images;
}
