#pragma once

#include <QStyledItemDelegate>

class LabelPolicy;

// Draws a label-list row as "<number>: <label>", the number being the one the label policy
// gives the label's class; only the drawing changes, the item keeps its plain text.
class ClassIndexDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ClassIndexDelegate(const LabelPolicy* labels, QObject* parent = nullptr);
    QString displayText(const QVariant& value, const QLocale& locale) const override;

private:
    const LabelPolicy* labels_;
};
