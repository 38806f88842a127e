#pragma once

#include <QColor>
#include <QImage>
#include <QMap>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>
#include <utility>

class QPainter;
class Shape;

// Shapes are shared and compared by identity: the canvas list, its visibility map, its
// hover and selection references and the window's label-row maps all hold the same object.
using ShapePtr = std::shared_ptr<Shape>;

extern const QColor DEFAULT_LINE_COLOR;
extern const QColor DEFAULT_FILL_COLOR;
extern const QColor DEFAULT_SELECT_LINE_COLOR;
extern const QColor DEFAULT_SELECT_FILL_COLOR;
extern const QColor DEFAULT_VERTEX_FILL_COLOR;
extern const QColor DEFAULT_HVERTEX_FILL_COLOR;

// One labelled, axis-aligned box: four corners in image pixels, in cyclic order
// (first corner, (opposite x, first y), opposite corner, (first x, opposite y)).
// Painted with a painter that is already scaled and translated into image coordinates;
// outlines and handles keep their screen size at every zoom.
class Shape {
public:
    static constexpr int P_SQUARE = 0;
    static constexpr int P_ROUND = 1;
    static constexpr int MOVE_VERTEX = 0;
    static constexpr int NEAR_VERTEX = 1;
    static constexpr int MAX_POINTS = 4;

    // Class-wide values shared by every shape. A C++ class cannot hold a static and a
    // per-object member of the same name, so the three class-wide colours that shapes may
    // override carry a "class_" prefix; the per-shape own colours keep the plain names.
    static QColor class_line_color;        // line colour of shapes without their own
    static QColor class_fill_color;        // fill colour of shapes without their own
    static QColor class_vertex_fill_color; // markers of a shape without a highlighted vertex
    static QColor select_line_color;
    static QColor select_fill_color;
    static QColor h_vertex_fill_color; // markers of a shape with a highlighted vertex
    static int point_type;
    static double point_size; // corner handle size in screen pixels
    static double scale;      // screen pixels per image pixel, set before each paint
    static int outline_width; // outline width in screen pixels (1 to 3), set before each paint

    explicit Shape(const QString& label = QString(), const std::optional<QColor>& line_color = std::nullopt,
                   bool difficult = false, bool paint_label = false);

    static ShapePtr create(const QString& label = QString(), const std::optional<QColor>& line_color = std::nullopt,
                           bool difficult = false, bool paint_label = false)
    {
        return std::make_shared<Shape>(label, line_color, difficult, paint_label);
    }

    // A null label means "no label"; painting the label text turns it into an empty one.
    QString label;
    QVector<QPointF> points;
    bool fill = false;
    bool selected = false;
    bool hovered = false; // under the cursor: stands out like the selected box
    bool difficult = false;
    bool paint_label = false;
    std::optional<int> _highlight_index;
    int _highlight_mode = NEAR_VERTEX;
    // Mode -> (size factor, marker shape) of the highlighted vertex.
    QMap<int, std::pair<double, int>> _highlight_settings;
    bool _closed = false;
    // Own colours; when absent the class-wide value applies (and later changes of it too).
    std::optional<QColor> line_color;
    std::optional<QColor> fill_color;
    std::optional<QColor> vertex_fill_color;

    QColor effective_line_color() const { return line_color.value_or(class_line_color); }
    QColor effective_fill_color() const { return fill_color.value_or(class_fill_color); }
    QColor effective_vertex_fill_color() const { return vertex_fill_color.value_or(class_vertex_fill_color); }

    void close() { _closed = true; }
    bool is_closed() const { return _closed; }

    bool reach_max_points() const { return points.size() >= MAX_POINTS; }
    void add_point(const QPointF& point);
    std::optional<QPointF> pop_point();

    // The outline with a one-pixel halo on both sides, the fill when `fill` is set, and the
    // corner handles of a selected or hovered box, which also gets a thicker outline. The
    // label tag is the canvas's, which places the tags of all boxes together.
    void paint(QPainter& painter);
    // Screen pixels that the painted outline, its halo and its handles reach beyond the
    // box's edges at most.
    static double paint_margin();
    // The halo colour that sets `line` off from any background: dark around light colours,
    // light around dark ones.
    static QColor halo_color(const QColor& line);
    // Black or white, whichever reads better on `background`.
    static QColor text_color(const QColor& background);
    // The colour a box's outline and tag are painted in: its line colour, made opaque.
    QColor paint_color() const;
    void draw_vertex(QPainterPath& path, int i);

    // How a vertex marker looks on the device: what its cached image depends on.
    // Sizes in device pixels.
    struct MarkerLook {
        int type = P_ROUND;
        double diameter = 0;
        double pen_width = 0;
        quint64 pen_color = 0; // QRgba64
        quint64 fill_color = 0;
        bool antialias = true;
        double device_pixel_ratio = 1;
    };
    // The marker drawn once into an image whose centre is the vertex (null: too large to
    // keep; draw it as a path).
    static QImage marker_image(const MarkerLook& look);

    std::optional<int> nearest_vertex(const QPointF& point, double epsilon) const;
    bool contains_point(const QPointF& point) const;
    QPainterPath make_path() const;
    QRectF bounding_rect() const;
    void move_by(const QPointF& offset);
    void move_vertex_by(int i, const QPointF& offset);
    void highlight_vertex(int i, int action);
    void highlight_clear() { _highlight_index.reset(); }
    ShapePtr copy() const;

    // Sequence access; a negative index counts from the end (-1 is the last point).
    int size() const { return points.size(); }
    QPointF at(int i) const { return points.at(resolve_index(i)); }
    QPointF& operator[](int i) { return points[resolve_index(i)]; }
    void set_point(int i, const QPointF& point) { points[resolve_index(i)] = point; }

private:
    void paint_markers(QPainter& painter, const QColor& border);
    int resolve_index(int i) const { return i < 0 ? i + points.size() : i; }
};
