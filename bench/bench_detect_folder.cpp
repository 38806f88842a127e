// "Detect Boxes in Folder" over 200 images with the nano-cost test graph
// (tests/fixtures/models/nano_640.onnx, about 8 GFLOPs a picture), through the window as a
// user runs it: the progress dialog, the files written as it goes, the file list's marks
// following.
//
// Reference (measured in the same run, alternating with the folder run): the same model
// run on each image alone, one after the other, summed (decoding not counted). Target:
// the whole folder run (decoding, detection, mapping, writing, the GUI's updates) at most
// 1.1x that sum, both in the CPU time of the whole process (the wall times, printed too,
// move with whatever else the shared machine runs). While the folder run goes, the longest gap between the ticks of a
// 10 ms timer on the GUI thread: at most 50 ms.
//
// Pinned to one CPU (see bench_support.h): the model runs on one CPU both ways, and the
// GUI thread shares it with the run, as a stall meter must see it. Quick mode runs the
// small 320 graph over 3 images once. Optional arguments: the model file, the number of photos.
#include "bench_support.h"

#include "app/detect_commands.h"
#include "app/main_window.h"
#include "ui/detect_progress_dialog.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "ui/resources_init.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// Waits out the progress dialog while the run goes; every question gets its usual answer.
class WaitingDialogs : public CancelAllDialogs {
public:
    int run(QDialog& dialog) override
    {
        auto* progress = qobject_cast<DetectProgressDialog*>(&dialog);
        if (!progress)
            return QDialog::Rejected;
        // A loop that sleeps between events, as the dialog's own does (processEvents with a
        // time limit would spin, taking the CPU from the run it waits for).
        QEventLoop loop;
        QObject::connect(progress, &QDialog::finished, &loop, &QEventLoop::quit);
        if (!progress->over())
            loop.exec();
        return progress->result();
    }
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override
    {
        last_message = text;
        return QMessageBox::Ok;
    }
    QString last_message;
};

// The real detector, with the time its detections take (any thread).
class TimedDetector : public Detector {
public:
    explicit TimedDetector(std::unique_ptr<Detector> inner) : inner_(std::move(inner)) { }
    QStringList class_names() const override { return inner_->class_names(); }
    std::vector<Detection> detect(const QImage& image) override
    {
        QElapsedTimer timer;
        timer.start();
        std::vector<Detection> found = inner_->detect(image);
        spent_ns += timer.nsecsElapsed();
        return found;
    }
    static inline std::atomic<qint64> spent_ns{0};

private:
    std::unique_ptr<Detector> inner_;
};

// CPU time of the whole process (every thread): what the work costs, whatever else the
// shared machine is busy with.
double process_cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Photos of 1280x720 that differ from each other.
QStringList make_photos(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        QImage image(1280, 720, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 120, 200));
        QPainter painter(&image);
        for (int k = 0; k < 12; ++k)
            painter.fillRect((i * 53 + k * 97) % 1200, (i * 31 + k * 61) % 650, 80 + k * 7, 60 + k * 5,
                             QColor::fromHsv((i * 11 + k * 29) % 360, 200, 150));
        painter.end();
        const QString path = QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i + 1, 4, 10, QLatin1Char('0'));
        image.save(path, "JPEG", 90);
        paths.append(path);
    }
    return paths;
}

void remove_annotations(const QString& folder)
{
    QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.xml")}, QDir::Files))
        dir.remove(name);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    prepare_bench_environment(home);
    QApplication app(argc, argv);
    init_boxwright_resources();
    const int cpu = pin_to_one_cpu();

    const QString model_path = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                        : QStringLiteral(BW_SOURCE_DIR "/tests/fixtures/models/%1")
                                              .arg(bench_quick() ? QStringLiteral("columns_320.onnx")
                                                                 : QStringLiteral("nano_640.onnx"));
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : full_or_quick(200, 3);
    // The speed of a vCPU here drifts by a fifth over tens of seconds: an odd number of
    // alternating runs, so that the medians are runs of their own.
    const int runs = full_or_quick(3, 1);
    QTemporaryDir work;
    const QString folder = work.path() + QStringLiteral("/photos");
    const QStringList photos = make_photos(folder, count);

    auto dialogs = std::make_shared<WaitingDialogs>();
    MainWindow window(folder, QString(), QString(), dialogs);
    window.actions().auto_saving->setChecked(false);
    window.resize(1366, 768);
    window.show();
    process_events_for(500);
    check_work(window.workspace().dataset().images().size() == count && !window.file_path().isEmpty(),
               "the folder opened with its first image");
    DetectCommands& detect = *window.parts().detect;
    detect.service().set_loader([](const DetectorSettings& settings, QString* error) -> std::unique_ptr<Detector> {
        std::unique_ptr<Detector> real = load_detector(settings, error);
        return real ? std::make_unique<TimedDetector>(std::move(real)) : nullptr;
    });
    DetectionOptions options;
    options.detector.model_path = model_path;
    options.add_new_classes = true; // every box is written, whatever its class
    QString error;
    if (!check_work(detect.service().apply(options, &error), "the model loaded"))
        std::fprintf(stderr, "%s\n", qPrintable(error));
    std::shared_ptr<LoadedModel> model = detect.service().model();
    std::printf("%d photos of 1280x720, model %s, pinned to CPU %d\n", count, qPrintable(model_path), cpu);

    std::vector<double> alone_ms, folder_ms, alone_cpu, folder_cpu, stall_ms;
    int boxes_alone = 0;
    for (int run = 0; run < runs; ++run) {
        double sum = 0, cpu_ms = 0;
        boxes_alone = 0;
        for (const QString& photo : photos) {
            QImageReader reader(photo);
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            QElapsedTimer timer;
            const double cpu_start = process_cpu_ms();
            timer.start();
            const DetectionResult result = model->detect(image);
            sum += timer.nsecsElapsed() / 1e6;
            cpu_ms += process_cpu_ms() - cpu_start;
            boxes_alone += int(result.detections.size());
        }
        alone_ms.push_back(sum);
        alone_cpu.push_back(cpu_ms);

        remove_annotations(folder);
        window.load_file(photos.first()); // no boxes shown from an earlier run
        drain_events();
        StallMeter stalls;
        TimedDetector::spent_ns = 0;
        stalls.start();
        QElapsedTimer timer;
        const double cpu_start = process_cpu_ms();
        timer.start();
        window.actions().detect_folder->trigger();
        folder_ms.push_back(timer.nsecsElapsed() / 1e6);
        folder_cpu.push_back(process_cpu_ms() - cpu_start);
        stalls.stop();
        stall_ms.push_back(stalls.longest_ms());
        const int written = QDir(folder).entryList({QStringLiteral("*.xml")}, QDir::Files).size();
        check_work(boxes_alone > 0 && written == count, "the folder run wrote every photo's annotation file");
        std::printf(
            "run %d: alone %.0f ms wall / %.0f ms CPU (sum of %d detections), folder run %.0f ms wall / %.0f ms "
            "CPU (detections in it %.0f ms wall), longest GUI gap %.1f ms\n",
            run + 1, alone_ms.back(), alone_cpu.back(), count, folder_ms.back(), folder_cpu.back(),
            TimedDetector::spent_ns / 1e6, stall_ms.back());
    }
    std::printf("end message: %s\n", qPrintable(dialogs->last_message.section(QLatin1Char('\n'), 0, 0)));
    check_work(window.parts().file_list_panel->model().annotated_count() == count,
               "the file list marks every photo annotated");
    const double alone = median(alone_cpu);
    const double whole = median(folder_cpu);
    const double stall = *std::max_element(stall_ms.begin(), stall_ms.end());
    std::printf("sum of the detections alone: median %.0f ms CPU (%.1f ms a photo), %.0f ms wall\n", alone,
                alone / count, median(alone_ms));
    std::printf("folder run: median %.0f ms CPU, %.0f ms wall\n", whole, median(folder_ms));
    std::printf("ratio folder run / detections alone, wall time (noisy on a shared machine): %.3f\n",
                median(folder_ms) / median(alone_ms));
    std::printf("ratio folder run / detections alone, CPU time: %.3f  (target <= 1.1)\n", whole / alone);
    std::printf("longest gap between 10 ms ticks during the folder runs: %.1f ms  (target <= 50)\n", stall);
    const bool ok = whole / alone <= 1.1 && stall <= 50.0;
    if (!bench_quick())
        std::printf("%s\n", ok ? "PASS" : "FAIL");
    return bench_exit_code(ok);
}
