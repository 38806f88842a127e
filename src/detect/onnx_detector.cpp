/*
 * Loads an ONNX detection network chosen by the user and runs it on pictures. load() takes the
 * class names and input shape from the settings and the file's header, lets OpenCV parse the same
 * bytes, and runs one grey picture to learn the output's layout. detect() then goes through
 * blob(), forward() and decode(), which rely on the input side, output names, layout and options
 * that load() stored. The Letterbox filled by blob() must travel with that picture's output to
 * decode().
 */
#include "detect/onnx_detector.h"

#include "detect/onnx_header.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Detector", text);
}

// One class name a line; blank lines and surrounding spaces do not count.
QStringList read_class_file(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = tr("The classes file %1 cannot be read: %2").arg(path, file.errorString());
        return {};
    }
    QStringList names;
    // Splitting at the line feed leaves the carriage return of Windows line ends, which trimmed()
    // removes.
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        // Class indices count only the lines kept here: "cat", a blank line and "dog" make dog
        // class 1.
        if (!name.isEmpty())
            names.append(name);
    }
    if (names.isEmpty())
        *error = tr("The classes file %1 holds no class name").arg(path);
    return names;
}

// The side of the square input the model fixes, 0 when it leaves it open, -1 when it
// fixes something this program cannot feed.
int fixed_input_size(const std::vector<int64_t>& shape)
{
    // The order is batch, channels, height, width. A shape with another number of dimensions
    // counts as open, and the trial run in load() decides whether the model works.
    if (shape.size() != 4)
        return 0;
    const int64_t h = shape[2];
    const int64_t w = shape[3];
    // Open dimensions arrive as -1 from the header reader, so {1, 3, -1, -1} gives 0 and {1, 3,
    // 640, 640} gives 640. {1, 3, 384, 640} and a side fixed alone, {1, 3, 640, -1}, both give -1
    // below.
    if (h <= 0 && w <= 0)
        return 0;
    if (h != w || h > 8192 || (shape[1] > 0 && shape[1] != 3))
        return -1;
    return static_cast<int>(h);
}

} // namespace

std::unique_ptr<OnnxDetector> OnnxDetector::load(const DetectorSettings& settings, QString* error)
{
    const QString path = settings.model_path;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        *error = tr("The model file %1 cannot be read: %2")
                     .arg(path, path.isEmpty() ? tr("no file is chosen") : file.errorString());
        return nullptr;
    }
    // The file is read once, and both the header reader and OpenCV work on these bytes.
    const QByteArray bytes = file.readAll();
    const std::optional<OnnxHeader> header = read_onnx_header(bytes);
    if (!header) {
        *error = tr("%1 is not an ONNX model").arg(QFileInfo(path).fileName());
        return nullptr;
    }

    // The constructor is private, so std::make_unique could not call it. The unique_ptr frees the
    // half-built detector on each early return.
    std::unique_ptr<OnnxDetector> detector(new OnnxDetector);
    // A classes file takes precedence over the names in the model, which are then not looked at.
    if (!settings.classes_path.isEmpty()) {
        detector->names_ = read_class_file(settings.classes_path, error);
        if (detector->names_.isEmpty())
            return nullptr;
    } else {
        detector->names_ = class_names_from_metadata(header->metadata.value(QStringLiteral("names")));
        if (detector->names_.isEmpty()) {
            *error = tr("The model %1 does not store its class names: choose a classes file (one name a line)")
                         .arg(QFileInfo(path).fileName());
            return nullptr;
        }
    }

    const int fixed = fixed_input_size(header->input_shape);
    if (fixed < 0) {
        *error = tr("The model's input has the shape %1; only square colour pictures can be given to it")
                     .arg(shape_text(header->input_shape));
        return nullptr;
    }
    // The size from the settings matters only when the model leaves its own open; a fixed one has
    // passed its upper limit in fixed_input_size().
    if (fixed == 0 && (settings.input_size < 32 || settings.input_size > 8192)) {
        *error = tr("The input size %1 is not from 32 to 8192").arg(settings.input_size);
        return nullptr;
    }
    detector->input_ = fixed > 0 ? fixed : settings.input_size;
    // Written as negated ranges so that NaN, which fails every comparison, is refused too.
    if (!(settings.confidence >= 0.f && settings.confidence <= 1.f) || !(settings.iou >= 0.f && settings.iou <= 1.f)) {
        *error = tr("The thresholds must be from 0 to 1");
        return nullptr;
    }
    detector->options_.classes = detector->names_.size();
    detector->options_.confidence = settings.confidence;
    detector->options_.iou = settings.iou;

    // OpenCV reports models it cannot parse or run by throwing, so parsing and the trial run both
    // sit inside the try and end as a text in `error`.
    try {
        detector->net_ = cv::dnn::readNetFromONNX(bytes.constData(), static_cast<size_t>(bytes.size()));
        if (detector->net_.empty()) {
            *error = tr("The model %1 holds no network").arg(QFileInfo(path).fileName());
            return nullptr;
        }
        detector->net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        detector->net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // forward() asks for these outputs by name, so they must be stored before the trial run.
        detector->outputs_ = detector->net_.getUnconnectedOutLayersNames();
        if (detector->outputs_.empty()) {
            *error = tr("The model %1 has no output").arg(QFileInfo(path).fileName());
            return nullptr;
        }
        // A blank picture through the whole network: a model that cannot run, or whose
        // output is not a detection layout for these classes, is refused now.
        QImage blank(detector->input_, detector->input_, QImage::Format_RGB32);
        // The same grey that blob() puts around a picture.
        blank.fill(QColor(114, 114, 114));
        Letterbox letterbox;
        const cv::Mat output = detector->forward(detector->blob(blank, &letterbox));
        std::vector<int64_t> shape;
        for (int i = 0; i < output.dims; ++i)
            shape.push_back(output.size[i]);
        if (output.type() != CV_32F) {
            *error = tr("The model's output is not of 32-bit floating-point numbers");
            return nullptr;
        }
        // The `::` is needed because the member output_shape() hides the free function here.
        // Whether the shape was accepted is read from `error` alone; load_detector() hands in an
        // empty string.
        detector->output_ = ::output_shape(shape, detector->options_.classes, error);
        if (!error->isEmpty())
            return nullptr;
    } catch (const cv::Exception& e) {
        *error = tr("The model %1 cannot be run: %2")
                     .arg(QFileInfo(path).fileName(), QString::fromStdString(e.err).trimmed());
        return nullptr;
    } catch (const std::exception& e) {
        *error = tr("The model %1 cannot be run: %2").arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what()));
        return nullptr;
    }
    error->clear();
    return detector;
}

// Builds the input tensor of 1 x 3 x side x side floats, with the red, green and blue planes one
// after another and values from 0 to 1. `letterbox` is filled in even when there is no picture to
// draw.
cv::Mat OnnxDetector::blob(const QImage& image, Letterbox* letterbox) const
{
    *letterbox = Letterbox::fit(image.size(), input_);
    const int side = input_;
    const int sizes[] = {1, 3, side, side};
    cv::Mat out(4, sizes, CV_32F);
    float* planes[3] = {out.ptr<float>(0, 0), out.ptr<float>(0, 1), out.ptr<float>(0, 2)};
    const float grey = 114.f / 255.f;
    const size_t area = static_cast<size_t>(side) * static_cast<size_t>(side);
    // Grey goes everywhere first, so whatever the picture does not cover remains as margin. Each
    // plane can be filled as one run because a newly allocated cv::Mat is continuous.
    for (float* plane : planes)
        std::fill(plane, plane + area, grey);
    if (image.isNull() || letterbox->scaled.isEmpty())
        return out;

    // Every format in one conversion; smooth scaling works on 32-bit pixels anyway.
    QImage picture = image.convertToFormat(QImage::Format_RGB32);
    // The loops below take their bounds from the picture, so it must have exactly the letterbox's
    // size; keeping the aspect ratio in scaled() could round a side differently.
    if (picture.size() != letterbox->scaled)
        picture = picture.scaled(letterbox->scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const float unit = 1.f / 255.f;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        // Index of the row's first picture pixel within a plane: with side 640, top 80 and left 0,
        // row 0 starts at 80 x 640 = 51200.
        const size_t offset = static_cast<size_t>(y + letterbox->top) * static_cast<size_t>(side) +
                              static_cast<size_t>(letterbox->left);
        float* r = planes[0] + offset;
        float* g = planes[1] + offset;
        float* b = planes[2] + offset;
        for (int x = 0; x < picture.width(); ++x) {
            r[x] = static_cast<float>(qRed(line[x])) * unit;
            g[x] = static_cast<float>(qGreen(line[x])) * unit;
            b[x] = static_cast<float>(qBlue(line[x])) * unit;
        }
    }
    return out;
}

cv::Mat OnnxDetector::forward(const cv::Mat& blob)
{
    // The input is kept as state in net_, so two threads must not run the same detector at once.
    net_.setInput(blob);
    std::vector<cv::Mat> results;
    net_.forward(results, outputs_);
    // Only the first output is used. With none, the empty Mat fails the type check in decode().
    return results.empty() ? cv::Mat() : results.front();
}

std::vector<Detection> OnnxDetector::decode(const cv::Mat& output, const Letterbox& letterbox) const
{
    // With 80 classes a box takes 85 values in the BoxRows layout and 84 otherwise.
    // decode_output() gets a bare pointer without a length, so the total must match exactly: 8400
    // boxes of 84 values need 705600.
    const int64_t per_box = output_.layout == OutputLayout::BoxRows ? 5 + options_.classes : 4 + options_.classes;
    if (output.type() != CV_32F || !output.isContinuous() ||
        static_cast<int64_t>(output.total()) != per_box * output_.boxes)
        return {};
    return decode_output(output.ptr<float>(), output_, options_, letterbox);
}

// An empty result can mean that nothing was found, that the picture left nothing to scale, or that
// OpenCV failed; the caller cannot tell these apart.
std::vector<Detection> OnnxDetector::detect(const QImage& image)
{
    Letterbox letterbox;
    const cv::Mat input = blob(image, &letterbox);
    if (letterbox.scaled.isEmpty())
        return {};
    try {
        return decode(forward(input), letterbox);
    } catch (const cv::Exception&) {
        // The same network ran at load on a picture of the same input size.
        return {};
    }
}
