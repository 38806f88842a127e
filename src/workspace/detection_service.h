#pragma once

#include "detect/detector.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Settings;

// Everything the user set for pre-labelling: the model's own settings, and how its
// classes meet the class list.
struct DetectionOptions {
    DetectorSettings detector;
    QString mapping_path;           // empty: no mapping file
    bool add_new_classes = false;   // model classes the list lacks become classes
    bool include_annotated = false; // folder runs take images with annotations too

    bool operator==(const DetectionOptions& other) const
    {
        return detector == other.detector && mapping_path == other.mapping_path &&
               add_new_classes == other.add_new_classes && include_annotated == other.include_annotated;
    }
    bool operator!=(const DetectionOptions& other) const { return !(*this == other); }
};

// What one detection gave: the boxes and the model's class names, or why there are none.
struct DetectionResult {
    std::vector<Detection> detections;
    QStringList class_names;
    QString error; // empty: the model ran
};

// One model, loaded on first use and then kept. Any thread may run it; runs wait for
// each other, since a detector takes one image at a time.
class LoadedModel {
public:
    using Loader = std::function<std::unique_ptr<Detector>(const DetectorSettings&, QString*)>;
    LoadedModel(Loader loader, DetectorSettings settings);
    // A model that is loaded already.
    LoadedModel(std::unique_ptr<Detector> detector, DetectorSettings settings);

    const DetectorSettings& settings() const { return settings_; }
    // Loads the model unless it is loaded (a failed load is not tried again); the reason
    // when it cannot be.
    QString load();
    DetectionResult detect(const QImage& image);

private:
    QString load_locked();

    std::mutex mutex_;
    Loader loader_;
    const DetectorSettings settings_;
    std::unique_ptr<Detector> detector_;
    QString load_error_;
    bool tried_ = false;
};

// The model the window detects with: the options the user set (kept in the settings
// file), the model they name, loaded once and kept while its settings stay the same, and
// the single-image detection, which runs on a thread of its own so that the window keeps
// painting. Tests give it a loader of their own, so no real model is needed.
class DetectionService : public QObject {
    Q_OBJECT
public:
    // What becomes of a detection's result, on the service's thread.
    using Done = std::function<void(const DetectionResult& result)>;

    explicit DetectionService(LoadedModel::Loader loader = load_detector, QObject* parent = nullptr);
    // Waits for a detection still running; its `done` is not called.
    ~DetectionService() override;

    // Models are loaded by `loader` from now on (tests load fakes); one loaded is let go.
    void set_loader(LoadedModel::Loader loader);

    const DetectionOptions& options() const { return options_; }
    // A model file was set.
    bool configured() const { return !options_.detector.model_path.isEmpty(); }

    void restore(const Settings& settings);
    void store(Settings& settings) const;

    // New options. The model is loaded now, on this thread (its settings unchanged: the
    // loaded one is kept), so a file that is not a usable model is refused here; false
    // with the reason then, and the options stay as they were.
    bool apply(const DetectionOptions& options, QString* error);

    // The model of the options in force (loaded on its first run).
    std::shared_ptr<LoadedModel> model();

    // Runs the model on `image` on a thread of the service's; the result comes back to
    // this object's thread by a queued call, which hands it to `done` (never run, copied
    // or destroyed on the other thread). One image at a time: false, and nothing started,
    // while a detection is under way.
    bool detect(const QImage& image, Done done);
    // A detection was started and its `done` not called yet.
    bool detecting() const { return run_ != nullptr; }

private slots:
    // The queued call of a finished detection.
    void finish_run();

private:
    struct Run;
    class Task;

    LoadedModel::Loader loader_;
    DetectionOptions options_;
    std::shared_ptr<LoadedModel> model_; // null until first needed
    std::unique_ptr<Run> run_;           // the detection under way
    QThreadPool pool_;                   // destroyed before run_, waiting for the task
};
