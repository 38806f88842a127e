#pragma once

#include <QStyledItemDelegate>
#include <functional>

// Draws a label-list row as "<index>: <label>", the index being the label's first
// position in the label history; only the drawing changes, the item keeps its plain text.
class ClassIndexDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ClassIndexDelegate(std::function<QStringList()> label_hist, QObject* parent = nullptr);
    QString displayText(const QVariant& value, const QLocale& locale) const override;

private:
    std::function<QStringList()> label_hist_;
};
