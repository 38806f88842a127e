/*
 * Keeps a list widget in step with the document's boxes, so that a row number can be used directly
 * as a box number. A reset rebuilds all rows; the other box signals touch just the row at their
 * index. Those single-row changes are announced through report_rows_changed, which only sets a
 * flag during a batch, and finish_batch turns the flag into one signal.
 */
#include "ui/label_list_view.h"

#include "document/annotation_document.h"
#include "ui/hashable_list_item.h"
#include "ui/utils.h"

#include <QListWidget>
#include <QSignalBlocker>
#include <utility>

namespace {

QListWidgetItem* new_row(const QString& label)
{
    auto* item = new HashableQListWidgetItem(label);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
    item->setBackground(generate_color_by_text(label));
    return item;
}

} // namespace

LabelListView::LabelListView(QListWidget* list, AnnotationDocument* document, QObject* parent)
    : QObject(parent), list_(list), document_(document)
{
    connect(document_, &AnnotationDocument::reset, this, &LabelListView::show_all);
    connect(document_, &AnnotationDocument::box_inserted, this, &LabelListView::insert_row);
    connect(document_, &AnnotationDocument::box_removed, this, &LabelListView::remove_row);
    connect(document_, &AnnotationDocument::box_changed, this, &LabelListView::update_row);
    connect(document_, &AnnotationDocument::batch_finished, this, &LabelListView::finish_batch);
    // The document may already hold boxes, for which no signal will come.
    show_all();
}

int LabelListView::row_of(const QListWidgetItem* item) const
{
    return item ? list_->row(item) : -1;
}

void LabelListView::show_all()
{
    list_->clear();
    for (const ShapeRecord& box : document_->boxes())
        list_->addItem(new_row(box.label));
    emit rows_changed();
}

void LabelListView::insert_row(int index)
{
    list_->insertItem(index, new_row(document_->box(index).label));
    report_rows_changed();
}

void LabelListView::remove_row(int index)
{
    // Removing the selected row moves the selection to a neighbour, as a list does.
    removing_ = true;
    // takeItem gives up ownership, so the row is deleted here.
    delete list_->takeItem(index);
    removing_ = false;
    report_rows_changed();
}

void LabelListView::update_row(int index)
{
    QListWidgetItem* item = list_->item(index);
    const QString& label = document_->box(index).label;
    // box_changed also arrives for changes that leave the label alone; those announce nothing.
    if (item->text() == label)
        return;
    {
        // This silences the list widget but not its model, so the row is still repainted.
        const QSignalBlocker hold(list_);
        item->setText(label);
        item->setBackground(generate_color_by_text(label));
    }
    report_rows_changed();
}

void LabelListView::report_rows_changed()
{
    if (document_->in_batch())
        rows_changed_pending_ = true;
    else
        emit rows_changed();
}

void LabelListView::finish_batch()
{
    // The flag is cleared before the signal goes out, and a batch that changed no row sends
    // nothing.
    if (std::exchange(rows_changed_pending_, false))
        emit rows_changed();
}
