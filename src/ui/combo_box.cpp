/*
 * Wraps a combo box in a plain widget, with one build step shared by both classes, and passes
 * index changes on to selection_changed.
 */
#include "ui/combo_box.h"

#include <QComboBox>
#include <QHBoxLayout>

namespace {

QComboBox* build_combo(QWidget* owner, const QStringList& items)
{
    auto* layout = new QHBoxLayout(owner);
    auto* combo = new QComboBox(owner);
    combo->addItems(items);
    layout->addWidget(combo);
    return combo;
}

} // namespace

ComboBox::ComboBox(QWidget* parent, const QStringList& items_) : QWidget(parent), items(items_)
{
    cb = build_combo(this, items);
    // Connected after filling, so the automatic selection of the first item is not reported.
    connect(cb, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ComboBox::selection_changed);
}

void ComboBox::update_items(const QStringList& items_)
{
    items = items_;
    // On a filled box, clear() reports index -1, and adding items then reports 0.
    cb->clear();
    cb->addItems(items);
}

DefaultLabelComboBox::DefaultLabelComboBox(QWidget* parent, const QStringList& items_) : QWidget(parent), items(items_)
{
    cb = build_combo(this, items);
    connect(cb, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DefaultLabelComboBox::selection_changed);
}
