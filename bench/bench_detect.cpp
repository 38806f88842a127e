// The cost of detecting boxes in one photo with a detection model, against the network's
// forward pass alone.
//
// One 1920x1080 picture (already decoded: decoding is the same for any use of a picture)
// through the test graph of about a nano model's cost (tests/fixtures/models/nano_640.onnx,
// made by scripts/make_test_models.py): the whole detection (letterbox, input blob,
// forward pass, output decoding, suppression, mapping back to the picture) and the forward
// pass alone on the same blob, interleaved over ROUNDS rounds. The target: the whole at
// most 1.1x the forward pass (medians). Also printed: each stage apart.
//
// Pinned to one CPU, with OpenCV's own thread pool off, so that both sides are the same
// single-threaded work measured in thread CPU time.
//
// Usage: bench_detect [model.onnx]   (one round in quick mode, see bench_support.h)

#include "bench_support.h"

#include "detect/onnx_detector.h"

#include <QCoreApplication>
#include <QImage>

#include <opencv2/core/utility.hpp>

#include <cstdio>

namespace {

const int ROUNDS = full_or_quick(15, 1);

// Something like a photo: smooth gradients with fine detail, so that scaling has work to
// do.
QImage photo()
{
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x / 8 + (x * y) % 7) & 0xff, (y / 5 + x % 11) & 0xff, ((x + y) / 13) & 0xff);
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    DetectorSettings settings;
    settings.model_path = args.size() > 1 ? args[1]
                                          : QStringLiteral(BW_SOURCE_DIR "/tests/fixtures/models/nano_640.onnx");

    const int cpu = pin_to_one_cpu();
    cv::setNumThreads(0);
    QString error;
    std::unique_ptr<OnnxDetector> detector = OnnxDetector::load(settings, &error);
    if (!detector) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(settings.model_path), qPrintable(error));
        return 2;
    }
    const QImage picture = photo();
    std::printf("model %s: input %d, %.1f GFLOPs, %lld boxes a pass; picture %dx%d; pinned to CPU %d, %d rounds\n\n",
                qPrintable(settings.model_path), detector->input_size(), detector->gflops(),
                static_cast<long long>(detector->output_shape().boxes), picture.width(), picture.height(), cpu, ROUNDS);

    Letterbox letterbox;
    const cv::Mat blob = detector->blob(picture, &letterbox);
    size_t found = 0;
    detector->detect(picture); // warm-up: first-run allocations
    std::vector<double> whole, forward, blob_ms, decode_ms;
    for (int round = 0; round < ROUNDS; ++round) {
        double start = thread_cpu_ms();
        const cv::Mat output = detector->forward(blob);
        forward.push_back(thread_cpu_ms() - start);

        start = thread_cpu_ms();
        found = detector->detect(picture).size();
        whole.push_back(thread_cpu_ms() - start);

        start = thread_cpu_ms();
        Letterbox lb;
        const cv::Mat again = detector->blob(picture, &lb);
        blob_ms.push_back(thread_cpu_ms() - start);
        start = thread_cpu_ms();
        check_work(detector->decode(output, lb).size() == found, "decoding the forward pass's output");
        decode_ms.push_back(thread_cpu_ms() - start);
        check_work(again.total() == blob.total(), "making the blob");
    }
    // The test graph proposes four boxes, two of them one class and overlapping.
    check_work(found == 3, "the model's boxes were not found");

    const double ratio = median(whole) / median(forward);
    std::printf("forward pass alone:     median %8.2f ms  (min %8.2f)\n", median(forward), minimum(forward));
    std::printf("whole detection:        median %8.2f ms  (min %8.2f)\n", median(whole), minimum(whole));
    std::printf("  letterbox + blob:     median %8.2f ms\n", median(blob_ms));
    std::printf("  decode + suppression: median %8.2f ms\n", median(decode_ms));
    std::printf("\nwhole / forward: %.3f (target <= 1.1) %s\n", ratio, ratio <= 1.1 ? "met" : "MISSED");
    return bench_exit_code(ratio <= 1.1);
}
