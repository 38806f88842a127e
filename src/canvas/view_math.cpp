/*
 * Turns widget sizes, wheel deltas and zoom factors into the zoom percentages, step counts and pan
 * offsets of the image view. The functions keep no state, so they can be called in any order. Pan
 * and centring offsets are in image pixels and share one mapping: a point's widget position is
 * (point + centring + pan) x scale. The pan functions pass their scale through usable_scale()
 * before dividing by it, and centring_offset() supplies the centring term to those that compute it
 * themselves.
 */
#include "canvas/view_math.h"

#include <algorithm>
#include <climits>
#include <cmath>

int truncate_to_int(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

int floor_div(int numerator, int divisor)
{
    int q = numerator / divisor;
    // C++ division truncates toward zero, so a negative quotient with a remainder is one too high:
    // -1 / 120 gives 0 and becomes -1, while -120 divides evenly and stays -1.
    if ((numerator % divisor != 0) && (numerator < 0))
        --q;
    return q;
}

static constexpr double MIN_FACTOR = ZOOM_MIN_PERCENT / 100.0;

static bool usable_length(double v)
{
    return std::isfinite(v) && v > 0.0;
}

double fit_window_factor(const QSizeF& area, const QSizeF& image)
{
    const double w = image.width();
    const double h = image.height();
    if (!usable_length(w) || !usable_length(h))
        return 1.0;
    const double w1 = area.width() - 2.0;
    const double h1 = area.height() - 2.0;
    if (!usable_length(w1) || !usable_length(h1))
        return MIN_FACTOR;
    // The tighter direction decides. For an 802 x 602 area and a 1600 x 900 image, 1.78 >= 1.33,
    // so the width rules: 800 / 1600 = 0.5, and the height of 450 fits into 600.
    return (w / h >= w1 / h1) ? w1 / w : h1 / h;
}

double fit_width_factor(double area_width, double image_width)
{
    if (!usable_length(image_width))
        return 1.0;
    const double w1 = area_width - 2.0;
    if (!usable_length(w1))
        return MIN_FACTOR;
    return w1 / image_width;
}

int zoom_percent_for_factor(double factor)
{
    if (std::isnan(factor))
        return 100;
    return std::clamp(truncate_to_int(100.0 * factor), ZOOM_MIN_PERCENT, ZOOM_MAX_PERCENT);
}

int wheel_zoom_units(int delta)
{
    return floor_div(delta, 120);
}

int wheel_light_step(int delta)
{
    // 5 * delta cannot overflow for real wheel deltas, but stay in 64 bits anyway.
    const long long scaled = 5LL * delta;
    long long q = scaled / 120;
    if (scaled % 120 != 0 && scaled < 0)
        --q;
    return static_cast<int>(q);
}

double wheel_scroll_step(int delta, double scale)
{
    const double units = delta / 120.0;
    // The floor of 0.01 bounds the step at tiny, zero or negative scales. One notch at scale 2
    // moves 20 image pixels.
    const double s = std::isfinite(scale) ? std::max(scale, 0.01) : 1.0;
    return 40.0 * units / s;
}

int physical_wheel_delta(int delta, bool inverted)
{
    // -INT_MIN does not exist; no wheel sends it, but stay defined.
    if (!inverted)
        return delta;
    return delta == INT_MIN ? INT_MAX : -delta;
}

QPointF anchored_pan_offset(const QPointF& anchor, const QPointF& local, double scale, const QPointF& center_offset)
{
    return anchor / usable_scale(scale) - local - center_offset;
}

QPointF centring_offset(const QSizeF& widget, const QSizeF& image, double scale)
{
    const double s = usable_scale(scale);
    const double w = image.width() * s;
    const double h = image.height() * s;
    const double x = widget.width() > w ? (widget.width() - w) / (2.0 * s) : 0.0;
    const double y = widget.height() > h ? (widget.height() - h) / (2.0 * s) : 0.0;
    return QPointF(x, y);
}

QPointF centred_pan_offset(const QSizeF& view, const QSizeF& image, double scale)
{
    const double s = usable_scale(scale);
    const QPointF half_view(view.width() / (2.0 * s), view.height() / (2.0 * s));
    const QPointF half_image(image.width() / 2.0, image.height() / 2.0);
    // An image smaller than the view in both directions gives 0, as centring alone suffices; a
    // 1000-pixel length in a 400-pixel view at scale 1 gives 200 - 0 - 500 = -300.
    return half_view - centring_offset(view, image, s) - half_image;
}

namespace {

// One direction of bounded_pan_offset: `pan` for an image of `length` in a view of `room`
// (both in screen pixels) whose left edge sits at (centring + pan) x scale.
double bounded_pan(double room, double length, double centring, double scale, double pan)
{
    const double keep = std::min(length, room / 2.0);
    const double lowest = keep - length; // the image's far edge `keep` into the view
    const double highest = room - keep;  // its near edge `keep` before the view's end
    const double edge = (centring + pan) * scale;
    if (!std::isfinite(edge))
        return -centring;
    // The limits cannot cross, since lowest is at most 0 and highest at least room / 2. Room 800
    // and length 1000 give keep 400 and an edge between -600 and 400.
    return std::clamp(edge, lowest, highest) / scale - centring;
}

} // namespace

QPointF bounded_pan_offset(const QSizeF& view, const QSizeF& image, double scale, const QPointF& pan)
{
    const double s = usable_scale(scale);
    if (!usable_length(view.width()) || !usable_length(view.height()) || !usable_length(image.width()) ||
        !usable_length(image.height()))
        return pan;
    const QPointF centring = centring_offset(view, image, s);
    return QPointF(bounded_pan(view.width(), image.width() * s, centring.x(), s, pan.x()),
                   bounded_pan(view.height(), image.height() * s, centring.y(), s, pan.y()));
}

double usable_scale(double scale)
{
    return (std::isfinite(scale) && scale > 0.0) ? scale : 1.0;
}
