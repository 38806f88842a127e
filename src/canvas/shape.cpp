#include "canvas/shape.h"

#include "canvas/geometry.h"
#include "canvas/view_math.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

const QColor DEFAULT_LINE_COLOR(0, 255, 0, 128);
const QColor DEFAULT_FILL_COLOR(255, 0, 0, 128);
const QColor DEFAULT_SELECT_LINE_COLOR(255, 255, 255, 255);
const QColor DEFAULT_SELECT_FILL_COLOR(0, 128, 255, 155);
const QColor DEFAULT_VERTEX_FILL_COLOR(0, 255, 0, 255);
const QColor DEFAULT_HVERTEX_FILL_COLOR(255, 0, 0, 255);

QColor Shape::class_line_color = DEFAULT_LINE_COLOR;
QColor Shape::class_fill_color = DEFAULT_FILL_COLOR;
QColor Shape::class_vertex_fill_color = DEFAULT_VERTEX_FILL_COLOR;
QColor Shape::select_line_color = DEFAULT_SELECT_LINE_COLOR;
QColor Shape::select_fill_color = DEFAULT_SELECT_FILL_COLOR;
QColor Shape::h_vertex_fill_color = DEFAULT_HVERTEX_FILL_COLOR;
int Shape::point_type = Shape::P_ROUND;
double Shape::point_size = 8;
double Shape::scale = 1.0;
int Shape::outline_width = 2;

Shape::Shape(const QString& label_, const std::optional<QColor>& line_color_, bool difficult_, bool paint_label_)
    : label(label_), difficult(difficult_), paint_label(paint_label_), line_color(line_color_)
{
    _highlight_settings.insert(NEAR_VERTEX, {4.0, P_ROUND});
    _highlight_settings.insert(MOVE_VERTEX, {1.5, P_SQUARE});
}

void Shape::add_point(const QPointF& point)
{
    if (!reach_max_points())
        points.append(point);
}

std::optional<QPointF> Shape::pop_point()
{
    if (points.isEmpty())
        return std::nullopt;
    return points.takeLast();
}

namespace {

bool same_look(const Shape::MarkerLook& a, const Shape::MarkerLook& b)
{
    return a.type == b.type && a.diameter == b.diameter && a.pen_width == b.pen_width && a.pen_color == b.pen_color &&
           a.fill_color == b.fill_color && a.antialias == b.antialias && a.device_pixel_ratio == b.device_pixel_ratio;
}

QImage render_marker(const Shape::MarkerLook& look)
{
    const double d = look.diameter;
    // Room for the pen's outer half and the antialiased edge; an even side puts the
    // centre on a pixel corner.
    int side = static_cast<int>(std::ceil(d + look.pen_width + 2.0));
    side += side % 2;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, look.antialias);
    QPen pen(QColor::fromRgba64(QRgba64::fromRgba64(look.pen_color)));
    pen.setWidthF(look.pen_width);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(side / 2.0, side / 2.0);
    QPainterPath path;
    if (look.type == Shape::P_SQUARE)
        path.addRect(centre.x() - d / 2, centre.y() - d / 2, d, d);
    else if (look.type == Shape::P_ROUND)
        path.addEllipse(centre, d / 2.0, d / 2.0);
    painter.drawPath(path);
    painter.fillPath(path, QColor::fromRgba64(QRgba64::fromRgba64(look.fill_color)));
    painter.end();
    image.setDevicePixelRatio(look.device_pixel_ratio);
    return image;
}

} // namespace

QImage Shape::marker_image(const MarkerLook& look)
{
    // A marker larger than this (absurd marker sizes or pens at extreme zoom) is drawn as a
    // path rather than kept.
    constexpr double LARGEST = 512;
    if (!(look.diameter + look.pen_width <= LARGEST))
        return QImage();
    // A view shows a few looks at a time (plain, selected, highlighted, a few line
    // colours); a zoom or colour change brings new ones, and the old go when the list
    // is full.
    constexpr int KEPT = 48;
    static std::vector<std::pair<MarkerLook, QImage>> kept;
    for (const auto& entry : kept)
        if (same_look(entry.first, look))
            return entry.second;
    if (kept.size() >= KEPT)
        kept.clear();
    kept.emplace_back(look, render_marker(look));
    return kept.back().second;
}

namespace {

// Perceived brightness, 0 to 255.
int luminance(const QColor& c)
{
    return (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
}

// A frame `thickness` pixels wide along the inside of `outer`.
void fill_frame(QPainter& painter, const QRect& outer, int thickness, const QColor& color)
{
    if (outer.width() <= 2 * thickness || outer.height() <= 2 * thickness) {
        painter.fillRect(outer, color);
        return;
    }
    const int inner_height = outer.height() - 2 * thickness;
    painter.fillRect(QRect(outer.left(), outer.top(), outer.width(), thickness), color);
    painter.fillRect(QRect(outer.left(), outer.bottom() + 1 - thickness, outer.width(), thickness), color);
    painter.fillRect(QRect(outer.left(), outer.top() + thickness, thickness, inner_height), color);
    painter.fillRect(QRect(outer.right() + 1 - thickness, outer.top() + thickness, thickness, inner_height), color);
}

} // namespace

double Shape::paint_margin()
{
    // The thicker outline of a highlighted box, half of it outside the edge, its halo, and
    // a pixel of rounding; the handles are accounted for separately.
    return (outline_width + 1) / 2.0 + 1.0 + 2.0;
}

QColor Shape::halo_color(const QColor& line)
{
    return luminance(line) >= 128 ? QColor(0, 0, 0, 200) : QColor(255, 255, 255, 200);
}

QColor Shape::text_color(const QColor& background)
{
    return luminance(background) >= 128 ? QColor(Qt::black) : QColor(Qt::white);
}

QColor Shape::paint_color() const
{
    QColor color = effective_line_color();
    color.setAlpha(255);
    return color;
}

void Shape::paint(QPainter& painter)
{
    if (points.isEmpty())
        return;
    if (paint_label && label.isNull())
        label = QStringLiteral("");

    QColor line = selected ? select_line_color : effective_line_color();
    line.setAlpha(255); // a see-through outline vanishes on a busy picture
    const QColor halo = halo_color(line);
    const bool stands_out = selected || hovered;
    const int width = std::clamp(outline_width, 1, 3) + (stands_out ? 1 : 0);
    const QTransform to_device = painter.combinedTransform();
    const bool box = _closed && points.size() == MAX_POINTS && to_device.type() <= QTransform::TxScale;

    if (!box) {
        // A box still being drawn, or a guide: cosmetic lines keep their screen width.
        QPainterPath line_path;
        line_path.moveTo(points.at(0));
        for (const QPointF& p : qAsConst(points))
            line_path.lineTo(p);
        if (_closed)
            line_path.lineTo(points.at(0));
        painter.setBrush(Qt::NoBrush);
        QPen pen(halo);
        pen.setCosmetic(true);
        pen.setWidth(width + 2);
        painter.setPen(pen);
        painter.drawPath(line_path);
        pen.setColor(line);
        pen.setWidth(width);
        painter.setPen(pen);
        painter.drawPath(line_path);
        if (fill)
            painter.fillPath(line_path, selected ? select_fill_color : effective_fill_color());
        return;
    }

    // Whole device pixels, with antialiasing off: crisp lines of exactly `width` pixels at
    // every zoom. Edges far outside the device are pulled in to just outside it, which keeps
    // the coordinates small at high zoom and paints nothing more.
    const QRectF on_device = to_device.mapRect(bounding_rect());
    const QPaintDevice* device = painter.device();
    const double reach = 32;
    const double right_limit = device ? device->width() + reach : 1e6;
    const double bottom_limit = device ? device->height() + reach : 1e6;
    auto snap = [](double v, double lo, double hi) { return static_cast<int>(std::lround(std::clamp(v, lo, hi))); };
    const int left = snap(on_device.left(), -reach, right_limit);
    const int top = snap(on_device.top(), -reach, bottom_limit);
    const int right = snap(on_device.right(), -reach, right_limit);
    const int bottom = snap(on_device.bottom(), -reach, bottom_limit);
    const int half = width / 2;
    const QRect outer(QPoint(left - half, top - half), QPoint(right - half + width - 1, bottom - half + width - 1));

    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (fill && right > left && bottom > top)
        painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)),
                         selected ? select_fill_color : effective_fill_color());
    fill_frame(painter, outer.adjusted(-1, -1, 1, 1), width + 2, halo);
    fill_frame(painter, outer, width, line);
    painter.restore();
    if (stands_out)
        paint_markers(painter, halo);
}

void Shape::paint_markers(QPainter& painter, const QColor& border)
{
    // Every marker of a shape with a highlighted vertex takes the highlight colour.
    vertex_fill_color = _highlight_index ? h_vertex_fill_color : class_vertex_fill_color;

    // Each marker look is drawn once into a small image that is then copied, untransformed,
    // to each corner's device position, rounded to whole device pixels (half a pixel off at
    // most). That needs a plain scale and translation; anything else draws the markers as
    // paths.
    const QTransform to_device = painter.combinedTransform();
    const double zoom = to_device.m11();
    const bool plain = to_device.type() <= QTransform::TxScale && zoom > 0 && zoom == to_device.m22();
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;

    MarkerLook look;
    look.type = point_type;
    look.diameter = point_size * dpr;
    look.pen_width = dpr;
    look.pen_color = border.rgba64();
    look.fill_color = effective_vertex_fill_color().rgba64();
    look.antialias = painter.testRenderHint(QPainter::Antialiasing);
    look.device_pixel_ratio = dpr;
    MarkerLook highlight_look = look;
    if (_highlight_index) {
        const auto setting = _highlight_settings.value(_highlight_mode, {1.0, point_type});
        highlight_look.diameter *= setting.first;
        highlight_look.type = setting.second;
    }
    const QImage normal = plain ? marker_image(look) : QImage();
    const QImage highlighted = plain && _highlight_index ? marker_image(highlight_look) : normal;
    if (normal.isNull() || highlighted.isNull()) {
        QPainterPath vertex_path;
        for (int i = 0; i < points.size(); ++i)
            draw_vertex(vertex_path, i);
        QPen pen(border);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.drawPath(vertex_path);
        painter.fillPath(vertex_path, effective_vertex_fill_color());
        return;
    }

    painter.save();
    painter.resetTransform(); // a device pixel ratio above 1 still scales: positions below are in logical pixels
    for (int i = 0; i < points.size(); ++i) {
        const QImage& marker = _highlight_index && *_highlight_index == i ? highlighted : normal;
        // The marker image's centre is a pixel corner (its side is even), so the vertex
        // goes to the nearest pixel corner too.
        const QPointF at = to_device.map(points.at(i)) * dpr;
        const QPointF top_left(std::round(at.x()) - marker.width() / 2, std::round(at.y()) - marker.height() / 2);
        painter.drawImage(top_left / dpr, marker);
    }
    painter.restore();
}

void Shape::draw_vertex(QPainterPath& path, int i)
{
    double d = point_size / usable_scale(scale);
    int shape = point_type;
    const QPointF point = points.at(i);
    if (_highlight_index && *_highlight_index == i) {
        const auto setting = _highlight_settings.value(_highlight_mode, {1.0, point_type});
        d *= setting.first;
        shape = setting.second;
    }
    vertex_fill_color = _highlight_index ? h_vertex_fill_color : class_vertex_fill_color;
    if (shape == P_SQUARE)
        path.addRect(point.x() - d / 2, point.y() - d / 2, d, d);
    else if (shape == P_ROUND)
        path.addEllipse(point, d / 2.0, d / 2.0);
}

std::optional<int> Shape::nearest_vertex(const QPointF& point, double epsilon) const
{
    std::optional<int> index;
    for (int i = 0; i < points.size(); ++i) {
        const double dist = distance(points.at(i) - point);
        if (dist <= epsilon) {
            index = i;
            epsilon = dist;
        }
    }
    return index;
}

bool Shape::contains_point(const QPointF& point) const
{
    // Outside the bounds nothing can contain the point; this spares building a path for
    // every box on every hover move.
    if (points.isEmpty())
        return false;
    const QRectF bounds = bounding_rect();
    if (point.x() < bounds.left() || point.x() > bounds.right() || point.y() < bounds.top() ||
        point.y() > bounds.bottom())
        return false;
    return make_path().contains(point);
}

QPainterPath Shape::make_path() const
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    path.moveTo(points.at(0));
    for (int i = 1; i < points.size(); ++i)
        path.lineTo(points.at(i));
    return path;
}

QRectF Shape::bounding_rect() const
{
    // The outline is made of straight lines only, so its bounds are those of its points.
    if (points.isEmpty())
        return QRectF();
    double left = points.at(0).x(), right = left;
    double top = points.at(0).y(), bottom = top;
    for (const QPointF& p : points) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void Shape::move_by(const QPointF& offset)
{
    for (QPointF& p : points)
        p += offset;
}

void Shape::move_vertex_by(int i, const QPointF& offset)
{
    points[resolve_index(i)] += offset;
}

void Shape::highlight_vertex(int i, int action)
{
    _highlight_index = i;
    _highlight_mode = action;
}

ShapePtr Shape::copy() const
{
    auto shape = Shape::create(label);
    shape->points = points; // QVector detaches on write, so the copy's points are its own
    shape->fill = fill;
    shape->selected = selected;
    shape->_closed = _closed;
    if (effective_line_color() != class_line_color)
        shape->line_color = effective_line_color();
    if (effective_fill_color() != class_fill_color)
        shape->fill_color = effective_fill_color();
    shape->difficult = difficult;
    return shape;
}
