// The canvas as a view of the annotation document: one shape per box, in the document's
// order, following its signals. The shapes carry what only the view has (selection,
// hover, visibility, the label painted or not); the document has the boxes.
#include "canvas/canvas.h"

#include "document/annotation_document.h"
#include "document/box_selection.h"

#include <utility>

void Canvas::set_document(AnnotationDocument* document)
{
    if (document_)
        disconnect(document_, nullptr, this, nullptr);
    document_ = document;
    // Before the canvas: the selection's positions follow a change first.
    selection_->set_document(document);
    if (!document_)
        return;
    connect(document_, &AnnotationDocument::reset, this, &Canvas::show_all_boxes);
    connect(document_, &AnnotationDocument::box_inserted, this, &Canvas::show_inserted_box);
    connect(document_, &AnnotationDocument::box_removed, this, &Canvas::show_removed_box);
    connect(document_, &AnnotationDocument::box_changed, this, &Canvas::show_changed_box);
    connect(document_, &AnnotationDocument::verified_changed, this, [this] { update(); });
    show_all_boxes();
}

void Canvas::set_paint_labels(bool value)
{
    paint_labels_ = value;
    for (const ShapePtr& shape : qAsConst(shapes_))
        shape->paint_label = value;
    update();
}

ShapePtr Canvas::shape_for_box(const ShapeRecord& box) const
{
    ShapePtr shape = Shape::create(box.label);
    shape->points = box.points;
    shape->difficult = box.difficult;
    shape->line_color = box.line_color;
    shape->fill_color = box.fill_color;
    shape->paint_label = paint_labels_;
    shape->close();
    return shape;
}

void Canvas::show_all_boxes()
{
    // The selection has started again already, without a signal.
    unmark_selected();
    un_highlight();
    selected_shape_copy_.reset();
    shapes_.clear();
    if (document_) {
        for (const ShapeRecord& box : document_->boxes())
            shapes_.append(shape_for_box(box));
    }
    update();
}

void Canvas::show_inserted_box(int index)
{
    const ShapePtr shape = shape_for_box(document_->box(index));
    shapes_.insert(index, shape);
    update_shapes({shape});
}

void Canvas::show_removed_box(int index)
{
    const ShapePtr shape = shapes_.takeAt(index);
    update_shapes({shape});
    un_highlight(shape);
    if (selected_shape_ == shape) {
        // Left without a signal: the label list removes the box's row next and moves
        // the selection as a list does, which then selects here too.
        shape->selected = false;
        selected_shape_.reset();
        selected_shape_copy_.reset();
        set_hiding(false);
    }
}

void Canvas::show_changed_box(int index)
{
    const ShapePtr& shape = shapes_.at(index);
    const ShapeRecord& box = document_->box(index);
    update_shapes({shape}); // the old place and label
    shape->label = box.label;
    shape->points = box.points;
    shape->difficult = box.difficult;
    shape->line_color = box.line_color;
    shape->fill_color = box.fill_color;
    update_shapes({shape});
}

bool Canvas::verified() const
{
    return document_ && document_->verified();
}

int Canvas::selected_index() const
{
    return selected_shape_ ? shapes_.indexOf(selected_shape_) : -1;
}

void Canvas::report_drag()
{
    const ShapePtr shape = std::exchange(dragged_shape_, nullptr);
    if (!shape || !document_)
        return;
    const int index = shapes_.indexOf(shape);
    if (index < 0 || shape->points == document_->box(index).points)
        return;
    if (std::exchange(dragged_vertex_, false))
        emit box_resized(index, shape->points);
    else
        emit box_moved(index, shape->points);
    // Nobody took the drag into the document: the view must not keep a box it lacks.
    if (index < shapes_.size() && shapes_.at(index) == shape && shape->points != document_->box(index).points)
        show_changed_box(index);
}
