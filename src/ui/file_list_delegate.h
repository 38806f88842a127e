#pragma once

#include <QStyledItemDelegate>

// Paints a row of the file list: a round mark for the image's state at the left (hollow:
// no annotation file; blue: annotated; green with a tick: verified; red with "!": the
// image cannot be opened; nothing yet while the marks are being read), the path, and the
// box count at the right edge. The path gives way to the count, never the other way.
class FileListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
