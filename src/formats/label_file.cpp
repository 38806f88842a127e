/*
 * Saves a set of labelled shapes through one of three format writers and turns the failures of a
 * save into LabelFileError. Pascal VOC and YOLO saves take the image's names and size, reduce each
 * shape to an integer box and then write; the CreateML save hands the shapes over as they are. The
 * verified mark is copied into the writer before anything is written. The shared suffix decides
 * which file names count as label files.
 */
#include "formats/label_file.h"

#include "formats/create_ml_io.h"
#include "formats/format_io.h"
#include "formats/pascal_voc_io.h"
#include "formats/yolo_io.h"

#include <QDir>

#include <climits>
#include <cmath>
#include <exception>
#include <new>

// is_label_file lower-cases the file's extension but not this value, so a suffix containing
// capitals would match no file.
QString LabelFile::suffix = QString::fromLatin1(XML_EXT);

namespace {

// Runs one save and lets nothing but LabelFileError escape it.
template <typename Save> void guarded_save(Save&& save)
{
    // The order of the handlers matters: a LabelFileError passes through unchanged, and bad_alloc
    // must come before std::exception, its base class, to get its own message.
    try {
        save();
    } catch (const LabelFileError&) {
        throw;
    } catch (const FormatError& error) {
        throw LabelFileError(error.message());
    } catch (const std::bad_alloc&) {
        throw LabelFileError(QStringLiteral("Not enough memory to save the annotation"));
    } catch (const std::exception& error) {
        throw LabelFileError(QString::fromUtf8(error.what()));
    }
}

} // namespace

ImageFacts LabelFile::image_facts(const QString& image_path, const QImage& image_data)
{
    ImageFacts facts;
    facts.folder_name = parent_folder_name(image_path);
    facts.file_name = last_path_component(image_path);
    // Plain loading: a stored orientation is not applied here.
    const QImage image = image_data.isNull() ? QImage(image_path) : image_data;
    // Height comes first: a colour image 640 wide and 480 high gives {480, 640, 3}. An image that
    // could not be loaded is null and gives a height and width of 0 without raising an error here.
    facts.img_size = {image.height(), image.width(), image.isGrayscale() ? 1 : 3};
    return facts;
}

namespace {

// Hands the boxes and the verified mark to a Pascal VOC or YOLO writer (same interface).
template <typename Writer> void add_boxes(Writer& writer, const QList<SavedShape>& shapes, bool verified)
{
    writer.verified = verified;
    for (const SavedShape& shape : shapes) {
        // The conversion throws for unusable points. Both callers add the boxes before they call
        // the writer's save, so one bad shape stops the operation before the target file is
        // written.
        const std::array<int, 4> box = LabelFile::convert_points_to_bnd_box(shape.points);
        writer.add_bnd_box(box[0], box[1], box[2], box[3], shape.label, shape.difficult ? 1 : 0);
    }
}

} // namespace

void LabelFile::save_pascal_voc_format(const QString& filename, const QList<SavedShape>& boxes,
                                       const QString& image_file, const QImage& image, const std::optional<QColor>&,
                                       const std::optional<QColor>&, const QString&)
{
    guarded_save([&] {
        const ImageFacts facts = image_facts(image_file, image);
        PascalVocWriter writer(facts.folder_name, facts.file_name, facts.img_size, QStringLiteral("Unknown"),
                               image_file);
        add_boxes(writer, boxes, verified);
        writer.save(filename);
    });
}

void LabelFile::save_yolo_format(const QString& filename, const QList<SavedShape>& boxes, const QString& image_file,
                                 const QImage& image, QStringList& class_list, const std::optional<QColor>&,
                                 const std::optional<QColor>&, const QString&)
{
    guarded_save([&] {
        const ImageFacts facts = image_facts(image_file, image);
        YOLOWriter writer(facts.folder_name, facts.file_name, facts.img_size, QStringLiteral("Unknown"), image_file);
        add_boxes(writer, boxes, verified);
        // class_list is the caller's own list, passed by reference, so labels added during the
        // save remain visible to the caller afterwards.
        writer.save(class_list, filename);
    });
}

void LabelFile::save_create_ml_format(const QString& filename, const QList<SavedShape>& boxes,
                                      const QString& image_file, const QImage&, const QStringList&,
                                      const std::optional<QColor>&, const std::optional<QColor>&, const QString&)
{
    guarded_save([&] {
        // The size list is left empty and the image is not loaded. The shapes keep their original
        // points, so the clamping and truncation of convert_points_to_bnd_box are not applied
        // here. The target path goes in at construction, which is why write takes no argument.
        CreateMLWriter writer(parent_folder_name(image_file), last_path_component(image_file), QVector<int>(), boxes,
                              filename, QStringLiteral("Unknown"), image_file);
        writer.verified = verified;
        writer.write();
    });
}

bool LabelFile::is_label_file(const QString& filename)
{
    const QString name = last_path_component(filename);
    int start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('.'))
        ++start;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // This covers names without a dot, where dot is -1, and names whose only dots are leading
    // ones: for ".xml" start is 1 and dot is 0. "a.b.xml" passes and is judged by ".xml" alone.
    if (dot < start)
        return false;
    return name.mid(dot).toLower() == suffix;
}

std::array<int, 4> LabelFile::convert_points_to_bnd_box(const QVector<QPointF>& points)
{
    if (points.isEmpty())
        throw LabelFileError(QStringLiteral("A box without points cannot be saved"));
    // Checked before the minimum and maximum are taken, because comparisons with NaN are false and
    // could let a bad corner vanish from the result.
    for (const QPointF& point : points)
        if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
            throw LabelFileError(QStringLiteral("A box corner lies outside any image"));
    double x_min = points.first().x();
    double y_min = points.first().y();
    double x_max = x_min;
    double y_max = y_min;
    for (const QPointF& point : points) {
        x_min = std::min(x_min, point.x());
        y_min = std::min(y_min, point.y());
        x_max = std::max(x_max, point.x());
        y_max = std::max(y_max, point.y());
    }
    // Pixel positions start at 1 in these files; the maxima are left alone.
    if (x_min < 1)
        x_min = 1;
    if (y_min < 1)
        y_min = 1;
    // Points (0.4, 10.9) and (50.7, 80.2) end up as {1, 10, 50, 80}: the low x is raised to 1 and
    // the other values lose their fractions.
    std::array<int, 4> box{};
    const double values[4] = {x_min, y_min, x_max, y_max};
    for (int i = 0; i < 4; ++i) {
        const double truncated = std::trunc(values[i]);
        // Converting a double outside the range of int is undefined, so the range is tested before
        // the cast. Testing the truncated value still accepts 2147483647.5.
        if (!std::isfinite(truncated) || truncated < INT_MIN || truncated > INT_MAX)
            throw LabelFileError(QStringLiteral("A box corner lies outside any image"));
        box[static_cast<size_t>(i)] = static_cast<int>(truncated);
    }
    return box;
}
