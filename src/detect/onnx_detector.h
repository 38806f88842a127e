#pragma once

#include "detect/detector.h"
#include "detect/yolo_output.h"

#include <opencv2/dnn.hpp>

// A YOLO-style ONNX model run by OpenCV's DNN module on the CPU.
class OnnxDetector : public Detector {
public:
    // Reads and checks the model of `settings`, running it once on a blank picture;
    // null with the reason in `error` when it is not usable.
    static std::unique_ptr<OnnxDetector> load(const DetectorSettings& settings, QString* error);

    QStringList class_names() const override { return names_; }
    std::vector<Detection> detect(const QImage& image) override;

    int input_size() const { return input_; }
    OutputShape output_shape() const { return output_; }

    // The stages of detect(), apart so that they can be measured one by one: the picture
    // letterboxed into the network's input, the network run on it, its output decoded.
    cv::Mat blob(const QImage& image, Letterbox* letterbox) const;
    cv::Mat forward(const cv::Mat& blob);
    std::vector<Detection> decode(const cv::Mat& output, const Letterbox& letterbox) const;

private:
    OnnxDetector() = default;

    cv::dnn::Net net_;
    std::vector<cv::String> outputs_;
    QStringList names_;
    int input_ = 640;
    OutputShape output_;
    DecodeOptions options_;
};
