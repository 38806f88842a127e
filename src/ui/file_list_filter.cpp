#include "ui/file_list_filter.h"

#include "ui/file_list_model.h"

FileListFilter::FileListFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    // A row's path never changes while it is listed (a new folder resets the model), so
    // the frequent mark updates need no new filtering.
    setDynamicSortFilter(false);
}

void FileListFilter::set_text(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    invalidateFilter();
}

bool FileListFilter::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    if (text_.isEmpty() || source_parent.isValid())
        return true;
    const auto* files = qobject_cast<const FileListModel*>(sourceModel());
    const QString path = files ? files->relative_path(source_row)
                               : sourceModel()->index(source_row, 0).data().toString();
    return path.contains(text_, Qt::CaseInsensitive);
}
