#pragma once

#include "workspace/detection_service.h"

#include <QObject>
#include <QString>
#include <memory>

class Canvas;
class DialogHost;
class QStatusBar;
class QWidget;
class Workspace;

// What the detection commands need of the window beyond its widgets.
class DetectWindow {
public:
    virtual ~DetectWindow() = default;
    // The file list's mark of an image whose annotation file was written.
    virtual void refresh_mark(const QString& image_path) = 0;
    // Reads the open image's boxes again from its annotation file (a new history).
    virtual void reload_annotation() = 0;
};

// Pre-labelling with a model: "Detector settings...", "Detect Boxes" on the open image
// and "Detect Boxes in Folder...". The model and its options are the DetectionService's;
// these commands ask the questions, map the model's classes onto the class list and hand
// the boxes to the box editor (the open image) or to the folder run (the files).
class DetectCommands : public QObject {
    Q_OBJECT
public:
    struct Parts {
        QWidget* window = nullptr; // the parent of the dialogs
        DialogHost* dialogs = nullptr;
        QStatusBar* status_bar = nullptr;
        Canvas* canvas = nullptr;
    };
    DetectCommands(Workspace& workspace, const Parts& parts, std::unique_ptr<DetectWindow> window,
                   LoadedModel::Loader loader = load_detector, QObject* parent = nullptr);
    ~DetectCommands() override;

    DetectionService& service() { return service_; }

    // The settings dialog; true when accepted (the model then loaded).
    bool edit_settings();
    // Runs the model on the open image in the background; its boxes are added as one
    // command when it is done, if the same image is still open.
    void detect_boxes();
    // A detection of the open image is under way.
    bool detecting() const { return service_.detecting(); }
    // The folder run, with its progress dialog; returns when it is over.
    void detect_folder();

signals:
    // A detection of the open image ended (boxes added or not).
    void detection_done();

private:
    void detected(const QString& image_path, qint64 image_key, const DetectionResult& result);
    // The mapping of the options in force, or false after saying why it cannot be read.
    bool make_mapping(class ClassMapping& mapping);
    void message(const QString& title, const QString& text, bool error);
    void status(const QString& text, int delay = 5000);

    Workspace& workspace_;
    Parts parts_;
    std::unique_ptr<DetectWindow> window_;
    DetectionService service_;
};
