#pragma once

#include <QSortFilterProxyModel>
#include <QString>

// Keeps the rows of a FileListModel whose relative path contains a piece of text, ignoring
// case. The order is the model's own (the window's image order); nothing is sorted.
class FileListFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FileListFilter(QObject* parent = nullptr);

    void set_text(const QString& text);
    const QString& text() const { return text_; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    QString text_;
};
