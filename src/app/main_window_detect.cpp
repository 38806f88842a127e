// The window's wiring of pre-labelling with a model: the detection commands ask the
// window only for the file list's marks and for the open image's boxes to be read again.
#include "app/main_window.h"

#include "app/annotation_marks.h"
#include "app/detect_commands.h"

#include <QStatusBar>

class MainWindow::DetectSide : public DetectWindow {
public:
    explicit DetectSide(MainWindow& window) : window_(window) { }
    void refresh_mark(const QString& image_path) override { window_.refresh_file_mark(image_path); }
    void reload_annotation() override
    {
        const QString image = window_.file_path();
        window_.show_bounding_box_from_annotation_file(image);
    }

private:
    MainWindow& window_;
};

void MainWindow::build_detect_commands()
{
    detect_commands_ = new DetectCommands(*workspace_, {this, dialogs_.get(), statusBar(), canvas},
                                          std::make_unique<DetectSide>(*this), load_detector, this);
}
