#include "detect/detector.h"

#include <QCoreApplication>

std::unique_ptr<Detector> load_detector(const DetectorSettings& settings, QString* error)
{
    Q_UNUSED(settings);
    if (error) {
        *error = QCoreApplication::translate("Detector", "Detection models are not supported yet");
    }
    return nullptr;
}
