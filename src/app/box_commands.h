#pragma once

#include "formats/records.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class Canvas;
class ColorDialog;
class DialogHost;
class LabelDialog;
class LabelPanel;
class QStatusBar;
class QWidget;
class WindowCommands;
class Workspace;

// What the box commands need of the window beyond its widgets: the mode with its actions
// (built after the box commands, which the actions call) and two steps of the open
// image's annotation file.
class BoxWindow {
public:
    virtual ~BoxWindow() = default;
    // The beginner or advanced mode and the create / edit mode actions.
    virtual WindowCommands& commands() = 0;
    // Puts the boxes of `image_path`'s annotation file in place of the open image's, as
    // one edit that can be taken back.
    virtual void copy_boxes_of(const QString& image_path) = 0;
    // Saves the open image's boxes (asking where, when that is not known yet).
    virtual void save() = 0;
};

// The commands on the open image's boxes: it asks the questions (the label of a drawn or
// edited box, the colours), reads the canvas's drawn, selected and dragged box, keeps the
// drawing and editing modes and their actions in step, and hands the answers to the
// workspace's BoxEditor, which decides what changes.
class BoxCommands : public QObject {
    Q_OBJECT
public:
    // The widgets the commands read and ask through.
    struct Parts {
        QWidget* window = nullptr; // the parent of the label and colour dialogs
        DialogHost* dialogs = nullptr;
        QStatusBar* status_bar = nullptr;
        Canvas* canvas = nullptr;
        LabelPanel* label_panel = nullptr; // "difficult", "use default label", the current row
    };
    BoxCommands(Workspace& workspace, const Parts& parts, std::unique_ptr<BoxWindow> window, QObject* parent = nullptr);
    ~BoxCommands() override;

    // --- The modes ---
    // Beginner mode: "Create" starts drawing one box.
    void create_shape();
    // Advanced mode: drawing, or editing (the label list's selection shown on the canvas).
    void set_create_mode();
    void set_edit_mode();
    // A box was drawn on the canvas: its label, asked for unless the label policy gives one.
    void label_drawn_box();
    // A box is being drawn now, or no longer: the mode actions follow.
    void follow_box_drawing(bool drawing);

    // A class key (0 to 9): the selected box gets the key's class; with none selected, the
    // key chooses the class of the boxes drawn next (or the single class). The status bar
    // says what came of it.
    void press_class_key(int key);

    // --- The selected box ---
    void edit_label();
    void duplicate_selected_box();
    void delete_selected_box();
    void choose_shape_line_color();
    void choose_shape_fill_color();
    // The answers to the menu at the end of a right-drag of the selected box.
    void copy_dragged_box();
    void move_dragged_box();

    // --- All the boxes ---
    // The line colour of boxes without their own (a preference).
    void choose_default_line_color();
    // The previous image's boxes in place of the open image's, saved at once.
    void copy_previous_bounding_boxes();
    // Puts the server's boxes into the open image, letting go of the box being drawn.
    void merge_server_boxes(const QList<ShapeRecord>& records);
    // Removes the near-duplicates a merge leaves, and says what came of it.
    void auto_fix_duplicate_boxes();

    // --- The drawing preferences, as the canvas shows them ---
    void follow_paint_labels();
    void follow_draw_square();

private:
    // Where the box just drawn shows on screen (global coordinates), so that the label
    // question opens beside it.
    QRect drawn_box_on_screen() const;
    // Advanced mode: editing (true) or drawing.
    void set_editing_mode(bool edit);

    Workspace& workspace_;
    Parts parts_;
    std::unique_ptr<BoxWindow> window_;
    LabelDialog* label_dialog_ = nullptr;
    ColorDialog* color_dialog_ = nullptr;
};
