/*
 * Draws each label row with its class number in front and its class key at the right edge, both
 * looked up in the label policy at paint time; without a policy, rows look plain.
 */
#include "ui/class_index_delegate.h"

#include "workspace/label_policy.h"

#include <QPainter>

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
    // The label goes in last, so a "%1" inside it is not taken for a placeholder.
    return QStringLiteral("%1: %2").arg(index).arg(text);
}

QString ClassIndexDelegate::key_text(const QString& label) const
{
    const int key = labels_ ? labels_->key_for_class(label) : -1;
    return key < 0 ? QString() : QStringLiteral("key %1").arg(key);
}

void ClassIndexDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    // The item's own data is still the plain label, since displayText() changes only what is
    // drawn.
    const QString key = key_text(index.data(Qt::DisplayRole).toString());
    if (key.isEmpty())
        return;
    // The view's painter goes on to other rows, so the pen set here must not stay.
    painter->save();
    painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                               : QPalette::PlaceholderText));
    painter->drawText(option.rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, key);
    painter->restore();
}
