#pragma once

#include <QStyledItemDelegate>

class LabelPolicy;

// Draws a label-list row as "<number>: <label>", the number being the one the label policy
// gives the label's class, with the class key that gives a box the class drawn at the row's
// right end; only the drawing changes, the item keeps its plain text.
class ClassIndexDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ClassIndexDelegate(const LabelPolicy* labels, QObject* parent = nullptr);
    QString displayText(const QVariant& value, const QLocale& locale) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The text drawn at the right end of a row of `label`: "key 1", or empty.
    QString key_text(const QString& label) const;

private:
    const LabelPolicy* labels_;
};
