#include "workspace/detection_service.h"

#include "workspace/settings.h"
#include "workspace/settings_keys.h"
#include "workspace/thread_handoff.h"

#include <QRunnable>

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

// One detection: what the model works on and what it gave. Made and let go on the
// service's thread; the pool's thread only fills in `result`.
struct DetectionService::Run {
    std::shared_ptr<LoadedModel> model;
    QImage image;
    Done done;
    DetectionResult result;
};

// Runs the model for one Run on the pool's thread and asks the service, by a queued call,
// to take the result. Everything it reads was written on the service's thread before it
// was started; the pool deletes it.
class DetectionService::Task : public QRunnable {
public:
    Task(DetectionService* service, Run* run) : service_(service), run_(run) { }
    void run() override
    {
        handoff_receive(this);
        run_->result = run_->model->detect(run_->image);
        handoff_send(run_); // the result's last write
        QMetaObject::invokeMethod(service_, "finish_run", Qt::QueuedConnection);
        handoff_send(service_); // the last use of the service, seen by the wait for the pool
    }

private:
    DetectionService* service_; // outlives the task: its destructor waits for the pool
    Run* run_;
};

DetectionService::DetectionService(LoadedModel::Loader loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader))
{
    pool_.setMaxThreadCount(1);
}

DetectionService::~DetectionService()
{
    pool_.waitForDone();
    // The task's last use of this object, and a result whose queued call is never to be
    // delivered (it is let go here).
    handoff_receive(this);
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

bool DetectionService::detect(const QImage& image, Done done)
{
    if (run_)
        return false;
    run_ = std::make_unique<Run>();
    run_->model = model();
    run_->image = image;
    run_->done = std::move(done);
    auto* task = new Task(this, run_.get());
    handoff_send(task);
    pool_.start(task);
    return true;
}

void DetectionService::finish_run()
{
    if (!run_)
        return;
    handoff_receive(run_.get());
    // Gone before `done` runs, so that it may start the next detection.
    const std::unique_ptr<Run> run = std::move(run_);
    run->done(run->result);
}
