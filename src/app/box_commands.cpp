/*
 * Runs the user's commands on boxes between the widgets and the BoxEditor. A command takes an
 * index from the canvas or the label panel, asks a dialog where an answer is needed, and passes
 * both to the editor; a cancelled dialog changes no box. Drawing is a cycle: create_shape or
 * set_create_mode takes the canvas out of editing, follow_box_drawing tracks the drag, and
 * label_drawn_box names or discards the result and sets the mode actions again. Nothing is
 * remembered here between calls: modes and selection are read from the canvas and the window each
 * time.
 */
#include "app/box_commands.h"

#include "app/window_commands.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "ui/color_dialog.h"
#include "ui/label_dialog.h"
#include "ui/label_panel.h"
#include "workspace/annotation_store.h"
#include "workspace/box_editor.h"
#include "workspace/console.h"
#include "workspace/dataset.h"
#include "workspace/label_policy.h"
#include "workspace/preferences.h"
#include "workspace/workspace.h"

#include <QAction>
#include <QCheckBox>
#include <QPolygonF>
#include <QStatusBar>

namespace {

QString label_question()
{
    return QStringLiteral("Enter object label");
}

} // namespace

// window_->commands() must not be called from here, because the window builds its actions only
// after this object. The dialogs start with the classes known now; the label dialog gets the
// current ones again before each question.
BoxCommands::BoxCommands(Workspace& workspace, const Parts& parts, std::unique_ptr<BoxWindow> window, QObject* parent)
    : QObject(parent), workspace_(workspace), parts_(parts), window_(std::move(window)),
      label_dialog_(new LabelDialog(label_question(), parts.window, workspace.labels().classes())),
      color_dialog_(new ColorDialog(parts.window))
{
}

BoxCommands::~BoxCommands() = default;

// Does nothing in advanced mode. "Create" stays disabled while the box is drawn, until
// label_drawn_box or follow_box_drawing(false) enables it again.
void BoxCommands::create_shape()
{
    if (!window_->commands().beginner())
        return;
    parts_.canvas->set_editing(false);
    window_->commands().actions().create->setEnabled(false);
}

// Of the two mode actions, the one that leads out of the present mode is enabled: while editing,
// createMode is on and editMode off.
void BoxCommands::set_editing_mode(bool edit)
{
    const WindowActions& actions = window_->commands().actions();
    parts_.canvas->set_editing(edit);
    actions.createMode->setEnabled(edit);
    actions.editMode->setEnabled(!edit);
}

void BoxCommands::set_create_mode()
{
    if (window_->commands().advanced())
        set_editing_mode(false);
}

void BoxCommands::set_edit_mode()
{
    if (!window_->commands().advanced())
        return;
    set_editing_mode(true);
    parts_.label_panel->follow_list_selection();
}

// The label is settled in two steps: the editor may give one without asking, and only otherwise
// does the dialog open. A label still missing after that means the dialog was cancelled, and the
// drawn box is thrown away.
void BoxCommands::label_drawn_box()
{
    BoxEditor& editor = workspace_.editor();
    const LabelPolicy& labels = workspace_.labels();
    Canvas* canvas = parts_.canvas;
    std::optional<QString> label = editor.label_without_asking(parts_.label_panel->use_default_label()->isChecked());
    if (!label) {
        // The dialog offers the classes known now, the labels given since included.
        label_dialog_->set_classes(labels.classes());
        label = label_dialog_->pop_up(*parts_.dialogs, editor.label_to_offer(), drawn_box_on_screen());
        // The editor hears of the answer even when it is empty, that is, after a cancelled dialog.
        editor.label_answered(label);
    }
    // Cleared before the box is created, and on a cancel too, so that a tick left from an earlier
    // box does not carry over.
    parts_.label_panel->difficult()->setChecked(false);
    if (!label) {
        canvas->discard_drawn_box();
        return;
    }
    editor.create(canvas->drawn_box(), *label);
    WindowCommands& commands = window_->commands();
    // The canvas is left in drawing mode here. Beginner mode keeps editMode disabled, since that
    // action belongs to advanced mode.
    if (workspace_.preferences().keep_drawing()) {
        // The next drag draws the next box.
        commands.actions().editMode->setEnabled(commands.advanced());
    } else if (commands.beginner()) {
        // In beginner mode one press of "Create" draws one box, so the canvas returns to editing.
        canvas->set_editing(true);
        commands.actions().create->setEnabled(true);
    } else {
        // Advanced mode stays in drawing; only the action that follow_box_drawing(true) disabled
        // comes back.
        commands.actions().editMode->setEnabled(true);
    }
}

// Gives an empty rectangle when no box has been drawn.
QRect BoxCommands::drawn_box_on_screen() const
{
    const Canvas* canvas = parts_.canvas;
    const QVector<QPointF> points = canvas->drawn_box();
    if (points.isEmpty())
        return QRect();
    const QRectF image_rect = QPolygonF(points).boundingRect();
    // The shift is in image units, so it is added before scaling. With a shift of (5, 5) and a
    // scale of 2, the image point (10, 20) lands on the widget at (30, 50), which mapToGlobal then
    // turns into screen coordinates.
    const QPointF shift = canvas->offset_to_center() + canvas->pan_offset();
    const QRectF widget_rect((image_rect.topLeft() + shift) * canvas->scale(),
                             (image_rect.bottomRight() + shift) * canvas->scale());
    return QRect(canvas->mapToGlobal(widget_rect.topLeft().toPoint()),
                 canvas->mapToGlobal(widget_rect.bottomRight().toPoint()));
}

void BoxCommands::press_class_key(int key)
{
    LabelPolicy& labels = workspace_.labels();
    QStatusBar* status = parts_.status_bar;
    const std::optional<QString> label = labels.class_for_key(key);
    if (!label) {
        status->showMessage(QStringLiteral("No class on key %1.").arg(key));
        return;
    }
    // A selection counts only while editing. In drawing mode the index is -1, so the key sets the
    // class for new boxes even if a box is still selected.
    const int index = parts_.canvas->editing() ? parts_.canvas->selected_index() : -1;
    if (index >= 0) {
        workspace_.editor().relabel_by_key({index}, key);
        status->showMessage(QStringLiteral("Box labelled '%1'.").arg(*label));
        return;
    }
    // An empty result means that new boxes have their label asked for. In single-class mode that
    // result is not looked at, and the message names the key's own class.
    const std::optional<QString> chosen = labels.press_class_key(key);
    if (labels.single_class())
        status->showMessage(QStringLiteral("Single class: '%1'.").arg(*label));
    else if (chosen)
        status->showMessage(QStringLiteral("New boxes: '%1' (key %2).").arg(*chosen).arg(key));
    else
        status->showMessage(QStringLiteral("New boxes: label asked."));
}

// Edit mode can't be chosen while a box is being drawn. In advanced mode nothing else changes; in
// beginner mode the end of drawing also puts the canvas back into editing and offers "Create"
// again.
void BoxCommands::follow_box_drawing(bool drawing)
{
    WindowCommands& commands = window_->commands();
    commands.actions().editMode->setEnabled(!drawing);
    if (!drawing && commands.beginner()) {
        print_console(QStringLiteral("Cancel creation."));
        parts_.canvas->set_editing(true);
        parts_.canvas->restore_cursor();
        commands.actions().create->setEnabled(true);
    }
}

void BoxCommands::edit_label()
{
    if (!parts_.canvas->editing())
        return;
    // The box comes from the label panel's current row, not from the canvas's selection.
    const int index = parts_.label_panel->current_box();
    if (index < 0)
        return;
    const QString current = workspace_.document().box(index).label;
    label_dialog_->set_classes(workspace_.labels().classes());
    if (const std::optional<QString> label = label_dialog_->pop_up(*parts_.dialogs, current))
        workspace_.editor().relabel(index, *label);
}

// Selecting the last shape relies on the editor having appended the new box to the canvas by the
// time duplicate returns.
void BoxCommands::duplicate_selected_box()
{
    Canvas* canvas = parts_.canvas;
    const int index = canvas->selected_index();
    if (index < 0)
        return;
    workspace_.editor().duplicate(index, canvas->duplicate_points());
    // The duplicate is the one selected, as it is the one the user goes on with.
    canvas->select_shape(canvas->shapes().last());
}

void BoxCommands::delete_selected_box()
{
    workspace_.editor().remove(parts_.canvas->selected_index());
}

// The dialog opens on the preferred line colour, not on the box's own. The selected index is read
// after the dialog has closed.
void BoxCommands::choose_shape_line_color()
{
    if (const auto colour = color_dialog_->getColor(*parts_.dialogs, workspace_.preferences().line_color(),
                                                    QStringLiteral("Choose Line Color"), DEFAULT_LINE_COLOR))
        workspace_.editor().recolour_line(parts_.canvas->selected_index(), *colour);
}

void BoxCommands::choose_shape_fill_color()
{
    if (const auto colour = color_dialog_->getColor(*parts_.dialogs, workspace_.preferences().fill_color(),
                                                    QStringLiteral("Choose Fill Color"), DEFAULT_FILL_COLOR))
        workspace_.editor().recolour_fill(parts_.canvas->selected_index(), *colour);
}

void BoxCommands::copy_dragged_box()
{
    // Without a dragged copy nothing is added, and a second row for the selected box
    // would break the one-row-per-box pairing.
    Canvas* canvas = parts_.canvas;
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy())
        return;
    // The canvas gives up its dragged copy here. The new box is then taken to be the last shape,
    // as in duplicate_selected_box.
    workspace_.editor().drop_copy(index, canvas->take_dragged_copy());
    canvas->select_shape(canvas->shapes().last());
}

// Needs a selected box and a dragged copy, as copying does, but the box keeps its index, so no new
// selection is made.
void BoxCommands::move_dragged_box()
{
    Canvas* canvas = parts_.canvas;
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy())
        return;
    workspace_.editor().move(index, canvas->take_dragged_copy());
}

void BoxCommands::choose_default_line_color()
{
    Preferences& preferences = workspace_.preferences();
    const auto colour = color_dialog_->getColor(*parts_.dialogs, preferences.line_color(),
                                                QStringLiteral("Choose line color"), DEFAULT_LINE_COLOR);
    if (!colour)
        return;
    // The preference is stored before the canvas and the document are told, so whatever reads the
    // colour in response finds the new one.
    preferences.set_line_color(*colour);
    parts_.canvas->update();
    workspace_.document().default_colour_changed();
}

void BoxCommands::copy_previous_bounding_boxes()
{
    const QStringList& images = workspace_.dataset().images();
    const int index = int(images.indexOf(workspace_.document().image_path()));
    // Covers two cases: 0 is the first image, which has no predecessor, and -1 means that the open
    // image is not in the list. At index 4 the boxes come from image 3.
    if (index <= 0)
        return;
    window_->copy_boxes_of(images.at(index - 1));
    window_->save();
}

// The unfinished drawing is dropped before the editor changes the boxes.
void BoxCommands::merge_server_boxes(const QList<ShapeRecord>& records)
{
    // The server's boxes are read as a file's are: corners in the image, label colours.
    bool pulled_in = false;
    const QList<ShapeRecord> boxes = workspace_.store().boxes_in_image(records, pulled_in);
    parts_.canvas->cancel_drawing();
    workspace_.editor().merge_server_boxes(boxes);
}

void BoxCommands::auto_fix_duplicate_boxes()
{
    QStatusBar* status_bar = parts_.status_bar;
    if (workspace_.document().is_empty()) {
        status_bar->showMessage(QStringLiteral("No boxes to check."));
        return;
    }
    BoxEditor& editor = workspace_.editor();
    // These are indexes into the present boxes, so no box may be added or removed between this
    // search and fix_duplicate_boxes.
    const QVector<int> duplicates = editor.find_duplicate_boxes();
    if (duplicates.isEmpty()) {
        status_bar->showMessage(QStringLiteral("No duplicate boxes found."));
        return;
    }
    // The canvas lets go of the boxes about to go before they do.
    parts_.canvas->cancel_drawing();
    parts_.canvas->de_select_shape();
    editor.fix_duplicate_boxes(duplicates);
    status_bar->showMessage(QStringLiteral("Removed %1 duplicate box(es) -- review and save.").arg(duplicates.size()));
}

// Copies the preference to the canvas, so it has to be called after the preference has changed.
// follow_draw_square works the same way.
void BoxCommands::follow_paint_labels()
{
    parts_.canvas->set_paint_labels(workspace_.preferences().paint_labels());
}

void BoxCommands::follow_draw_square()
{
    parts_.canvas->set_drawing_shape_to_square(workspace_.preferences().draw_square());
}
