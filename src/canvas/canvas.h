#pragma once

#include "canvas/overlaid_view.h"
#include "canvas/shape.h"
#include "formats/records.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

class AnnotationDocument;
class QAction;
class QLabel;
class QMenu;

// The widget that shows the current image scaled, centred and panned, paints the boxes
// of an annotation document over it, and lets the user draw, select, move and resize
// them. It is a view: `shapes` follows the document, and what the user does to a box is
// reported by a signal (boxMoved, boxResized, boxNudged, newShape) for the window to turn
// into a command; a drag shows the box moving until the command arrives at release.
// Zoom, brightness and scrolling are only requested through signals; the window answers
// by writing `scale`, `overlay_color`, `label_font_size` and `pan_offset` and repainting.
//
// Painting touches only what is exposed: the image part under the update rectangle, and
// the boxes whose painted area meets it. Hover, click, selection, visibility and drag
// changes update only the boxes concerned, so their cost hardly depends on how many
// boxes the image holds.
class Canvas : public QWidget {
    Q_OBJECT

public:
    static constexpr int CREATE = 0;
    static constexpr int EDIT = 1;
    static constexpr double epsilon = 24.0;
    static constexpr Qt::CursorShape CURSOR_DEFAULT = Qt::ArrowCursor;
    static constexpr Qt::CursorShape CURSOR_POINT = Qt::PointingHandCursor;
    static constexpr Qt::CursorShape CURSOR_DRAW = Qt::CrossCursor;
    static constexpr Qt::CursorShape CURSOR_MOVE = Qt::ClosedHandCursor;
    static constexpr Qt::CursorShape CURSOR_GRAB = Qt::OpenHandCursor;

    explicit Canvas(QWidget* parent = nullptr);
    ~Canvas() override;

    // --- State (public: the window reads and writes several of these directly) ---
    int mode = EDIT;
    QList<ShapePtr> shapes; // one per document box, in its order; later ones paint on top and win hit tests
    ShapePtr current;       // the box being drawn
    ShapePtr selected_shape;
    ShapePtr selected_shape_copy; // the copy dragged with the right button
    QColor drawing_line_color{0, 0, 255, 255};
    QColor drawing_rect_color{0, 0, 255, 255};
    ShapePtr line;                  // guide from the first corner to the opposite corner
    QPointF prev_point;             // (0, 0) counts as "not set"
    std::array<QPointF, 2> offsets; // grabbed box's top-left and bottom-right minus grab point
    double scale = 1.0;
    QColor overlay_color; // invalid: no brightness overlay
    int label_font_size = 8;
    QPixmap pixmap; // null: no image
    // Visibility by shape identity. Weak keys: the map does not keep shapes alive, and a
    // later shape can never inherit the entry of a deleted one.
    std::map<std::weak_ptr<Shape>, bool, std::owner_less<std::weak_ptr<Shape>>> visible;
    bool _hide_background = false;
    bool hide_background = false;
    ShapePtr h_shape;            // shape under the cursor
    std::optional<int> h_vertex; // its vertex under the cursor
    QPainter _painter;
    Qt::CursorShape _cursor = CURSOR_DEFAULT;
    std::optional<QPointF> mid_pan_pos;
    QPointF pan_offset;            // view displacement in image pixels
    std::array<QMenu*, 2> menus{}; // [0]: plain right click, [1]: after a right-drag copy
    bool verified = false;
    bool draw_square = false;
    QPoint pan_initial_pos;

    // --- Hooks to the surroundings ---
    // Status-bar label that receives "X: %d; Y: %d" and the box size texts; may stay null.
    QPointer<QLabel> label_coordinates;
    // Whether the window has an open file; the plain position text is shown only then.
    // Unset means yes.
    std::function<bool()> has_open_file;
    // Runs a context menu modally at a global position and returns the chosen action
    // (null when dismissed). Unset means QMenu::exec; tests replace it.
    std::function<QAction*(QMenu* menu, const QPoint& global_pos)> exec_menu;

    // --- The document shown ---
    // Follows `document` (which outlives the canvas or is unset first); null: no boxes.
    void set_document(AnnotationDocument* document);
    // Whether boxes paint their label text.
    void set_paint_labels(bool value);
    // The position of the selected box in the document, or -1.
    int selected_index() const;

    // --- Display and coordinates ---
    void load_pixmap(const QPixmap& new_pixmap);
    void set_shape_visible(const ShapePtr& shape, bool value);
    using QWidget::isVisible;
    bool isVisible(const ShapePtr& shape) const;
    void hide_background_shapes(bool value);
    void set_hiding(bool enable = true);
    QPointF transform_pos(const QPointF& point) const;
    QPointF offset_to_center() const;
    bool out_of_pixmap(const QPointF& p) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void reset_state();
    std::optional<Qt::CursorShape> current_cursor() const;
    void override_cursor(Qt::CursorShape cursor);
    void restore_cursor();

    // --- Editing ---
    void set_editing(bool value = true);
    bool drawing() const { return mode == CREATE; }
    bool editing() const { return mode == EDIT; }
    void de_select_shape();
    void select_shape(const ShapePtr& shape);
    // The corners of the box just drawn, while newShape is being handled (else empty).
    QVector<QPointF> drawn_box() const { return drawn_ ? drawn_->points : QVector<QPointF>(); }
    // The box just drawn gets no label: drawing ends as if cancelled.
    void discard_drawn_box();
    // Where a duplicate of the selected box goes: shifted by two pixels, inside the image.
    QVector<QPointF> duplicate_points();
    // Ends a right-drag: the dragged copy's corners, and the copy is no longer shown
    // (empty when there is none).
    QVector<QPointF> take_dragged_copy();
    std::tuple<double, double, bool> snap_point_to_canvas(double x, double y) const;
    void set_drawing_color(const QColor& color);
    void set_drawing_shape_to_square(bool status);

    void un_highlight(const ShapePtr& shape = nullptr);
    bool selected_vertex() const { return h_vertex.has_value(); }
    // Returns the grabbed vertex index or the grabbed shape (neither: nothing was hit).
    struct PointSelection {
        std::optional<int> vertex;
        ShapePtr shape;
    };
    PointSelection select_shape_point(const QPointF& point);
    void calculate_offsets(const ShapePtr& shape, const QPointF& point);
    void handle_drawing(const QPointF& pos);
    void finalise();
    void bounded_move_vertex(QPointF pos);
    bool bounded_move_shape(const ShapePtr& shape, QPointF pos);
    void bounded_shift_shape(const ShapePtr& shape);
    void move_one_pixel(const QString& direction);
    bool move_out_of_bound(const QPointF& step) const;

    // Where a shape paints in its present state, in widget pixels (outline, markers, label).
    // A change that alters this area updates it both before and after the change.
    QRect shape_damage_rect(const ShapePtr& shape) const;
    // Remembered label text bounds for a label font size (cleared when the size changes).
    QHash<QString, QRectF>& label_extents_for(int font_size) const;

signals:
    void zoomRequest(int delta);
    void lightRequest(int delta);
    void scrollRequest(int delta, int orientation);
    // A box was drawn; drawn_box() has its corners until the handler returns.
    void newShape();
    // A drag of the box at `index` ended at `points` (a moved box, a dragged corner).
    void boxMoved(int index, const QVector<QPointF>& points);
    void boxResized(int index, const QVector<QPointF>& points);
    // An arrow key moved the box at `index` by one pixel, to `points`.
    void boxNudged(int index, const QVector<QPointF>& points);
    void selectionChanged(bool selected);
    void drawingPolygon(bool drawing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    ShapePtr shape_for_box(const ShapeRecord& box) const;
    void show_all_boxes();
    void show_inserted_box(int index);
    void show_removed_box(int index);
    void show_changed_box(int index);
    // Reports a finished left drag of a box, if it changed the box.
    void report_drag();

    bool has_image() const { return !pixmap.isNull(); }
    double image_width() const { return pixmap.width(); }
    double image_height() const { return pixmap.height(); }
    QPointF clip_to_image(const QPointF& pos) const;
    // Square-mode corner for a moving point `pos` against the fixed corner `anchor`.
    static QPointF square_corner(const QPointF& anchor, const QPointF& pos);
    QAction* run_menu(QMenu* menu, const QPoint& global_pos);
    void show_coordinates(const QString& text);
    void show_size_and_position(const ShapePtr& shape, const QPointF& pos);
    void hover(const QPointF& pos);
    void update_shapes(std::initializer_list<ShapePtr> changed);
    // For changes of hover only (fill and markers): the label text is not affected.
    void update_outlines(std::initializer_list<ShapePtr> changed);
    void paint_image(const QRect& exposed);
    void paint_background(const QRect& exposed);
    OverlaidView overlaid_view_; // the image on screen when brightness is not neutral
    AnnotationDocument* document_ = nullptr;
    bool paint_labels_ = false;
    ShapePtr drawn_;         // the box just drawn, while its label is asked for
    ShapePtr dragged_shape_; // the box under a left drag, reported at release
    bool dragged_vertex_ = false;
    bool pan_cursor_pushed_ = false;
    QColor background_color_; // invalid until the first image is shown
    mutable QHash<QString, QRectF> label_extents_;
    mutable int label_extents_font_size_ = -1; // a left press on empty space pushed the open hand
};
