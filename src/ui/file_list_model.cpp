/*
 * Holds the image list with its per-row annotation marks and serves both to views through data().
 * set_images() resets everything; marks then arrive in blocks through set_marks(), which keeps the
 * three totals in step by way of count(). Shared annotation files are kept by row number, while
 * unreadable reasons are asked from the followed dataset each time. A change to any of these emits
 * dataChanged for the rows concerned, so views read them again.
 */
#include "ui/file_list_model.h"

#include "workspace/dataset.h"

#include <algorithm>

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent)
{
}

void FileListModel::set_images(const QString& root, const QStringList& images)
{
    beginResetModel();
    // The trailing slash stops a sibling from matching: with "/data/" as prefix, "/database/a.jpg"
    // is not taken as lying below "/data".
    root_prefix_ = root.isEmpty() || root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    images_ = images;
    // Default marks are not known, which is why the unknown total starts at the number of images.
    marks_ = QVector<FileMarks>(images.size());
    // The keys are row numbers of the old list and would point at other images now.
    shared_.clear();
    annotated_ = 0;
    verified_ = 0;
    unknown_ = images.size();
    endResetModel();
    emit counts_changed();
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : images_.size();
}

// The row must be valid, as at() does not accept one outside the list.
QString FileListModel::relative_path(int row) const
{
    const QString& path = images_.at(row);
    if (!root_prefix_.isEmpty() && path.startsWith(root_prefix_))
        return path.mid(root_prefix_.size());
    return path;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= images_.size())
        return QVariant();
    const int row = index.row();
    const FileMarks& mark = marks_.at(row);
    switch (role) {
    case Qt::DisplayRole:
        return relative_path(row);
    case AbsolutePathRole:
        return images_.at(row);
    case BoxCountRole:
        // An annotated file that cannot be read also yields -1, since its own count is -1.
        return mark.known && mark.annotated ? mark.boxes : -1;
    case AnnotatedRole:
        return mark.known && mark.annotated;
    case VerifiedRole:
        return mark.known && mark.verified;
    case MarksKnownRole:
        return mark.known;
    case UnreadableRole:
        return unreadable_reason(row);
    case SharedRole:
        return shared_.value(row);
    case Qt::ToolTipRole: {
        QStringList lines{images_.at(row)};
        const QString reason = unreadable_reason(row);
        if (!reason.isNull())
            lines << tr("Cannot be opened: %1").arg(reason);
        if (shared_.contains(row))
            lines << tr("Shares its annotation file with %1: not loaded or saved").arg(shared_.value(row));
        if (!mark.known)
            lines << tr("Annotation not checked yet");
        else if (!mark.annotated)
            lines << tr("No annotation file");
        else if (mark.boxes < 0)
            lines << tr("Annotation file cannot be read");
        else
            lines << (mark.boxes == 1 ? tr("Annotated, 1 box") : tr("Annotated, %1 boxes").arg(mark.boxes));
        if (mark.known && mark.verified)
            lines << tr("Verified");
        return lines.join(QLatin1Char('\n'));
    }
    default:
        return QVariant();
    }
}

// Adds a row's marks to the totals or takes them out, with sign +1 or -1. An unknown row counts as
// unknown alone, whatever its other fields hold.
void FileListModel::count(const FileMarks& marks, int sign)
{
    if (!marks.known) {
        unknown_ += sign;
        return;
    }
    if (marks.annotated)
        annotated_ += sign;
    if (marks.verified)
        verified_ += sign;
}

void FileListModel::set_marks(int first, const QVector<FileMarks>& marks)
{
    if (first < 0)
        return;
    // Cuts the block at the end of the list: 5 marks from row 98 of 100 give last = 99. An empty
    // block, or one starting past the end, makes last smaller than first.
    const int last = std::min(first + marks.size(), marks_.size()) - 1;
    if (last < first)
        return;
    bool changed = false;
    for (int row = first; row <= last; ++row) {
        const FileMarks& incoming = marks.at(row - first);
        FileMarks& held = marks_[row];
        if (held == incoming)
            continue;
        // The old marks leave the totals before the new ones enter: a row going from unknown to
        // annotated lowers unknown_ by 1 and raises annotated_ by 1.
        count(held, -1);
        held = incoming;
        count(held, +1);
        changed = true;
    }
    if (!changed)
        return;
    // One signal covers the whole block, including rows that stayed equal, instead of one per row.
    emit dataChanged(index(first), index(last));
    emit counts_changed();
}

// The totals are set directly, as every row ends up in the same unknown state.
void FileListModel::forget_marks()
{
    if (marks_.isEmpty())
        return;
    marks_.fill(FileMarks());
    annotated_ = 0;
    verified_ = 0;
    unknown_ = marks_.size();
    emit dataChanged(index(0), index(marks_.size() - 1));
    emit counts_changed();
}

void FileListModel::follow(const Dataset* dataset)
{
    // Drops the old connection first, so a former dataset no longer triggers repaints and
    // following the same one twice does not connect twice.
    if (dataset_)
        disconnect(dataset_, nullptr, this, nullptr);
    dataset_ = dataset;
    if (dataset_) {
        connect(dataset_, &Dataset::reason_changed, this, [this](int row, const QString&) {
            // The dataset may hold a list of another length, so its row is checked before an index
            // is made from it.
            if (row >= 0 && row < images_.size())
                emit dataChanged(index(row), index(row));
        });
    }
    // Any row's reason may differ under the new dataset, or vanish without one.
    if (!images_.isEmpty())
        emit dataChanged(index(0), index(images_.size() - 1));
}

QString FileListModel::unreadable_reason(int row) const
{
    // An empty record answers without hashing the path: the usual folder has no
    // unreadable image, and this is asked for every row painted.
    if (!dataset_ || !dataset_->any_unreadable() || row < 0 || row >= images_.size())
        return QString();
    return dataset_->unreadable_reason(images_.at(row));
}

void FileListModel::set_shared_annotations(const QHash<int, QString>& shared)
{
    if (shared == shared_)
        return;
    // One signal for the span of rows whose mark may change.
    int first = images_.size();
    int last = -1;
    // Widens first and last to take in the keys of a set. It runs on both the old and the new set,
    // because rows that lose their mark need repainting too: old {5} and new {2, 9} give rows 2 to
    // 9.
    const auto span = [&](const QHash<int, QString>& marks) {
        for (auto it = marks.constBegin(); it != marks.constEnd(); ++it) {
            first = std::min(first, it.key());
            last = std::max(last, it.key());
        }
    };
    span(shared_);
    span(shared);
    shared_ = shared;
    // Keys outside the list are cut off here; if none lies inside, first ends up above last and
    // nothing is emitted.
    first = std::max(first, 0);
    last = std::min(last, int(images_.size()) - 1);
    if (first <= last)
        emit dataChanged(index(first), index(last));
}
