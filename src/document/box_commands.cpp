#include "document/box_commands.h"

#include "document/annotation_document.h"

#include <utility>

QString box_command_text(const QString& verb, const QString& label)
{
    return QStringLiteral("%1 '%2'").arg(verb, label);
}

AddBoxesCommand::AddBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> boxes, const QString& text)
    : QUndoCommand(text), document_(document), boxes_(std::move(boxes))
{
}

void AddBoxesCommand::redo()
{
    const AnnotationDocument::Batch batch(document_);
    first_ = document_->count();
    for (int i = 0; i < boxes_.size(); ++i)
        document_->insert_box(first_ + i, boxes_.at(i));
}

void AddBoxesCommand::undo()
{
    const AnnotationDocument::Batch batch(document_);
    for (int i = boxes_.size() - 1; i >= 0; --i)
        document_->take_box(first_ + i);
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
    removed_.clear();
}

SetPointsCommand::SetPointsCommand(AnnotationDocument* document, int index, QVector<QPointF> before,
                                   QVector<QPointF> after, const QString& text, int merge_id)
    : QUndoCommand(text), document_(document), index_(index), before_(std::move(before)), after_(std::move(after)),
      merge_id_(merge_id)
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

EditBoxCommand::EditBoxCommand(AnnotationDocument* document, int index, ShapeRecord before, ShapeRecord after,
                               const QString& text)
    : QUndoCommand(text), document_(document), index_(index), before_(std::move(before)), after_(std::move(after))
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

ReplaceBoxesCommand::ReplaceBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> after, const QString& text)
    : QUndoCommand(text), document_(document), before_(document->boxes()), after_(std::move(after))
{
}

void ReplaceBoxesCommand::redo()
{
    show(document_, after_);
}

void ReplaceBoxesCommand::undo()
{
    show(document_, before_);
}

void ReplaceBoxesCommand::show(AnnotationDocument* document, const QList<ShapeRecord>& boxes)
{
    const AnnotationDocument::Batch batch(document);
    for (int i = document->count() - 1; i >= 0; --i)
        document->take_box(i);
    for (int i = 0; i < boxes.size(); ++i)
        document->insert_box(i, boxes.at(i));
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

void SetVerifiedCommand::undo()
{
    document_->set_verified(!verified_);
}
