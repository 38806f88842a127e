// The label list and the commands that act on boxes: labelling new boxes, renaming,
// "difficult", visibility and the filter, selection kept in step with the canvas,
// drawing and editing modes, delete, duplicate, copy or move by right-drag, nudges,
// colours, copying the previous image's boxes and the display options. Every change to
// a box is a command on the document, so that it can be taken back.
#include "app/main_window.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "ui/label_panel.h"
#include "ui/color_dialog.h"
#include "ui/label_dialog.h"
#include "ui/utils.h"

#include <QAction>
#include <QCheckBox>

void MainWindow::new_shape()
{
    std::optional<QString> text;
    const std::optional<QString> default_label = labels_->usable_default_label();
    if (!label_panel->use_default_label()->isChecked() || !default_label) {
        // With "Use default label" on but no usable default label, asking is the only way
        // to get a label at all.
        if (!labels_->classes().isEmpty()) {
            label_dialog->deleteLater();
            label_dialog = new LabelDialog(QStringLiteral("Enter object label"), this, labels_->classes());
        }
        if (const auto same = labels_->single_class_label()) {
            text = same;
        } else {
            text = label_dialog->pop_up(dialogs(), labels_->previous_label());
            labels_->set_last_label(text);
        }
    } else {
        text = default_label;
    }
    label_panel->difficult()->setChecked(false);
    if (text) {
        labels_->set_previous_label(*text);
        const QColor colour = generate_color_by_text(*text);
        ShapeRecord box;
        box.label = *text;
        box.points = canvas->drawn_box();
        box.line_color = colour;
        box.fill_color = colour;
        document_->push(new AddBoxesCommand(document_, {box}, box_command_text(QStringLiteral("Create Box"), *text)));
        if (commands_->beginner()) {
            canvas->set_editing(true);
            actions().create->setEnabled(true);
        } else {
            actions().editMode->setEnabled(true);
        }
        labels_->add_class(*text);
    } else {
        canvas->discard_drawn_box();
    }
}

void MainWindow::toggle_drawing_sensitive(bool drawing)
{
    actions().editMode->setEnabled(!drawing);
    if (!drawing && commands_->beginner()) {
        print_console(QStringLiteral("Cancel creation."));
        canvas->set_editing(true);
        canvas->restore_cursor();
        actions().create->setEnabled(true);
    }
}

void MainWindow::create_shape()
{
    if (!commands_->beginner())
        return;
    canvas->set_editing(false);
    actions().create->setEnabled(false);
}

void MainWindow::toggle_draw_mode(bool edit)
{
    canvas->set_editing(edit);
    actions().createMode->setEnabled(edit);
    actions().editMode->setEnabled(!edit);
}

void MainWindow::set_create_mode()
{
    if (commands_->advanced())
        toggle_draw_mode(false);
}

void MainWindow::set_edit_mode()
{
    if (!commands_->advanced())
        return;
    toggle_draw_mode(true);
    label_panel->follow_list_selection();
}

void MainWindow::edit_label()
{
    if (!canvas->editing())
        return;
    const int index = label_panel->current_box();
    if (index < 0)
        return;
    const ShapeRecord before = document_->box(index);
    const std::optional<QString> text = label_dialog->pop_up(dialogs(), before.label);
    if (!text || *text == before.label)
        return;
    ShapeRecord after = before;
    after.label = *text;
    after.line_color = generate_color_by_text(*text);
    document_->push(new EditBoxCommand(document_, index, before, after,
                                       QStringLiteral("Relabel Box '%1' to '%2'").arg(before.label, *text)));
}

void MainWindow::copy_selected_shape()
{
    const int index = canvas->selected_index();
    if (index < 0)
        return;
    ShapeRecord copy = document_->box(index);
    copy.points = canvas->duplicate_points();
    document_->push(
        new AddBoxesCommand(document_, {copy}, box_command_text(QStringLiteral("Duplicate Box"), copy.label)));
    // The duplicate is the one selected, as it is the one the user goes on with.
    canvas->select_shape(canvas->shapes().last());
}

void MainWindow::delete_selected_shape()
{
    // Nothing selected means nothing changed: the image must not turn dirty.
    const int index = canvas->selected_index();
    if (index < 0)
        return;
    const QString label = document_->box(index).label;
    document_->push(new RemoveBoxesCommand(document_, {index}, box_command_text(QStringLiteral("Delete Box"), label)));
}

void MainWindow::choose_color1()
{
    const auto colour = color_dialog->getColor(dialogs(), preferences_->line_color(),
                                               QStringLiteral("Choose line color"), DEFAULT_LINE_COLOR);
    if (!colour)
        return;
    preferences_->set_line_color(*colour);
    canvas->update();
    // A colour of the whole program, not of this image's boxes: nothing to take back.
    document_->mark_changed();
}

void MainWindow::choose_shape_line_color()
{
    recolour_selected_box(color_dialog->getColor(dialogs(), preferences_->line_color(),
                                                 QStringLiteral("Choose Line Color"), DEFAULT_LINE_COLOR),
                          true);
}

void MainWindow::choose_shape_fill_color()
{
    recolour_selected_box(color_dialog->getColor(dialogs(), preferences_->fill_color(),
                                                 QStringLiteral("Choose Fill Color"), DEFAULT_FILL_COLOR),
                          false);
}

void MainWindow::recolour_selected_box(const std::optional<QColor>& colour, bool line)
{
    const int index = canvas->selected_index();
    if (!colour || index < 0)
        return;
    ShapeRecord after = document_->box(index);
    (line ? after.line_color : after.fill_color) = *colour;
    const QString verb = line ? QStringLiteral("Change Line Colour of") : QStringLiteral("Change Fill Colour of");
    document_->push(
        new EditBoxCommand(document_, index, document_->box(index), after, box_command_text(verb, after.label)));
}

void MainWindow::copy_shape()
{
    // Without a dragged copy nothing is added, and a second row for the selected box
    // would break the one-row-per-box pairing.
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy())
        return;
    ShapeRecord copy = document_->box(index);
    copy.points = canvas->take_dragged_copy();
    document_->push(new AddBoxesCommand(document_, {copy}, box_command_text(QStringLiteral("Copy Box"), copy.label)));
    canvas->select_shape(canvas->shapes().last());
}

void MainWindow::move_shape()
{
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy())
        return;
    const ShapeRecord& box = document_->box(index);
    document_->push(new SetPointsCommand(document_, index, box.points, canvas->take_dragged_copy(),
                                         box_command_text(QStringLiteral("Move Box"), box.label)));
}

void MainWindow::nudge_shape(int index, const QVector<QPointF>& points)
{
    const ShapeRecord& box = document_->box(index);
    document_->push(new SetPointsCommand(document_, index, box.points, points,
                                         box_command_text(QStringLiteral("Nudge Box"), box.label),
                                         SetPointsCommand::NUDGE));
}

void MainWindow::copy_previous_bounding_boxes()
{
    const int index = int(dataset_.images().indexOf(file_path()));
    if (index <= 0)
        return;
    show_bounding_box_from_annotation_file(dataset_.images().at(index - 1), LoadAs::Edit);
    save_file();
}

void MainWindow::toggle_paint_labels_option()
{
    canvas->set_paint_labels(preferences_->paint_labels());
}

void MainWindow::toggle_draw_square()
{
    canvas->set_drawing_shape_to_square(preferences_->draw_square());
}
