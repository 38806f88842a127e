#pragma once

#include <QObject>

class AnnotationDocument;
class QListWidget;
class QListWidgetItem;

// The label list as a view of the annotation document: row i is box i, showing its
// label on the label's colour, with a check box for the box's visibility (a view-only
// state, checked for every new row). Rows follow the document's signals; the list's own
// itemChanged is held back while a row is being written, so that handlers of that
// signal only ever see the user's changes (the check boxes). Within a batch of the
// document rows_changed is sent once, after its last change.
class LabelListView : public QObject {
    Q_OBJECT
public:
    LabelListView(QListWidget* list, AnnotationDocument* document, QObject* parent = nullptr);

    // The row's position, which is its box's position in the document; -1 for none.
    int row_of(const QListWidgetItem* item) const;
    // True while a row is being taken out: the list then moves its selection on its own,
    // at a moment when rows and boxes do not line up yet.
    bool removing_row() const { return removing_; }

signals:
    // Rows were added, removed or renamed (not sent for check boxes).
    void rows_changed();

private:
    void show_all();
    void insert_row(int index);
    void remove_row(int index);
    void update_row(int index);
    // rows_changed now, or at the end of the document's batch.
    void report_rows_changed();
    void finish_batch();

    QListWidget* list_;
    AnnotationDocument* document_;
    bool removing_ = false;
    bool rows_changed_pending_ = false;
};
