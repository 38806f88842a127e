#include "ui/class_index_delegate.h"

ClassIndexDelegate::ClassIndexDelegate(std::function<QStringList()> label_hist, QObject* parent)
    : QStyledItemDelegate(parent), label_hist_(std::move(label_hist))
{
}

QString ClassIndexDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    const QString text = value.toString();
    const int index = label_hist_ ? label_hist_().indexOf(text) : -1;
    if (index < 0)
        return QStyledItemDelegate::displayText(value, locale);
    return QStringLiteral("%1: %2").arg(index).arg(text);
}
