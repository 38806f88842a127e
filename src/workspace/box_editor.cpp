/*
 * Turns edits into undo commands: a method checks the position, builds a changed ShapeRecord or
 * takes the new points, and pushes the command on the document. Alongside, two label lists follow
 * the document's signals: new_classes_ holds labels that create made known, forgotten_classes_
 * those withdrawn once no box used them. Labels move between the two as boxes go and return, and a
 * document reset empties both.
 */
#include "workspace/box_editor.h"

#include "document/annotation_document.h"
#include "document/duplicate_boxes.h"
#include "workspace/label_colour.h"
#include "workspace/label_policy.h"

#include <QUndoStack>

#include <algorithm>
#include <functional>

BoxEditor::BoxEditor(AnnotationDocument* document, LabelPolicy* labels, QObject* parent)
    : QObject(parent), document_(document), labels_(labels)
{
    // Clearing the lists without touching labels_ is what makes the classes permanent: nothing is
    // left that could withdraw them.
    auto keep_all = [this] {
        new_classes_.clear();
        forgotten_classes_.clear();
    };
    connect(document_, &AnnotationDocument::reset, this, keep_all);
    // forgotten_classes_ survives a save, so a Redo after it can still bring back a withdrawn
    // class.
    connect(document_, &AnnotationDocument::modified_changed, this, [this](bool modified) {
        // Saved: a YOLO classes file may hold the class now, and its numbers never change.
        if (!modified)
            new_classes_.clear();
    });
    // Only a removal starts the forgetting. A box relabelled away from a new class leaves that
    // class known until a box is next removed.
    connect(document_, &AnnotationDocument::box_removed, this, &BoxEditor::forget_unused_new_classes);
    connect(document_, &AnnotationDocument::box_changed, this, &BoxEditor::recall_class_of);
    connect(document_, &AnnotationDocument::box_inserted, this, &BoxEditor::recall_class_of);
}

void BoxEditor::forget_unused_new_classes()
{
    // Newest first, as only the list's last class can go without renumbering the others.
    while (!new_classes_.isEmpty()) {
        const QString label = new_classes_.last();
        bool used = false;
        for (const ShapeRecord& box : document_->boxes())
            used = used || box.label == label;
        // With new classes cat, dog and only cat in use, dog goes and the loop stops at cat. With
        // only dog in use it stops at once, and cat stays known until dog can go.
        if (used || !labels_->remove_last_class(label))
            return;
        new_classes_.removeLast();
        forgotten_classes_.append(label);
    }
}

void BoxEditor::recall_class_of(int index)
{
    if (!has_box(index))
        return;
    const QString& label = document_->box(index).label;
    if (!forgotten_classes_.contains(label))
        return;
    // The label changes lists, so that a later removal can withdraw it again.
    forgotten_classes_.removeAll(label);
    labels_->add_class(label);
    new_classes_.append(label);
}

bool BoxEditor::has_box(int index) const
{
    return index >= 0 && index < document_->count();
}

std::optional<QString> BoxEditor::label_without_asking(bool use_default_label) const
{
    // A class key pressed just before is the freshest choice there is.
    if (const auto& chosen = labels_->chosen_class())
        return chosen;
    // With "Use default label" on but no usable default label, asking is the only way to
    // get a label at all.
    if (use_default_label) {
        if (auto label = labels_->usable_default_label())
            return label;
    }
    return labels_->single_class_label();
}

QString BoxEditor::label_to_offer() const
{
    return labels_->previous_label();
}

void BoxEditor::label_answered(const std::optional<QString>& answer)
{
    labels_->set_last_label(answer);
}

void BoxEditor::create(const QVector<QPointF>& points, const QString& label)
{
    labels_->set_previous_label(label);
    // Asked before add_class below, after which the label would count as known and never reach
    // new_classes_.
    const bool new_class = labels_->class_index(label) < 0;
    const QColor colour = generate_color_by_text(label);
    ShapeRecord box;
    box.label = label;
    box.points = points;
    box.line_color = colour;
    box.fill_color = colour;
    document_->push(new AddBoxesCommand(document_, box, AddBoxesCommand::Drawn));
    labels_->add_class(label);
    if (new_class)
        new_classes_.append(label);
}

// `apply` works on a copy, and the box itself is left to the pushed command, so the state to undo
// to is still in the document when the command is made.
void BoxEditor::edit(int index, EditBoxCommand::Change change, const std::function<void(ShapeRecord&)>& apply)
{
    if (!has_box(index))
        return;
    ShapeRecord after = document_->box(index);
    apply(after);
    document_->push(new EditBoxCommand(document_, index, after, change));
}

void BoxEditor::relabel(int index, const QString& label)
{
    if (!has_box(index) || document_->box(index).label == label)
        return;
    // Only the line colour follows the label; fill_color stays as it was, though create sets both
    // to the same colour.
    edit(index, EditBoxCommand::Relabel, [&label](ShapeRecord& box) {
        box.label = label;
        box.line_color = generate_color_by_text(label);
    });
}

bool BoxEditor::relabel_by_key(const QVector<int>& indexes, int key)
{
    const std::optional<QString> label = labels_->class_for_key(key);
    if (!label)
        return false;
    // Only real changes are collected, each position once, so the count in the command's name is
    // right and no empty macro is made. With box 5 already of the class, {2, 2, 5} gives {2}: a
    // plain relabel without a macro.
    QVector<int> changing;
    for (int index : indexes) {
        if (has_box(index) && document_->box(index).label != *label && !changing.contains(index))
            changing.append(index);
    }
    if (changing.size() == 1) {
        relabel(changing.first(), *label);
    } else if (changing.size() > 1) {
        // One Undo takes back the whole key press.
        QUndoStack* stack = document_->undo_stack();
        // The label is filled in last, so that a '%1' typed in it is not taken for a place marker.
        stack->beginMacro(QStringLiteral("Relabel %1 Boxes '%2'").arg(changing.size()).arg(*label));
        for (int index : changing)
            relabel(index, *label);
        stack->endMacro();
    }
    // True even when no box changed, as the key did name a class.
    return true;
}

void BoxEditor::set_difficult(int index, bool difficult)
{
    edit(index, EditBoxCommand::Difficult, [difficult](ShapeRecord& box) { box.difficult = difficult; });
}

void BoxEditor::recolour_line(int index, const QColor& colour)
{
    edit(index, EditBoxCommand::LineColour, [&colour](ShapeRecord& box) { box.line_color = colour; });
}

void BoxEditor::recolour_fill(int index, const QColor& colour)
{
    edit(index, EditBoxCommand::FillColour, [&colour](ShapeRecord& box) { box.fill_color = colour; });
}

void BoxEditor::remove(int index)
{
    if (has_box(index))
        document_->push(new RemoveBoxesCommand(document_, index));
}

void BoxEditor::add_copy(int index, const QVector<QPointF>& points, AddBoxesCommand::Origin origin)
{
    if (!has_box(index))
        return;
    // Everything but the corners carries over from the source box, its label and colours included.
    ShapeRecord copy = document_->box(index);
    copy.points = points;
    document_->push(new AddBoxesCommand(document_, copy, origin));
}

void BoxEditor::duplicate(int index, const QVector<QPointF>& points)
{
    add_copy(index, points, AddBoxesCommand::Duplicated);
}

void BoxEditor::drop_copy(int index, const QVector<QPointF>& points)
{
    add_copy(index, points, AddBoxesCommand::DroppedCopy);
}

void BoxEditor::move(int index, const QVector<QPointF>& points)
{
    if (has_box(index))
        document_->push(new SetPointsCommand(document_, index, points, SetPointsCommand::Move));
}

void BoxEditor::resize(int index, const QVector<QPointF>& points)
{
    if (has_box(index))
        document_->push(new SetPointsCommand(document_, index, points, SetPointsCommand::Resize));
}

void BoxEditor::nudge(int index, const QVector<QPointF>& points)
{
    if (has_box(index))
        document_->push(new SetPointsCommand(document_, index, points, SetPointsCommand::Nudge));
}

void BoxEditor::copy_previous(const QList<ShapeRecord>& boxes, bool verified)
{
    // Unlike propose, an empty list still makes a command, since `verified` goes with it.
    document_->push(new ReplaceBoxesCommand(document_, boxes, verified));
}

void BoxEditor::propose(const QList<ShapeRecord>& boxes, const QString& text)
{
    if (!boxes.isEmpty())
        document_->push(new AddBoxesCommand(document_, boxes, text));
}

void BoxEditor::merge_server_boxes(const QList<ShapeRecord>& boxes)
{
    if (boxes.isEmpty())
        document_->merge_accepted();
    else
        propose(boxes, QStringLiteral("Merge Server Boxes"));
}

QVector<int> BoxEditor::find_duplicate_boxes() const
{
    return near_duplicate_indexes(document_->boxes(), duplicate_threshold(document_->image_size()));
}

void BoxEditor::fix_duplicate_boxes(const QVector<int>& found)
{
    // Strictly ascending positions let the first and last stand for the whole range check.
    // greater_equal finds a neighbour that is equal or smaller, so {1, 3, 3} and {3, 1} are
    // refused, while {1, 3} passes with four boxes or more.
    const bool fits = !found.isEmpty() && found.first() >= 0 && found.last() < document_->count() &&
                      std::adjacent_find(found.cbegin(), found.cend(), std::greater_equal<int>()) == found.cend();
    if (fits)
        document_->push(RemoveBoxesCommand::fix_duplicates(document_, found));
}
