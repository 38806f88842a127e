#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

// What the user tells the program about a detection model of their own.
struct DetectorSettings {
    QString model_path;   // an ONNX object-detection graph
    QString classes_path; // one class name a line; empty: the names stored in the model
    float confidence = 0.25f;
    float iou = 0.45f;    // class-wise non-maximum suppression
    int input_size = 640; // used when the model's input size is not fixed

    bool operator==(const DetectorSettings& other) const
    {
        return model_path == other.model_path && classes_path == other.classes_path && confidence == other.confidence &&
               iou == other.iou && input_size == other.input_size;
    }
    bool operator!=(const DetectorSettings& other) const { return !(*this == other); }
};

// One box a model proposes, in the pixels of the image it was given, clipped to it.
struct Detection {
    QRectF box;
    int class_index = 0; // into Detector::class_names()
    float score = 0.f;
};

// A loaded model. Detection is slow (tens to hundreds of milliseconds), so callers run it
// off the GUI thread; one detector runs one image at a time.
class Detector {
public:
    virtual ~Detector() = default;
    virtual QStringList class_names() const = 0;
    virtual std::vector<Detection> detect(const QImage& image) = 0;
};

// Loads the model of `settings` and runs it once on a blank picture, so that a file that
// is not a usable model is refused here, with the reason in `error`, rather than on the
// first image.
std::unique_ptr<Detector> load_detector(const DetectorSettings& settings, QString* error);
