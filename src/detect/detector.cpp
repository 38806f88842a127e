/*
 * Hands loading to OnnxDetector, with a local string so that callers may pass a null `error`.
 */
#include "detect/detector.h"

#include "detect/onnx_detector.h"

std::unique_ptr<Detector> load_detector(const DetectorSettings& settings, QString* error)
{
    QString reason;
    std::unique_ptr<Detector> detector = OnnxDetector::load(settings, &reason);
    if (error)
        *error = reason;
    return detector;
}
