/*
 * Keeps one selected position and a shown flag for each box in step with the document by following
 * its signals. Only select and set_visible emit; changes that come from the document are silent.
 */
#include "document/box_selection.h"

#include "document/annotation_document.h"

BoxSelection::BoxSelection(QObject* parent) : QObject(parent)
{
}

void BoxSelection::set_document(AnnotationDocument* document)
{
    // A former document must stop reporting here, or its edits would shift positions that belong
    // to the new one.
    if (document_)
        disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    if (document_) {
        connect(document_, &AnnotationDocument::reset, this, &BoxSelection::restart);
        connect(document_, &AnnotationDocument::box_inserted, this, &BoxSelection::inserted);
        connect(document_, &AnnotationDocument::box_removed, this, &BoxSelection::removed);
    }
    restart();
}

void BoxSelection::select(int index)
{
    if (index == index_)
        return;
    index_ = index;
    emit changed(index);
}

void BoxSelection::set_visible(int index, bool visible)
{
    if (index < 0 || index >= visible_.size() || visible_.at(index) == visible)
        return;
    visible_[index] = visible;
    emit visibility_changed(index, visible);
}

void BoxSelection::restart()
{
    index_ = -1;
    visible_.fill(true, document_ ? document_->count() : 0);
}

void BoxSelection::inserted(int index)
{
    visible_.insert(index, true);
    // An insert at the selected position shifts it too: selected 2, insert at 2, selected 3, still
    // the same box.
    if (index_ >= index)
        ++index_;
}

void BoxSelection::removed(int index)
{
    visible_.remove(index);
    if (index_ == index)
        index_ = -1;
    else if (index_ > index)
        --index_;
}
