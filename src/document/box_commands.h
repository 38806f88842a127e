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
//
// A command names itself for the Edit menu and the History dock ("Move Box 'dog'") from
// what it does and the box it does it to, so that every way of making the same edit
// reads the same.

// Boxes appended at the end, in order.
class AddBoxesCommand : public QUndoCommand {
public:
    // Where a single new box came from: "Create Box 'dog'" (drawn), "Duplicate Box 'dog'",
    // "Copy Box 'dog'" (a copy dropped by a right-drag).
    enum Origin { Drawn, Duplicated, DroppedCopy };
    AddBoxesCommand(AnnotationDocument* document, const ShapeRecord& box, Origin origin);
    // Boxes that came from elsewhere, all taken back at once: the server's boxes of a
    // merge, a detector's. `text` names where they came from.
    AddBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> boxes, const QString& text);
    void redo() override;
    void undo() override;

private:
    AnnotationDocument* document_;
    QList<ShapeRecord> boxes_;
    int first_ = 0; // where the first box went
};

// Boxes removed by position.
class RemoveBoxesCommand : public QUndoCommand {
public:
    // The box at `index`: "Delete Box 'dog'".
    RemoveBoxesCommand(AnnotationDocument* document, int index);
    // The near-duplicates "Fix Duplicate Boxes" found, ascending, each once.
    static RemoveBoxesCommand* fix_duplicates(AnnotationDocument* document, QVector<int> indexes);
    void redo() override;
    void undo() override;

private:
    RemoveBoxesCommand(AnnotationDocument* document, QVector<int> indexes, const QString& text);

    AnnotationDocument* document_;
    QVector<int> indexes_;
    QList<ShapeRecord> removed_; // filled by redo, in the order of `indexes_`
};

// New corner points for the box at `index`, from where it is now.
class SetPointsCommand : public QUndoCommand {
public:
    // "Move Box 'dog'" (a dragged box, or moved by right-drag), "Resize Box 'dog'" (a
    // dragged corner), "Nudge Box 'dog'" (an arrow key). Nudges of one box that follow each
    // other become one command: they are taken back at once.
    enum Gesture { Move, Resize, Nudge };
    SetPointsCommand(AnnotationDocument* document, int index, QVector<QPointF> after, Gesture gesture);
    void redo() override;
    void undo() override;
    int id() const override { return merges_ ? NUDGES : -1; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    static constexpr int NUDGES = 1;

    AnnotationDocument* document_;
    int index_;
    QVector<QPointF> before_;
    QVector<QPointF> after_;
    bool merges_;
};

// The other properties of the box at `index` (label, difficult, colours) set to those of
// `after`, from what they are now.
class EditBoxCommand : public QUndoCommand {
public:
    // What changes: "Relabel Box 'dog' to 'cat'", "Mark Difficult 'dog'" or "Unmark
    // Difficult 'dog'", "Change Line Colour of 'dog'", "Change Fill Colour of 'dog'".
    enum Change { Relabel, Difficult, LineColour, FillColour };
    EditBoxCommand(AnnotationDocument* document, int index, ShapeRecord after, Change change);
    void redo() override;
    void undo() override;

private:
    AnnotationDocument* document_;
    int index_;
    ShapeRecord before_;
    ShapeRecord after_;
};

// "Copy Previous Boxes": every box and the verified mark replaced at once by the previous
// image's.
class ReplaceBoxesCommand : public QUndoCommand {
public:
    ReplaceBoxesCommand(AnnotationDocument* document, QList<ShapeRecord> after, bool verified);
    void redo() override;
    void undo() override;

private:
    static void show(AnnotationDocument* document, const QList<ShapeRecord>& boxes, bool verified);

    AnnotationDocument* document_;
    QList<ShapeRecord> before_;
    QList<ShapeRecord> after_;
    bool verified_before_;
    bool verified_after_;
};

// The image's verified mark on or off: "Verify Image", "Unverify Image".
class SetVerifiedCommand : public QUndoCommand {
public:
    SetVerifiedCommand(AnnotationDocument* document, bool verified);
    void redo() override;
    void undo() override;

private:
    AnnotationDocument* document_;
    bool verified_;
};
