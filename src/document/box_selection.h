#pragma once

#include <QObject>
#include <QVector>

class AnnotationDocument;

// Which box of a document is selected and which boxes are shown: the one record of both
// that every view of the document (the canvas, the label list) reads and follows, so
// that the views cannot disagree. Positions follow the document: a box inserted or
// removed shifts the ones after it, and a new image selects nothing and shows every box.
//
// A selected box that the document removes is left without a signal: the label list
// moves its own selection as a list does when its row goes, and that selects again.
class BoxSelection : public QObject {
    Q_OBJECT
public:
    explicit BoxSelection(QObject* parent = nullptr);

    // Follows `document` (which outlives this or is unset first); null: no boxes.
    void set_document(AnnotationDocument* document);

    // The selected box's position, or -1.
    int index() const { return index_; }
    // Selects the box at `index` (-1: none); changed is sent when the selection moves.
    void select(int index);
    void clear() { select(-1); }

    bool is_visible(int index) const { return index < 0 || index >= visible_.size() || visible_.at(index); }
    void set_visible(int index, bool visible);

    // Whether a view may pick boxes now (the canvas is editing, not drawing).
    bool selectable() const { return selectable_; }
    void set_selectable(bool value) { selectable_ = value; }

signals:
    void changed(int index);
    void visibility_changed(int index, bool visible);

private:
    void restart();
    void inserted(int index);
    void removed(int index);

    AnnotationDocument* document_ = nullptr;
    int index_ = -1;
    QVector<bool> visible_; // one per box
    bool selectable_ = true;
};
