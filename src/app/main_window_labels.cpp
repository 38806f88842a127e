// The label list and the commands that act on boxes: labelling new boxes, renaming,
// "difficult", visibility and the filter, selection kept in step with the canvas,
// drawing and editing modes, delete, duplicate, copy or move by right-drag, colours,
// copying the previous image's boxes and the display options.
#include "app/main_window.h"

#include "canvas/canvas.h"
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
        ShapePtr shape = canvas->set_last_label(*text, colour, colour);
        add_label(shape);
        if (beginner()) {
            canvas->set_editing(true);
            actions.create->setEnabled(true);
        } else {
            actions.editMode->setEnabled(true);
        }
        set_dirty();
        if (!label_hist.contains(*text))
            label_hist.append(*text);
    } else {
        canvas->reset_all_lines();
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
        const ShapePtr shape = canvas->selected_shape;
        const auto it = shape ? shapes_to_items.find(shape) : shapes_to_items.end();
        if (it != shapes_to_items.end())
            it->second->setSelected(true);
        else
            label_list->clearSelection();
    }
    for (QAction* action :
         {actions.delete_, actions.copy, actions.edit, actions.shapeLineColor, actions.shapeFillColor})
        action->setEnabled(selected);
}

void MainWindow::label_selection_changed()
{
    QListWidgetItem* item = current_item();
    if (!item || !canvas->editing())
        return;
    const ShapePtr shape = items_to_shapes.value(item);
    if (!shape)
        return;
    _no_selection_slot = true;
    canvas->select_shape(shape);
    diffc_button->setChecked(shape->difficult);
}

void MainWindow::edit_label()
{
    if (!canvas->editing())
        return;
    QListWidgetItem* item = current_item();
    if (!item)
        return;
    const std::optional<QString> text = label_dialog->pop_up(dialogs(), item->text());
    if (!text)
        return;
    item->setText(*text);
    item->setBackground(generate_color_by_text(*text));
    set_dirty();
    update_combo_box();
}

void MainWindow::label_item_changed(QListWidgetItem* item)
{
    const ShapePtr shape = items_to_shapes.value(item);
    if (!shape)
        return;
    const QString label = item->text();
    if (label != shape->label) {
        shape->label = label;
        shape->line_color = generate_color_by_text(label);
        canvas->update(); // the box shows its new colour at once, not at the next repaint
        set_dirty();
    } else {
        canvas->set_shape_visible(shape, item->checkState() == Qt::Checked);
    }
}

void MainWindow::button_state()
{
    if (!canvas->editing())
        return;
    QListWidgetItem* item = current_item();
    if (!item && label_list->count() > 0)
        item = label_list->item(label_list->count() - 1);
    if (!item)
        return;
    const ShapePtr shape = items_to_shapes.value(item);
    if (!shape)
        return;
    const bool difficult_state = diffc_button->isChecked();
    if (difficult_state != shape->difficult) {
        shape->difficult = difficult_state;
        set_dirty();
    } else {
        canvas->set_shape_visible(shape, item->checkState() == Qt::Checked);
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
    if (!canvas->selected_shape)
        return;
    add_label(canvas->copy_selected_shape());
    shape_selection_changed(true);
}

void MainWindow::delete_selected_shape()
{
    // Nothing selected means nothing changed: the image must not turn dirty.
    const ShapePtr removed = canvas->delete_selected();
    if (!removed)
        return;
    remove_label(removed);
    set_dirty();
    if (no_shapes())
        set_group_enabled(actions.onShapesPresent, false);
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
    set_dirty();
}

void MainWindow::choose_shape_line_color()
{
    const auto colour = color_dialog->getColor(dialogs(), line_color, QStringLiteral("Choose Line Color"),
                                               DEFAULT_LINE_COLOR);
    if (colour && canvas->selected_shape) {
        canvas->selected_shape->line_color = *colour;
        canvas->update();
        set_dirty();
    }
}

void MainWindow::choose_shape_fill_color()
{
    const auto colour = color_dialog->getColor(dialogs(), fill_color, QStringLiteral("Choose Fill Color"),
                                               DEFAULT_FILL_COLOR);
    if (colour && canvas->selected_shape) {
        canvas->selected_shape->fill_color = *colour;
        canvas->update();
        set_dirty();
    }
}

void MainWindow::copy_shape()
{
    // Without a dragged copy nothing is added, and a second row for the selected box
    // would break the one-row-per-box pairing.
    if (!canvas->selected_shape || !canvas->selected_shape_copy)
        return;
    canvas->end_move(true);
    add_label(canvas->selected_shape);
    set_dirty();
}

void MainWindow::move_shape()
{
    if (!canvas->selected_shape || !canvas->selected_shape_copy)
        return;
    canvas->end_move(false);
    set_dirty();
}

void MainWindow::copy_previous_bounding_boxes()
{
    const int index = m_img_list.indexOf(file_path);
    if (index <= 0)
        return;
    show_bounding_box_from_annotation_file(m_img_list.at(index - 1));
    save_file();
}

void MainWindow::toggle_polygons(bool value)
{
    set_shape_check_states([value](QListWidgetItem*) { return value; });
}

void MainWindow::toggle_paint_labels_option()
{
    for (const ShapePtr& shape : canvas->shapes)
        shape->paint_label = display_label_option->isChecked();
}

void MainWindow::toggle_draw_square()
{
    canvas->set_drawing_shape_to_square(draw_squares_option->isChecked());
}
