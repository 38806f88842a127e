#include "app/reduced_decode.h"

#include "app/image_problems.h"

#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace {

// Picture pixels per image pixel that an image of `image_size` needs to show fitted into a
// view of `view_pixels`. The window shows a new image fitted into the view; a little room
// is kept for the zoom's rounding and for a view a few pixels larger than measured.
double needed_resolution(const QSize& image_size, const QSizeF& view_pixels)
{
    const double fit = std::min(view_pixels.width() / image_size.width(), view_pixels.height() / image_size.height());
    return fit * 1.02;
}

} // namespace

int reduction_factor(const QSize& image_size, const QSizeF& view_pixels)
{
    if (image_size.isEmpty() || view_pixels.isEmpty())
        return 1;
    const double needed = needed_resolution(image_size, view_pixels);
    for (int factor : {8, 4, 2})
        if (1.0 / factor >= needed)
            return factor;
    return 1;
}

namespace {

// The factor `reader`'s JPEG is reduced by, and its size with the stored orientation applied.
int factor_for(QImageReader& reader, const QSizeF& view_pixels, QSize* full)
{
    const QByteArray kind = reader.format();
    if (view_pixels.isEmpty() || (kind != "jpeg" && kind != "jpg"))
        return 1;
    const QSize stored = reader.size();
    if (!stored.isValid() || exceeds_allocation_limit(stored))
        return 1;
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    *full = turned ? stored.transposed() : stored;
    return reduction_factor(*full, view_pixels);
}

} // namespace

QImage shrunk_to_view(const QImage& reduced, const QSize& full_size, const QSizeF& view_pixels)
{
    if (reduced.isNull() || full_size.isEmpty() || view_pixels.isEmpty())
        return reduced;
    const double needed = needed_resolution(full_size, view_pixels);
    // (Less a hair, so that a product like 408.00000000000006 stays 408.)
    const auto side = [needed](int full) { return static_cast<int>(std::ceil(full * needed - 1e-9)); };
    const QSize target(std::min(reduced.width(), side(full_size.width())),
                       std::min(reduced.height(), side(full_size.height())));
    // Under a fifth saved is not worth a rescale.
    if (qint64(target.width()) * target.height() * 5 > qint64(reduced.width()) * reduced.height() * 4)
        return reduced;
    return reduced.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool worth_reducing(const QString& path, const QSizeF& view_pixels)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize full;
    return factor_for(reader, view_pixels, &full) > 1;
}

ReducedPicture decode_reduced(const QString& path, const QSizeF& view_pixels)
{
    ReducedPicture result;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize full;
    const int factor = factor_for(reader, view_pixels, &full);
    if (factor == 1)
        return result;
    const QSize stored = reader.size();
    // Qt's JPEG reader picks libjpeg's scale from the ratio of the sizes and rescales
    // whatever libjpeg delivers to the size asked for. Rounding down keeps the ratio at
    // least `factor`, so libjpeg scales by exactly 1/factor, and a picture a pixel larger
    // than asked for (sides not divisible by it) costs only a rescale of the small picture.
    reader.setScaledSize(QSize(std::max(1, stored.width() / factor), std::max(1, stored.height() / factor)));
    result.image = reader.read();
    if (!result.image.isNull())
        result.full_size = full;
    return result;
}
