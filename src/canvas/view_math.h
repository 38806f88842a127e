#pragma once

#include <QPointF>
#include <QSize>
#include <QSizeF>

// The arithmetic behind viewing the image: zoom factors for the fit modes, the zoom that
// keeps a point under the cursor, wheel steps for zoom, brightness and scrolling, and the
// label text size. Pure functions, so that the window's slots only read widgets, call
// these and write the canvas.

constexpr int ZOOM_MIN_PERCENT = 10;
constexpr int ZOOM_MAX_PERCENT = 1000;
constexpr int LIGHT_NEUTRAL_PERCENT = 50;

// Converts to int truncating toward zero; NaN gives 0 and values beyond the int range
// are clamped, so a wild double never becomes undefined behaviour.
int truncate_to_int(double value);

// Python-style floor division (rounds toward negative infinity); divisor must be > 0.
int floor_div(int numerator, int divisor);

// Zoom factor that fits the whole image into the central area (area minus a 2 px frame).
// When the area leaves no room (2 px or less in width or height) the factor is the
// smallest zoom, ZOOM_MIN_PERCENT / 100: that is where the formula heads as the area
// shrinks, and it keeps the zoom finite and positive. An empty image gives 1.0.
double fit_window_factor(const QSizeF& area, const QSizeF& image);

// Zoom factor that fits the image width into the central area; same rules as above for a
// width of 2 px or less or an empty image.
double fit_width_factor(double area_width, double image_width);

// The zoom widget value for a factor: 100 x factor truncated toward zero (computed in
// double precision, so 0.29 gives 28), clamped to the zoom range.
int zoom_percent_for_factor(double factor);

// Whole zoom steps of a Ctrl+wheel delta: floor(delta / 120). -1..-120 give -1,
// 0..119 give 0.
int wheel_zoom_units(int delta);

// Brightness change of a Ctrl+Shift+wheel delta: floor(5 x delta / 120).
int wheel_light_step(int delta);

// Pan offset change, in image pixels, of a plain wheel delta: 40 screen pixels per notch.
// The view scrolls as every scroll area of the platform does with the same delta: a
// notch away from the user (positive) shows what lies above, so the image moves down.
// The platform has already turned the delta round where the user asked for "natural"
// scrolling.
double wheel_scroll_step(int delta, double scale);

// The wheel delta as the wheel itself turned (positive: away from the user), whatever the
// platform's scrolling direction: zoom and brightness follow the hand, as a slider does.
int physical_wheel_delta(int delta, bool inverted);

// The pan offset that shows image point `local` under widget point `anchor` at zoom
// `scale`, given the centring offset `center_offset` at that zoom.
QPointF anchored_pan_offset(const QPointF& anchor, const QPointF& local, double scale, const QPointF& center_offset);

// Offset, in image pixels, that centres an image smaller than the widget at zoom `scale`;
// 0 in a direction where the scaled image does not fit.
QPointF centring_offset(const QSizeF& widget, const QSizeF& image, double scale);

// The pan offset that puts the image's centre at the centre of a view of `view` size.
QPointF centred_pan_offset(const QSizeF& view, const QSizeF& image, double scale);

// `pan` moved back just as far as needed for the image to stay in view: in each direction
// at least half the view's length of it stays on show, or all of it when it is shorter
// than that. An image edge can come to the middle of the view (room to work at the
// edges) but the image can never be pushed out of sight. An empty view or image leaves
// `pan` as it is.
QPointF bounded_pan_offset(const QSizeF& view, const QSizeF& image, double scale, const QPointF& pan);

// A zoom factor that is safe to divide by (non-finite or non-positive values give 1).
double usable_scale(double scale);
