// The label list and the commands that act on boxes: labelling new boxes, renaming,
// "difficult", visibility and the filter, selection kept in step with the canvas,
// drawing and editing modes, delete, duplicate, copy or move by right-drag, nudges,
// colours, copying the previous image's boxes and the display options. Every change to
// a box is a command on the document, so that it can be taken back.
#include "app/main_window.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "ui/label_list_view.h"
#include "ui/color_dialog.h"
#include "ui/combo_box.h"
#include "ui/label_dialog.h"
#include "ui/utils.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>

void MainWindow::new_shape()
{
    std::optional<QString> text;
    if (!use_default_label_checkbox->isChecked() || !default_label || default_label->isEmpty()) {
        // With "Use default label" on but no usable default label, asking is the only way
        // to get a label at all.
        if (!label_hist.isEmpty()) {
            label_dialog->deleteLater();
            label_dialog = new LabelDialog(QStringLiteral("Enter object label"), this, label_hist);
        }
        if (single_class_mode->isChecked() && lastLabel && !lastLabel->isEmpty()) {
            text = lastLabel;
        } else {
            text = label_dialog->pop_up(dialogs(), prev_label_text);
            lastLabel = text;
        }
    } else {
        text = default_label;
    }
    diffc_button->setChecked(false);
    if (text) {
        prev_label_text = *text;
        const QColor colour = generate_color_by_text(*text);
        ShapeRecord box;
        box.label = *text;
        box.points = canvas->drawn_box();
        box.line_color = colour;
        box.fill_color = colour;
        document_->push(new AddBoxesCommand(document_, {box}, box_command_text(QStringLiteral("Create Box"), *text)));
        if (beginner()) {
            canvas->set_editing(true);
            actions.create->setEnabled(true);
        } else {
            actions.editMode->setEnabled(true);
        }
        if (!label_hist.contains(*text))
            label_hist.append(*text);
    } else {
        canvas->discard_drawn_box();
    }
}

void MainWindow::toggle_drawing_sensitive(bool drawing)
{
    actions.editMode->setEnabled(!drawing);
    if (!drawing && beginner()) {
        print_console(QStringLiteral("Cancel creation."));
        canvas->set_editing(true);
        canvas->restore_cursor();
        actions.create->setEnabled(true);
    }
}

void MainWindow::create_shape()
{
    if (!beginner())
        return;
    canvas->set_editing(false);
    actions.create->setEnabled(false);
}

void MainWindow::toggle_draw_mode(bool edit)
{
    canvas->set_editing(edit);
    actions.createMode->setEnabled(edit);
    actions.editMode->setEnabled(!edit);
}

void MainWindow::set_create_mode()
{
    if (advanced())
        toggle_draw_mode(false);
}

void MainWindow::set_edit_mode()
{
    if (!advanced())
        return;
    toggle_draw_mode(true);
    label_selection_changed();
}

void MainWindow::shape_selection_changed(bool selected)
{
    if (_no_selection_slot) {
        _no_selection_slot = false;
    } else {
        const int index = canvas->selected_index();
        if (QListWidgetItem* row = index >= 0 ? label_list->item(index) : nullptr)
            row->setSelected(true);
        else
            label_list->clearSelection();
    }
    for (QAction* action :
         {actions.delete_, actions.copy, actions.edit, actions.shapeLineColor, actions.shapeFillColor})
        action->setEnabled(selected);
}

void MainWindow::label_selection_changed()
{
    const int index = current_box();
    if (index < 0 || !canvas->editing() || label_list_view_->removing_row())
        return;
    _no_selection_slot = true;
    canvas->select_shape(canvas->shapes.at(index));
    diffc_button->setChecked(document_->box(index).difficult);
}

int MainWindow::current_box() const
{
    const int row = label_list_view_->row_of(current_item());
    return row >= 0 && row < document_->count() && row < canvas->shapes.size() ? row : -1;
}

int MainWindow::difficult_target() const
{
    const int index = current_box();
    return index >= 0 ? index : document_->count() - 1;
}

void MainWindow::edit_label()
{
    if (!canvas->editing())
        return;
    const int index = current_box();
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

void MainWindow::label_item_changed(QListWidgetItem* item)
{
    // Rows are written by the list view with this signal held back: a change seen here is
    // the user's click on a check box.
    const int index = label_list_view_->row_of(item);
    if (index >= 0 && index < canvas->shapes.size())
        canvas->set_shape_visible(canvas->shapes.at(index), item->checkState() == Qt::Checked);
}

void MainWindow::button_state()
{
    if (!canvas->editing())
        return;
    const int index = difficult_target();
    if (index < 0 || index >= canvas->shapes.size())
        return;
    const ShapeRecord& before = document_->box(index);
    const bool difficult_state = diffc_button->isChecked();
    if (difficult_state != before.difficult) {
        ShapeRecord after = before;
        after.difficult = difficult_state;
        const QString verb = difficult_state ? QStringLiteral("Mark Difficult") : QStringLiteral("Unmark Difficult");
        document_->push(new EditBoxCommand(document_, index, before, after, box_command_text(verb, before.label)));
    } else {
        canvas->set_shape_visible(canvas->shapes.at(index), label_list->item(index)->checkState() == Qt::Checked);
    }
}

void MainWindow::set_shape_check_states(const std::function<bool(QListWidgetItem*)>& checked)
{
    for (int i = 0; i < label_list->count(); ++i) {
        QListWidgetItem* item = label_list->item(i);
        item->setCheckState(checked(item) ? Qt::Checked : Qt::Unchecked);
    }
}

void MainWindow::combo_selection_changed(int index)
{
    if (index < 0 || index >= combo_box->cb->count())
        return;
    const QString text = combo_box->cb->itemText(index);
    set_shape_check_states([&text](QListWidgetItem* item) { return text.isEmpty() || item->text() == text; });
}

void MainWindow::default_label_combo_selection_changed(int index)
{
    if (index >= 0 && index < label_hist.size())
        default_label = label_hist.at(index);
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
    canvas->select_shape(canvas->shapes.last());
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
    const auto colour = color_dialog->getColor(dialogs(), line_color, QStringLiteral("Choose line color"),
                                               DEFAULT_LINE_COLOR);
    if (!colour)
        return;
    line_color = *colour;
    Shape::class_line_color = *colour;
    canvas->set_drawing_color(*colour);
    canvas->update();
    // A colour of the whole program, not of this image's boxes: nothing to take back.
    document_->mark_changed();
}

void MainWindow::choose_shape_line_color()
{
    const auto colour = color_dialog->getColor(dialogs(), line_color, QStringLiteral("Choose Line Color"),
                                               DEFAULT_LINE_COLOR);
    const int index = canvas->selected_index();
    if (!colour || index < 0)
        return;
    ShapeRecord after = document_->box(index);
    after.line_color = *colour;
    document_->push(new EditBoxCommand(document_, index, document_->box(index), after,
                                       box_command_text(QStringLiteral("Change Line Colour of"), after.label)));
}

void MainWindow::choose_shape_fill_color()
{
    const auto colour = color_dialog->getColor(dialogs(), fill_color, QStringLiteral("Choose Fill Color"),
                                               DEFAULT_FILL_COLOR);
    const int index = canvas->selected_index();
    if (!colour || index < 0)
        return;
    ShapeRecord after = document_->box(index);
    after.fill_color = *colour;
    document_->push(new EditBoxCommand(document_, index, document_->box(index), after,
                                       box_command_text(QStringLiteral("Change Fill Colour of"), after.label)));
}

void MainWindow::copy_shape()
{
    // Without a dragged copy nothing is added, and a second row for the selected box
    // would break the one-row-per-box pairing.
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy)
        return;
    ShapeRecord copy = document_->box(index);
    copy.points = canvas->take_dragged_copy();
    document_->push(new AddBoxesCommand(document_, {copy}, box_command_text(QStringLiteral("Copy Box"), copy.label)));
    canvas->select_shape(canvas->shapes.last());
}

void MainWindow::move_shape()
{
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy)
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
    const int index = m_img_list.indexOf(file_path());
    if (index <= 0)
        return;
    show_bounding_box_from_annotation_file(m_img_list.at(index - 1), LoadAs::Edit);
    save_file();
}

void MainWindow::toggle_polygons(bool value)
{
    set_shape_check_states([value](QListWidgetItem*) { return value; });
}

void MainWindow::toggle_paint_labels_option()
{
    canvas->set_paint_labels(display_label_option->isChecked());
}

void MainWindow::toggle_draw_square()
{
    canvas->set_drawing_shape_to_square(draw_squares_option->isChecked());
}
