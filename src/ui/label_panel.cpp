#include "ui/label_panel.h"

#include "document/annotation_document.h"
#include "document/box_selection.h"
#include "ui/class_index_delegate.h"
#include "workspace/label_policy.h"
#include "ui/combo_box.h"
#include "ui/label_list_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

LabelPanel::LabelPanel(AnnotationDocument* document, BoxSelection* selection, const LabelPolicy* labels,
                       const Texts& texts, QWidget* parent)
    : QWidget(parent), document_(document), selection_(selection)
{
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);

    edit_button_ = new QToolButton;
    edit_button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(edit_button_);

    difficult_ = new QCheckBox(texts.difficult);
    layout->addWidget(difficult_);

    use_default_label_ = new QCheckBox(texts.use_default_label);
    default_label_combo_ = new DefaultLabelComboBox(this, labels->classes());
    auto* default_label_row = new QHBoxLayout;
    default_label_row->addWidget(use_default_label_);
    default_label_row->addWidget(default_label_combo_);
    layout->addLayout(default_label_row);

    filter_ = new ComboBox(this, QStringList());
    layout->addWidget(filter_);

    list_ = new QListWidget;
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setItemDelegate(new ClassIndexDelegate(labels, list_));
    // A class typed for the first time can change the number a row shows.
    connect(labels, &LabelPolicy::classes_changed, list_->viewport(), [this] { list_->viewport()->update(); });
    layout->addWidget(list_);
    setLayout(layout);

    // The rows follow the document after the selection (connected earlier) has: a row
    // taken out moves the list's selection, which then finds the selection's positions
    // in step.
    rows_ = new LabelListView(list_, document_, this);
    connect(rows_, &LabelListView::rows_changed, this, &LabelPanel::update_filter);
    connect(document_, &AnnotationDocument::box_removed, this, [this] { follow_list_selection(); });
    connect(document_, &AnnotationDocument::box_changed, this, &LabelPanel::box_changed);
    connect(selection_, &BoxSelection::changed, this, &LabelPanel::follow_selection);
    connect(selection_, &BoxSelection::visibility_changed, this, &LabelPanel::follow_visibility);

    connect(difficult_, &QCheckBox::stateChanged, this, [this] { difficult_clicked(); });
    connect(default_label_combo_, &DefaultLabelComboBox::selection_changed, this, &LabelPanel::default_label_chosen);
    connect(filter_, &ComboBox::selection_changed, this, &LabelPanel::apply_filter);
    connect(list_, &QListWidget::itemActivated, this, [this] { follow_list_selection(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { follow_list_selection(); });
    connect(list_, &QListWidget::itemDoubleClicked, this, &LabelPanel::edit_requested);
    connect(list_, &QListWidget::itemChanged, this, &LabelPanel::row_changed);
    update_filter();
}

QListWidgetItem* LabelPanel::current_item() const
{
    const QList<QListWidgetItem*> items = list_->selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

int LabelPanel::current_box() const
{
    const int row = rows_->row_of(current_item());
    return row >= 0 && row < document_->count() ? row : -1;
}

int LabelPanel::difficult_target() const
{
    const int index = current_box();
    return index >= 0 ? index : document_->count() - 1;
}

void LabelPanel::set_all_visible(bool visible)
{
    for (int i = 0; i < list_->count(); ++i)
        list_->item(i)->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
}

void LabelPanel::select_last_row()
{
    if (list_->count() == 0)
        return;
    QListWidgetItem* last = list_->item(list_->count() - 1);
    list_->setCurrentItem(last);
    last->setSelected(true);
}

void LabelPanel::follow_selection(int index)
{
    // Rows selected by program are added to the selection, not swapped in: the row
    // selected before goes first.
    list_->clearSelection();
    if (QListWidgetItem* row = index >= 0 ? list_->item(index) : nullptr)
        row->setSelected(true);
}

void LabelPanel::follow_list_selection()
{
    const int index = current_box();
    if (index < 0 || !selection_->selectable() || rows_->removing_row())
        return;
    selection_->select(index);
    difficult_->setChecked(document_->box(index).difficult);
}

void LabelPanel::difficult_clicked()
{
    if (!selection_->selectable())
        return;
    const int index = difficult_target();
    if (index < 0)
        return;
    const bool difficult = difficult_->isChecked();
    if (difficult != document_->box(index).difficult)
        emit difficult_changed(index, difficult);
    else
        selection_->set_visible(index, list_->item(index)->checkState() == Qt::Checked);
}

void LabelPanel::row_changed(QListWidgetItem* item)
{
    // Rows are written by the list view with this signal held back: a change seen here is
    // the user's click on a check box.
    const int index = rows_->row_of(item);
    if (index >= 0)
        selection_->set_visible(index, item->checkState() == Qt::Checked);
}

void LabelPanel::follow_visibility(int index, bool visible)
{
    if (QListWidgetItem* row = list_->item(index))
        row->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
}

void LabelPanel::box_changed(int index)
{
    // An undone or redone "difficult" shows in the check box of the box it concerns.
    if (index != difficult_target())
        return;
    const QSignalBlocker hold(difficult_);
    difficult_->setChecked(document_->box(index).difficult);
}

void LabelPanel::update_filter()
{
    QStringList labels;
    for (int i = 0; i < list_->count(); ++i)
        labels.append(list_->item(i)->text());
    labels.append(QString());
    labels.removeDuplicates();
    std::sort(labels.begin(), labels.end());
    if (labels == filter_->items && filter_->cb->count() == labels.size())
        return;
    // New items keep the filter the user chose, and with it the rows' check boxes; only a
    // filter whose label is gone falls back to all boxes.
    const QString chosen = filter_->cb->currentText();
    {
        const QSignalBlocker hold(filter_->cb);
        filter_->update_items(labels);
        filter_->cb->setCurrentIndex(std::max(0, filter_->cb->findText(chosen)));
    }
    if (filter_->cb->currentText() != chosen)
        apply_filter(filter_->cb->currentIndex());
}

void LabelPanel::apply_filter(int index)
{
    if (index < 0 || index >= filter_->cb->count())
        return;
    const QString text = filter_->cb->itemText(index);
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        item->setCheckState(text.isEmpty() || item->text() == text ? Qt::Checked : Qt::Unchecked);
    }
}
