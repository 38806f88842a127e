#include "workspace/detection_service.h"

#include "workspace/settings.h"
#include "workspace/settings_keys.h"

#include <QtConcurrent/QtConcurrentRun>

LoadedModel::LoadedModel(Loader loader, DetectorSettings settings)
    : loader_(std::move(loader)), settings_(std::move(settings))
{
}

LoadedModel::LoadedModel(std::unique_ptr<Detector> detector, DetectorSettings settings)
    : settings_(std::move(settings)), detector_(std::move(detector)), tried_(true)
{
}

QString LoadedModel::load()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return load_locked();
}

QString LoadedModel::load_locked()
{
    if (!tried_) {
        tried_ = true;
        QString error;
        detector_ = loader_ ? loader_(settings_, &error) : nullptr;
        if (!detector_)
            load_error_ = error.isEmpty() ? QStringLiteral("The model could not be loaded") : error;
    }
    return detector_ ? QString() : load_error_;
}

DetectionResult LoadedModel::detect(const QImage& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    DetectionResult result;
    result.error = load_locked();
    if (!result.error.isEmpty())
        return result;
    result.class_names = detector_->class_names();
    result.detections = detector_->detect(image);
    return result;
}

DetectionService::DetectionService(LoadedModel::Loader loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader))
{
    pool_.setMaxThreadCount(1);
}

DetectionService::~DetectionService()
{
    pool_.waitForDone();
}

void DetectionService::set_loader(LoadedModel::Loader loader)
{
    loader_ = std::move(loader);
    model_.reset();
}

void DetectionService::restore(const Settings& settings)
{
    auto text = [&settings](const char* key) { return settings.get(QString::fromLatin1(key)).toString(); };
    DetectionOptions o;
    o.detector.model_path = text(SETTING_DETECT_MODEL);
    o.detector.classes_path = text(SETTING_DETECT_CLASSES);
    o.mapping_path = text(SETTING_DETECT_MAPPING);
    bool ok = false;
    const double confidence = settings.get(QString::fromLatin1(SETTING_DETECT_CONFIDENCE)).toDouble(&ok);
    if (ok && confidence > 0 && confidence <= 1)
        o.detector.confidence = float(confidence);
    const double iou = settings.get(QString::fromLatin1(SETTING_DETECT_IOU)).toDouble(&ok);
    if (ok && iou > 0 && iou <= 1)
        o.detector.iou = float(iou);
    const int size = settings.get(QString::fromLatin1(SETTING_DETECT_SIZE)).toInt(&ok);
    if (ok && size >= 32 && size <= 4096)
        o.detector.input_size = size;
    o.add_new_classes = settings.get(QString::fromLatin1(SETTING_DETECT_ADD_CLASSES), false).toBool();
    o.include_annotated = settings.get(QString::fromLatin1(SETTING_DETECT_INCLUDE_ANNOTATED), false).toBool();
    options_ = o;
    model_.reset();
}

void DetectionService::store(Settings& settings) const
{
    const DetectionOptions& o = options_;
    settings.set(QString::fromLatin1(SETTING_DETECT_MODEL), o.detector.model_path);
    settings.set(QString::fromLatin1(SETTING_DETECT_CLASSES), o.detector.classes_path);
    settings.set(QString::fromLatin1(SETTING_DETECT_MAPPING), o.mapping_path);
    settings.set(QString::fromLatin1(SETTING_DETECT_CONFIDENCE), double(o.detector.confidence));
    settings.set(QString::fromLatin1(SETTING_DETECT_IOU), double(o.detector.iou));
    settings.set(QString::fromLatin1(SETTING_DETECT_SIZE), o.detector.input_size);
    settings.set(QString::fromLatin1(SETTING_DETECT_ADD_CLASSES), o.add_new_classes);
    settings.set(QString::fromLatin1(SETTING_DETECT_INCLUDE_ANNOTATED), o.include_annotated);
}

bool DetectionService::apply(const DetectionOptions& options, QString* error)
{
    std::shared_ptr<LoadedModel> model = model_;
    if (!model || model->settings() != options.detector) {
        QString reason;
        std::unique_ptr<Detector> detector = options.detector.model_path.isEmpty() ? nullptr
                                                                                   : loader_(options.detector, &reason);
        if (!detector) {
            if (error)
                *error = options.detector.model_path.isEmpty()
                             ? QStringLiteral("Choose a model file.")
                             : (reason.isEmpty() ? QStringLiteral("The model could not be loaded") : reason);
            return false;
        }
        model = std::make_shared<LoadedModel>(std::move(detector), options.detector);
    } else if (!model->load().isEmpty()) {
        // Kept from an earlier failed first run: the same file, tried again.
        model = std::make_shared<LoadedModel>(loader_, options.detector);
        const QString reason = model->load();
        if (!reason.isEmpty()) {
            if (error)
                *error = reason;
            return false;
        }
    }
    options_ = options;
    model_ = std::move(model);
    return true;
}

std::shared_ptr<LoadedModel> DetectionService::model()
{
    if (!model_ || model_->settings() != options_.detector)
        model_ = std::make_shared<LoadedModel>(loader_, options_.detector);
    return model_;
}

QFuture<DetectionResult> DetectionService::detect(const QImage& image)
{
    std::shared_ptr<LoadedModel> model = this->model();
    return QtConcurrent::run(&pool_, [model, image] { return model->detect(image); });
}
