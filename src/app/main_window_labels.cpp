// The window's side of editing boxes: the label question for a drawn box, the drawing and
// editing modes, the colour dialogs, and the commands the actions call on the selected
// box. What changes is the box editor's to decide; the window asks, reads the canvas and
// hands over the answers.
#include "app/main_window.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "ui/label_panel.h"
#include "ui/color_dialog.h"
#include "ui/label_dialog.h"
#include "ui/utils.h"
#include "workspace/box_editor.h"

#include <QAction>
#include <QCheckBox>

void MainWindow::label_drawn_box()
{
    BoxEditor& editor = workspace_->editor();
    std::optional<QString> label = editor.label_without_asking(label_panel->use_default_label()->isChecked());
    if (!label) {
        if (!labels_->classes().isEmpty()) {
            label_dialog->deleteLater();
            label_dialog = new LabelDialog(QStringLiteral("Enter object label"), this, labels_->classes());
        }
        label = label_dialog->pop_up(dialogs(), editor.label_to_offer());
        editor.label_answered(label);
    }
    label_panel->difficult()->setChecked(false);
    if (!label) {
        canvas->discard_drawn_box();
        return;
    }
    editor.create(canvas->drawn_box(), *label);
    if (commands_->beginner()) {
        canvas->set_editing(true);
        actions().create->setEnabled(true);
    } else {
        actions().editMode->setEnabled(true);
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
    if (const std::optional<QString> label = label_dialog->pop_up(dialogs(), document_->box(index).label))
        workspace_->editor().relabel(index, *label);
}

void MainWindow::duplicate_selected_box()
{
    const int index = canvas->selected_index();
    if (index < 0)
        return;
    workspace_->editor().duplicate(index, canvas->duplicate_points());
    // The duplicate is the one selected, as it is the one the user goes on with.
    canvas->select_shape(canvas->shapes().last());
}

void MainWindow::delete_selected_box()
{
    workspace_->editor().remove(canvas->selected_index());
}

void MainWindow::choose_default_line_color()
{
    const auto colour = color_dialog->getColor(dialogs(), preferences_->line_color(),
                                               QStringLiteral("Choose line color"), DEFAULT_LINE_COLOR);
    if (!colour)
        return;
    preferences_->set_line_color(*colour);
    canvas->update();
    document_->default_colour_changed();
}

void MainWindow::choose_shape_line_color()
{
    if (const auto colour = color_dialog->getColor(dialogs(), preferences_->line_color(),
                                                   QStringLiteral("Choose Line Color"), DEFAULT_LINE_COLOR))
        workspace_->editor().recolour_line(canvas->selected_index(), *colour);
}

void MainWindow::choose_shape_fill_color()
{
    if (const auto colour = color_dialog->getColor(dialogs(), preferences_->fill_color(),
                                                   QStringLiteral("Choose Fill Color"), DEFAULT_FILL_COLOR))
        workspace_->editor().recolour_fill(canvas->selected_index(), *colour);
}

void MainWindow::copy_dragged_box()
{
    // Without a dragged copy nothing is added, and a second row for the selected box
    // would break the one-row-per-box pairing.
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy())
        return;
    workspace_->editor().drop_copy(index, canvas->take_dragged_copy());
    canvas->select_shape(canvas->shapes().last());
}

void MainWindow::move_dragged_box()
{
    const int index = canvas->selected_index();
    if (index < 0 || !canvas->selected_shape_copy())
        return;
    workspace_->editor().move(index, canvas->take_dragged_copy());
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
