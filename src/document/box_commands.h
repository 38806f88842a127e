#pragma once

#include "formats/records.h"

#include <QList>
#include <QUndoCommand>
#include <QVector>

class AnnotationDocument;

// The edits of an annotation document. Each holds only what it needs to go back and
// forth (positions, the boxes it added or removed, old and new points), never a copy of
// the whole image's boxes, so that a long history stays small. Commands find their boxes
// by position: the history replays exactly, so a position means the same box whenever
// the command runs.

// The menu text of a command on one box: "Move Box 'dog'".
QString box_command_text(const QString& verb, const QString& label);

// Boxes appended at the end, in order: a drawn box, a duplicate, a copy dropped by a
// right-drag, the server's boxes of a merge.
class AddBoxesCommand : public QUndoCommand {
public:
    AddBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> boxes, const QString& text);
    void redo() override;
    void undo() override;

private:
    AnnotationDocument* document_;
    QList<ShapeRecord> boxes_;
    int first_ = 0; // where the first box went
};

// Boxes removed by position (delete, the duplicates of "Fix duplicate boxes").
class RemoveBoxesCommand : public QUndoCommand {
public:
    // `indexes` in ascending order, each once.
    RemoveBoxesCommand(AnnotationDocument* document, QVector<int> indexes, const QString& text);
    void redo() override;
    void undo() override;

private:
    AnnotationDocument* document_;
    QVector<int> indexes_;
    QList<ShapeRecord> removed_; // filled by redo, in the order of `indexes_`
};

// New corner points for one box: a move, a resize, a nudge, a move by right-drag.
class SetPointsCommand : public QUndoCommand {
public:
    // Commands with the same merge id (not -1) that follow each other on the same box
    // become one: consecutive arrow-key nudges are taken back at once.
    static constexpr int NUDGE = 1;

    SetPointsCommand(AnnotationDocument* document, int index, QVector<QPointF> before, QVector<QPointF> after,
                     const QString& text, int merge_id = -1);
    void redo() override;
    void undo() override;
    int id() const override { return merge_id_; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    AnnotationDocument* document_;
    int index_;
    QVector<QPointF> before_;
    QVector<QPointF> after_;
    int merge_id_;
};

// A box's other properties: label, difficult, colours.
class EditBoxCommand : public QUndoCommand {
public:
    EditBoxCommand(AnnotationDocument* document, int index, ShapeRecord before, ShapeRecord after, const QString& text);
    void redo() override;
    void undo() override;

private:
    AnnotationDocument* document_;
    int index_;
    ShapeRecord before_;
    ShapeRecord after_;
};

// Every box replaced at once (the previous image's boxes copied into this one).
class ReplaceBoxesCommand : public QUndoCommand {
public:
    ReplaceBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> after, const QString& text);
    void redo() override;
    void undo() override;

private:
    static void show(AnnotationDocument* document, const QList<ShapeRecord>& boxes);

    AnnotationDocument* document_;
    QList<ShapeRecord> before_;
    QList<ShapeRecord> after_;
};

// The image's verified mark on or off.
class SetVerifiedCommand : public QUndoCommand {
public:
    SetVerifiedCommand(AnnotationDocument* document, bool verified);
    void redo() override;
    void undo() override;

private:
    AnnotationDocument* document_;
    bool verified_;
};
