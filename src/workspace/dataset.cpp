#include "workspace/dataset.h"

#include "workspace/annotation_location.h"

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
