/*
 * Holds one image's boxes and verified mark and tells views about each change. Every mutator
 * changes the data first and then signals, so a slot reads the new state. The modified state
 * combines the undo stack's clean state with a separate flag, and both routes meet in
 * set_changed_outside_history.
 */
#include "document/annotation_document.h"

AnnotationDocument::AnnotationDocument(QObject* parent) : QObject(parent)
{
    // Undoing or redoing across the saved point changes the modified state without touching the
    // flag, so the flag is set to itself just to compare again.
    connect(&stack_, &QUndoStack::cleanChanged, this,
            [this] { set_changed_outside_history(changed_outside_history_); });
}

void AnnotationDocument::open(const QString& image_path, const QSize& image_size)
{
    image_path_ = image_path;
    image_size_ = image_size;
    boxes_.clear();
    verified_ = false;
    restart_history();
    emit reset();
}

void AnnotationDocument::close()
{
    open(QString(), QSize());
}

void AnnotationDocument::load(const QList<ShapeRecord>& boxes, bool verified)
{
    boxes_ = boxes;
    verified_ = verified;
    restart_history();
    emit reset();
}

void AnnotationDocument::restart_history()
{
    // Commands of the previous boxes refer to them by position: none may survive.
    stack_.clear();
    stack_.setClean();
    set_changed_outside_history(false);
}

void AnnotationDocument::mark_changed()
{
    set_changed_outside_history(true);
}

void AnnotationDocument::mark_saved()
{
    stack_.setClean();
    // The flag is cleared after setClean, so modified_changed(false) goes out only once both
    // reasons are gone.
    set_changed_outside_history(false);
}

void AnnotationDocument::set_changed_outside_history(bool changed)
{
    changed_outside_history_ = changed;
    const bool modified = is_modified();
    // Signals only on a real change: a second edit after the first sends nothing.
    if (modified != modified_) {
        modified_ = modified;
        emit modified_changed(modified);
    }
}

void AnnotationDocument::insert_box(int index, const ShapeRecord& box)
{
    boxes_.insert(index, box);
    emit box_inserted(index);
}

ShapeRecord AnnotationDocument::take_box(int index)
{
    ShapeRecord box = boxes_.takeAt(index);
    emit box_removed(index);
    return box;
}

void AnnotationDocument::set_box(int index, const ShapeRecord& box)
{
    boxes_[index] = box;
    emit box_changed(index);
}

void AnnotationDocument::set_points(int index, const QVector<QPointF>& points)
{
    boxes_[index].points = points;
    emit box_changed(index);
}

void AnnotationDocument::end_batch()
{
    if (--batch_depth_ == 0)
        emit batch_finished();
}

void AnnotationDocument::set_verified(bool verified)
{
    // Setting the same mark again sends no signal.
    if (verified == verified_)
        return;
    verified_ = verified;
    emit verified_changed(verified);
}
