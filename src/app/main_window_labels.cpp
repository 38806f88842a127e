// The window's wiring of the box commands: the canvas's drawn box and the label list's
// edit request go to them, and the window answers the little they ask of it.
#include "app/main_window.h"

#include "app/box_commands.h"
#include "canvas/canvas.h"
#include "ui/label_panel.h"

#include <QStatusBar>

class MainWindow::BoxSide : public BoxWindow {
public:
    explicit BoxSide(MainWindow& window) : window_(window) { }
    WindowCommands& commands() override { return *window_.commands_; }
    void copy_boxes_of(const QString& image_path) override
    {
        window_.show_bounding_box_from_annotation_file(image_path, LoadAs::Edit);
    }
    void save() override { window_.save_file(); }

private:
    MainWindow& window_;
};

void MainWindow::build_box_commands()
{
    box_commands_ = new BoxCommands(*workspace_, {this, dialogs_.get(), statusBar(), canvas, label_panel},
                                    std::make_unique<BoxSide>(*this), this);
    connect(canvas, &Canvas::box_drawn, box_commands_, &BoxCommands::label_drawn_box);
    // After the label dialog has closed: the next key is for the image again.
    connect(canvas, &Canvas::box_drawn, canvas, [this] { canvas->setFocus(); });
    connect(canvas, &Canvas::box_drawing_changed, box_commands_, &BoxCommands::follow_box_drawing);
    connect(label_panel, &LabelPanel::edit_requested, box_commands_, &BoxCommands::edit_label);
}
