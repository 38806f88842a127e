#pragma once

#include "document/box_commands.h"
#include "formats/records.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

class AnnotationDocument;
class LabelPolicy;

// Every change a user makes to the open image's boxes, each made as one command on the
// document's history, so that one Undo takes it back and the Edit menu names it ("Undo
// Move Box 'dog'"). The views report gestures and the box commands ask the questions (the
// label of a new box, a colour); the editor gets the answers and decides what changes.
// Boxes are named by their position in the document; a position that holds no box
// changes nothing.
class BoxEditor : public QObject {
    Q_OBJECT
public:
    // `document` and `labels` outlive the editor.
    BoxEditor(AnnotationDocument* document, LabelPolicy* labels, QObject* parent = nullptr);

    // --- A drawn box ---
    // The label a drawn box gets without the question: the default label while "Use
    // default label" (`use_default_label`) is on and one is set, else the label of
    // single-class mode. None: the user must be asked, `label_to_offer()` first.
    std::optional<QString> label_without_asking(bool use_default_label) const;
    QString label_to_offer() const;
    // The user's answer to the label question (none: cancelled); single-class mode gives
    // it to the boxes that follow.
    void label_answered(const std::optional<QString>& answer);
    // Adds the box drawn at `points`, coloured by its label. The label is offered first by
    // the next question and becomes a known class.
    void create(const QVector<QPointF>& points, const QString& label);

    // --- One box ---
    // A new label (a new line colour with it); the same label changes nothing.
    void relabel(int index, const QString& label);
    // A class key pressed with boxes selected: each of them gets the key's class, as one
    // command. False when the key names no class (nothing changes).
    bool relabel_by_key(const QVector<int>& indexes, int key);
    void set_difficult(int index, bool difficult);
    void recolour_line(int index, const QColor& colour);
    void recolour_fill(int index, const QColor& colour);
    void remove(int index);
    // A copy of the box, appended at `points`: the duplicate command, or a copy dropped
    // by a right-drag.
    void duplicate(int index, const QVector<QPointF>& points);
    void drop_copy(int index, const QVector<QPointF>& points);
    // The box's new corners: dragged as a whole (or moved by a right-drag), by one corner,
    // or by an arrow key. Nudges of one box that follow each other are one command.
    void move(int index, const QVector<QPointF>& points);
    void resize(int index, const QVector<QPointF>& points);
    void nudge(int index, const QVector<QPointF>& points);

    // --- Many boxes ---
    // The previous image's boxes and verified mark in place of this image's.
    void copy_previous(const QList<ShapeRecord>& boxes, bool verified);
    // Boxes that come from elsewhere (the server, a detector), appended as one command
    // named `text`; none: nothing happens.
    void propose(const QList<ShapeRecord>& boxes, const QString& text);
    // The server's boxes of a merge the user chose: the image counts as changed even when
    // none came.
    void merge_server_boxes(const QList<ShapeRecord>& boxes);
    // The boxes "Fix Duplicate Boxes" would remove (see near_duplicate_indexes), and their
    // removal, in two steps so that the views can let go of them in between. `found` is
    // what find_duplicate_boxes gave with no edit since; positions that no longer fit
    // change nothing.
    QVector<int> find_duplicate_boxes() const;
    void fix_duplicate_boxes(const QVector<int>& found);

private:
    bool has_box(int index) const;
    // One command of `change` that gives the box what `apply` makes of a copy of it.
    void edit(int index, EditBoxCommand::Change change, const std::function<void(ShapeRecord&)>& apply);
    // A copy of the box at `points`, appended as one command.
    void add_copy(int index, const QVector<QPointF>& points, AddBoxesCommand::Origin origin);
    // A class first typed for a box of the open image stays known only while a box uses
    // it: undoing that box forgets it (Redo brings it back), so that a mistyped name does
    // not linger in the label question. Once the image is saved or another opens, the
    // class is kept for good.
    void forget_unused_new_classes();
    void recall_class_of(int index);

    AnnotationDocument* document_;
    LabelPolicy* labels_;
    QStringList new_classes_;       // typed for the open image, newest last
    QStringList forgotten_classes_; // taken back with their boxes, newest last
};
