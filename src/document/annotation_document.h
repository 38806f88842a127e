#pragma once

#include "formats/records.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUndoStack>
#include <QVector>

// What one opened image's annotation is: the image's path and size, its boxes in order
// (oldest first: the label list's order and the save order), the verified mark, and the
// history of the edits made since the image was opened.
//
// Views (the canvas, the label list) never change boxes themselves: they follow the
// signals below, and user gestures become commands (box_commands.h) pushed onto
// `undo_stack()`. Only the commands can reach the mutators in the private "Changes"
// section, so that every edit can be taken back and "changed since the last save" is the
// stack's clean state, apart from the few named reasons to save that are not box edits.
//
// Index signals are sent one box at a time, after the change, so that a view can follow
// by inserting or removing the same row; views are connected in the order they must
// follow (the canvas and its box selection before the label list, whose selection
// handler reads the selection's positions).
// A command that changes many boxes at once brackets them in a batch: a view may leave
// what it needs to do only once (the label list's rows_changed, which rebuilds the label
// filter over every row) until batch_finished, so that the command stays linear in the
// number of boxes.
class AnnotationDocument : public QObject {
    Q_OBJECT
public:
    explicit AnnotationDocument(QObject* parent = nullptr);

    // --- The opened image ---
    // A new image with no boxes and a new, empty history; the document is unchanged.
    void open(const QString& image_path, const QSize& image_size);
    // No image at all.
    void close();
    bool is_open() const { return !image_path_.isEmpty(); }
    const QString& image_path() const { return image_path_; }
    QSize image_size() const { return image_size_; }

    // Replaces the boxes and the verified mark as read from a file: not an edit. The
    // history starts again, and the document counts as unchanged.
    void load(const QList<ShapeRecord>& boxes, bool verified);

    // --- Reading ---
    int count() const { return boxes_.size(); }
    bool is_empty() const { return boxes_.isEmpty(); }
    const ShapeRecord& box(int index) const { return boxes_.at(index); }
    const QList<ShapeRecord>& boxes() const { return boxes_; }
    bool verified() const { return verified_; }

    // Whether a command is in the middle of changing many boxes (see batch_finished).
    bool in_batch() const { return batch_depth_ > 0; }

    // --- History and the changed state ---
    QUndoStack* undo_stack() { return &stack_; }
    // Pushes a command and runs it.
    void push(QUndoCommand* command) { stack_.push(command); }
    // Changed since it was opened or last saved.
    bool is_modified() const { return !stack_.isClean() || changed_outside_history_; }
    // Saved: what is shown now is what the file holds.
    void mark_saved();

    // --- Reasons to save that are not box edits ---
    // Each leaves the image changed until the next save, whatever the history does, as
    // no command could take it back:
    // the save format was switched: the same boxes, but another file to write;
    void save_format_switched() { mark_changed(); }
    // the line colour of boxes without their own was changed;
    void default_colour_changed() { mark_changed(); }
    // corners of the boxes just put in from a file were pulled into the image, so the
    // file does not hold the boxes as they are shown;
    void corners_pulled_in() { mark_changed(); }
    // the user chose to merge the server's boxes and none came: the choice counts as a
    // change all the same.
    void merge_accepted() { mark_changed(); }

signals:
    // The document now shows another image, or none (boxes and history are new).
    void reset();
    void box_inserted(int index);
    void box_removed(int index);
    void box_changed(int index);
    void verified_changed(bool verified);
    void modified_changed(bool modified);
    // The last change of a batch was sent.
    void batch_finished();

private:
    // --- Changes ---
    // Reachable only from the commands: a change made any other way could not be taken
    // back, and the clean state of the history would no longer say whether the image
    // differs from its file.
    friend class AddBoxesCommand;
    friend class RemoveBoxesCommand;
    friend class SetPointsCommand;
    friend class EditBoxCommand;
    friend class ReplaceBoxesCommand;
    friend class SetVerifiedCommand;
    void insert_box(int index, const ShapeRecord& box);
    ShapeRecord take_box(int index);
    void set_box(int index, const ShapeRecord& box);
    void set_points(int index, const QVector<QPointF>& points);
    void set_verified(bool verified);
    // Brackets the changes of one command on many boxes; batches may nest, and only the
    // outermost end sends batch_finished.
    void begin_batch() { ++batch_depth_; }
    void end_batch();
    // A batch over a scope.
    class Batch {
    public:
        explicit Batch(AnnotationDocument* document) : document_(document) { document_->begin_batch(); }
        ~Batch() { document_->end_batch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        AnnotationDocument* document_;
    };

    void restart_history();
    // A change that stays until the next save (see the reasons to save above).
    void mark_changed();
    void set_changed_outside_history(bool changed);

    QString image_path_; // empty: no image open
    QSize image_size_;
    QList<ShapeRecord> boxes_;
    bool verified_ = false;
    bool changed_outside_history_ = false;
    bool modified_ = false; // last value sent by modified_changed
    int batch_depth_ = 0;
    QUndoStack stack_;
};
