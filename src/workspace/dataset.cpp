#include "workspace/dataset.h"

#include "workspace/resume_points.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Dataset::Dataset(QObject* parent) : QObject(parent)
{
}

void Dataset::set_images(const QStringList& images)
{
    images_ = images;
    single_file_ = false;
    unreadable_.clear();
    clash_rows_.clear();
    shared_annotation_.clear();
    clashes_stale_ = true;
    emit list_replaced();
}

void Dataset::open_single()
{
    single_file_ = true;
    set_current(0);
}

void Dataset::drop_images()
{
    images_.clear();
    clash_rows_.clear();
    shared_annotation_.clear();
    clashes_stale_ = true;
    single_file_ = true;
    emit list_replaced();
}

void Dataset::set_current(int row)
{
    if (row == current_)
        return;
    current_ = row;
    emit current_changed(row);
}

int Dataset::row_of(const QString& path, int hint) const
{
    if (hint >= 0 && hint < images_.size() && images_.at(hint) == path)
        return hint;
    return int(images_.indexOf(path));
}

QString Dataset::counter_text() const
{
    return QStringLiteral("[%1 / %2]").arg(current_ + 1).arg(count());
}

QString Dataset::shown_name(const QString& image_path) const
{
    const QString prefix = folder_ + QLatin1Char('/');
    return !folder_.isEmpty() && image_path.startsWith(prefix) ? image_path.mid(prefix.size()) : image_path;
}

namespace {

// `stem` + `extension` as a file name in `out`: plain ASCII copied directly (the common
// case, and the hot loop of the search), anything else through the file-name encoding.
void file_name_into(const QStringRef& stem, const QByteArray& extension, QByteArray& out)
{
    out.resize(stem.size());
    char* to = out.data();
    for (const QChar c : stem) {
        if (c.unicode() >= 0x80 || c.unicode() == 0) {
            out = QFile::encodeName(stem.toString());
            break;
        }
        *to++ = static_cast<char>(c.unicode());
    }
    out += extension;
}

} // namespace

int Dataset::find_unannotated(int from, int step, const QString& suffix) const
{
    // This walks tens of thousands of rows per key press: the same files as
    // AnnotationLocation::path names, but looked up by name inside an open folder (no path
    // to resolve from the root each time) and with no conversions of whole paths.
    const int limit = std::min(count(), int(images_.size()));
    const QByteArray extension = QFile::encodeName(suffix);
    QString open_folder;
    int folder_fd = -1;
    bool opened = false;
    QByteArray name;
    name.reserve(256);
    struct stat st;
    const int found = annotation_location(suffix).walk(
        images_, from, step, limit, [&](int, const QString& folder, const QStringRef& stem) {
            if (!opened || folder != open_folder) {
                if (folder_fd >= 0)
                    ::close(folder_fd);
                open_folder = folder;
                opened = true;
                folder_fd = ::open(QFile::encodeName(open_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            if (folder_fd < 0) // no such folder: nothing in it is annotated
                return true;
            file_name_into(stem, extension, name);
            return ::fstatat(folder_fd, name.constData(), &st, 0) != 0 || !S_ISREG(st.st_mode);
        });
    if (folder_fd >= 0)
        ::close(folder_fd);
    return found;
}

int Dataset::resume_row(const Settings& settings) const
{
    if (folder_.isEmpty())
        return -1;
    const QString image = ResumePoints(settings).image_for(folder_);
    return image.isEmpty() ? -1 : int(images_.indexOf(image));
}

void Dataset::remember_resume_point(Settings& settings, const QString& image) const
{
    // The current row is the one shown after any load from the folder list: no search needed.
    if (!folder_.isEmpty() && !image.isEmpty() && images_.value(current_) == image)
        ResumePoints(settings).remember(folder_, image);
}

void Dataset::note_unreadable(const QString& path, const QString& reason, int row_hint)
{
    unreadable_.insert(path, reason);
    const int row = row_of(path, row_hint);
    if (row >= 0)
        emit reason_changed(row, reason);
}

void Dataset::note_readable(const QString& path, int row_hint)
{
    if (!unreadable_.remove(path))
        return;
    const int row = row_of(path, row_hint);
    if (row >= 0)
        emit reason_changed(row, QString());
}

void Dataset::find_clashes(const AnnotationLocation& location)
{
    clash_rows_ = location.clashes(images_);
    shared_annotation_.clear();
    for (auto it = clash_rows_.constBegin(); it != clash_rows_.constEnd(); ++it)
        shared_annotation_.insert(images_.at(it.key()), images_.at(it.value()));
    emit clashes_changed();
}

void Dataset::update_clashes()
{
    // The suffix does not matter: two images share a file in every format or in none.
    const AnnotationLocation location = annotation_location(QString());
    if (!clashes_stale_ && location == clashes_found_for_)
        return;
    clashes_stale_ = false;
    clashes_found_for_ = location;
    find_clashes(location);
}
