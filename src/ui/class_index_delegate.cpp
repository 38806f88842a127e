#include "ui/class_index_delegate.h"

#include "workspace/label_policy.h"

ClassIndexDelegate::ClassIndexDelegate(const LabelPolicy* labels, QObject* parent)
    : QStyledItemDelegate(parent), labels_(labels)
{
}

QString ClassIndexDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    const QString text = value.toString();
    const int index = labels_ ? labels_->class_index(text) : -1;
    if (index < 0)
        return QStyledItemDelegate::displayText(value, locale);
    return QStringLiteral("%1: %2").arg(index).arg(text);
}
