/*
 * Implements the undoable edits of a document. Constructors record the old state where it is
 * needed and build the menu text, but change nothing; pushing a command onto the undo stack runs
 * its redo. Positions are valid only because undo and redo run in strict order, so each command
 * finds the list as it left it. Commands on many boxes work inside a Batch, which ends when the
 * scope does.
 */
#include "document/box_commands.h"

#include "document/annotation_document.h"

#include <utility>

namespace {

// "Move Box 'dog'".
QString text_on_box(const QString& verb, const QString& label)
{
    return QStringLiteral("%1 '%2'").arg(verb, label);
}

QString added_text(AddBoxesCommand::Origin origin, const QString& label)
{
    switch (origin) {
    case AddBoxesCommand::Drawn:
        return text_on_box(QStringLiteral("Create Box"), label);
    case AddBoxesCommand::Duplicated:
        return text_on_box(QStringLiteral("Duplicate Box"), label);
    case AddBoxesCommand::DroppedCopy:
        return text_on_box(QStringLiteral("Copy Box"), label);
    }
    // Reached only by a value outside the enum; the switch has no default.
    return QString();
}

QString gesture_text(SetPointsCommand::Gesture gesture, const QString& label)
{
    switch (gesture) {
    case SetPointsCommand::Move:
        return text_on_box(QStringLiteral("Move Box"), label);
    case SetPointsCommand::Resize:
        return text_on_box(QStringLiteral("Resize Box"), label);
    case SetPointsCommand::Nudge:
        return text_on_box(QStringLiteral("Nudge Box"), label);
    }
    return QString();
}

QString change_text(EditBoxCommand::Change change, const ShapeRecord& before, const ShapeRecord& after)
{
    switch (change) {
    case EditBoxCommand::Relabel:
        return QStringLiteral("Relabel Box '%1' to '%2'").arg(before.label, after.label);
    case EditBoxCommand::Difficult:
        return text_on_box(after.difficult ? QStringLiteral("Mark Difficult") : QStringLiteral("Unmark Difficult"),
                           after.label);
    case EditBoxCommand::LineColour:
        return text_on_box(QStringLiteral("Change Line Colour of"), after.label);
    case EditBoxCommand::FillColour:
        return text_on_box(QStringLiteral("Change Fill Colour of"), after.label);
    }
    return QString();
}

} // namespace

AddBoxesCommand::AddBoxesCommand(AnnotationDocument* document, const ShapeRecord& box, Origin origin)
    : AddBoxesCommand(document, QList<ShapeRecord>{box}, added_text(origin, box.label))
{
}

AddBoxesCommand::AddBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> boxes, const QString& text)
    : QUndoCommand(text), document_(document), boxes_(std::move(boxes))
{
}

void AddBoxesCommand::redo()
{
    const AnnotationDocument::Batch batch(document_);
    // New boxes go after the existing ones: with 3 boxes present, two more land at 3 and 4.
    first_ = document_->count();
    for (int i = 0; i < boxes_.size(); ++i)
        document_->insert_box(first_ + i, boxes_.at(i));
}

void AddBoxesCommand::undo()
{
    const AnnotationDocument::Batch batch(document_);
    // Last one first, so the lower positions do not shift: 4 is taken before 3.
    for (int i = boxes_.size() - 1; i >= 0; --i)
        document_->take_box(first_ + i);
}

// The label is read now, while the box is still in the document.
RemoveBoxesCommand::RemoveBoxesCommand(AnnotationDocument* document, int index)
    : RemoveBoxesCommand(document, {index}, text_on_box(QStringLiteral("Delete Box"), document->box(index).label))
{
}

RemoveBoxesCommand* RemoveBoxesCommand::fix_duplicates(AnnotationDocument* document, QVector<int> indexes)
{
    return new RemoveBoxesCommand(document, std::move(indexes), QStringLiteral("Fix Duplicate Boxes"));
}

RemoveBoxesCommand::RemoveBoxesCommand(AnnotationDocument* document, QVector<int> indexes, const QString& text)
    : QUndoCommand(text), document_(document), indexes_(std::move(indexes))
{
}

void RemoveBoxesCommand::redo()
{
    const AnnotationDocument::Batch batch(document_);
    // From the back, so that the positions still to remove stay valid.
    QList<ShapeRecord> removed;
    removed.reserve(indexes_.size());
    // Needs ascending positions. Removing {1, 3} from A B C D takes D, then B; prepending stores
    // them as B, D to match `indexes_`.
    for (int i = indexes_.size() - 1; i >= 0; --i)
        removed.prepend(document_->take_box(indexes_.at(i)));
    removed_ = std::move(removed);
}

void RemoveBoxesCommand::undo()
{
    const AnnotationDocument::Batch batch(document_);
    // From the front: each box goes back to the position it had among the earlier ones.
    for (int i = 0; i < indexes_.size(); ++i)
        document_->insert_box(indexes_.at(i), removed_.at(i));
    // The document holds these boxes again, and the next redo collects them afresh.
    removed_.clear();
}

// The old points are read from the document here, so the command must be made before the document
// takes the new ones.
SetPointsCommand::SetPointsCommand(AnnotationDocument* document, int index, QVector<QPointF> after, Gesture gesture)
    : QUndoCommand(gesture_text(gesture, document->box(index).label)), document_(document), index_(index),
      before_(document->box(index).points), after_(std::move(after)), merges_(gesture == Nudge)
{
}

void SetPointsCommand::redo()
{
    document_->set_points(index_, after_);
}

void SetPointsCommand::undo()
{
    document_->set_points(index_, before_);
}

// The undo stack calls this only for commands with the same id other than -1, so the cast holds.
// `other` has already run, so only its end points are taken over; `before_` stays at the start of
// the whole series.
bool SetPointsCommand::mergeWith(const QUndoCommand* other)
{
    const auto* next = static_cast<const SetPointsCommand*>(other);
    if (next->index_ != index_)
        return false;
    after_ = next->after_;
    // Nudged there and back: nothing is left to take back.
    setObsolete(after_ == before_);
    return true;
}

// The base class is initialised first, so the text reads `after` before it is moved from.
EditBoxCommand::EditBoxCommand(AnnotationDocument* document, int index, ShapeRecord after, Change change)
    : QUndoCommand(change_text(change, document->box(index), after)), document_(document), index_(index),
      before_(document->box(index)), after_(std::move(after))
{
}

void EditBoxCommand::redo()
{
    document_->set_box(index_, after_);
}

void EditBoxCommand::undo()
{
    document_->set_box(index_, before_);
}

ReplaceBoxesCommand::ReplaceBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> after, bool verified)
    : QUndoCommand(QStringLiteral("Copy Previous Boxes")), document_(document), before_(document->boxes()),
      after_(std::move(after)), verified_before_(document->verified()), verified_after_(verified)
{
}

void ReplaceBoxesCommand::redo()
{
    show(document_, after_, verified_after_);
}

void ReplaceBoxesCommand::undo()
{
    show(document_, before_, verified_before_);
}

// Shared by redo and undo: removes every box from the back, then inserts the new ones in order, so
// views can follow row by row.
void ReplaceBoxesCommand::show(AnnotationDocument* document, const QList<ShapeRecord>& boxes, bool verified)
{
    {
        const AnnotationDocument::Batch batch(document);
        for (int i = document->count() - 1; i >= 0; --i)
            document->take_box(i);
        for (int i = 0; i < boxes.size(); ++i)
            document->insert_box(i, boxes.at(i));
    }
    // Outside the inner scope, so batch_finished is sent before verified_changed.
    document->set_verified(verified);
}

SetVerifiedCommand::SetVerifiedCommand(AnnotationDocument* document, bool verified)
    : QUndoCommand(verified ? QStringLiteral("Verify Image") : QStringLiteral("Unverify Image")), document_(document),
      verified_(verified)
{
}

void SetVerifiedCommand::redo()
{
    document_->set_verified(verified_);
}

// Undo sets the opposite mark instead of a remembered one, so the command must be pushed only when
// it really changes the mark.
void SetVerifiedCommand::undo()
{
    document_->set_verified(!verified_);
}
