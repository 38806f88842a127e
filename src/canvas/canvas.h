#pragma once

#include "canvas/overlaid_view.h"
#include "canvas/shape.h"
#include "canvas/tag_layout.h"
#include "formats/records.h"

#include <QColor>
#include <QFont>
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
#include <vector>

class AnnotationDocument;
class BoxSelection;
class QAction;
class QLabel;
class QMenu;

// The widget that shows the current image scaled, centred and panned, paints the boxes
// of an annotation document over it, and lets the user draw, select, move and resize
// them. It is a view: `shapes()` follows the document, and what the user does to a box is
// reported by a signal (box_moved, box_resized, box_nudged, box_drawn) for the window to turn
// into a command; a drag shows the box moving until the command arrives at release.
// Zoom, brightness and scrolling are only requested through signals; the window answers
// through the view-state setters and repaints.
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

    // --- View state, set by the window ---
    // Zoom factor, view displacement in image pixels, the brightness overlay (invalid:
    // none) and the point size of the box labels. The window repaints after setting them.
    // The image never leaves the view: every scale, pan and size change keeps the pan
    // offset within bounded_pan_offset's bounds.
    double scale() const { return scale_; }
    // A zoom beyond what a reduced picture resolves asks for the full one first
    // (wants_full_picture).
    void set_scale(double value);
    QPointF pan_offset() const { return pan_offset_; }
    void set_pan_offset(const QPointF& value);
    QColor overlay_color() const { return overlay_color_; }
    void set_overlay_color(const QColor& value) { overlay_color_ = value; }
    // Width of box outlines in screen pixels, 1 to 3, at every zoom.
    int outline_width() const { return outline_width_; }
    void set_outline_width(int pixels);
    // Full-width and full-height lines through the cursor while a box is drawn.
    bool guide_lines() const { return guide_lines_; }
    void set_guide_lines(bool on);
    // The context menus the window fills: 0 after a plain right click, 1 after a right-drag
    // of a copy.
    QMenu* menu(int which) const { return menus_.at(which); }

    // --- What is shown (read only) ---
    const QPixmap& pixmap() const { return pixmap_; } // null: no image
    // The image's size in its own pixels, which boxes and coordinates refer to. The
    // picture painted may be a reduced copy of it, drawn scaled into this rectangle.
    QSize image_size() const { return image_size_; }
    bool shows_reduced_picture() const;
    // One per document box, in its order; later ones paint on top and win hit tests.
    const QList<ShapePtr>& shapes() const { return shapes_; }
    const ShapePtr& current() const { return current_; } // the box being drawn
    const ShapePtr& selected_shape() const { return selected_shape_; }
    // The copy dragged with the right button, until the menu at release is answered.
    const ShapePtr& selected_shape_copy() const { return selected_shape_copy_; }
    const ShapePtr& line() const { return line_; }            // guide from the first corner to the opposite one
    QPointF prev_point() const { return prev_point_; }        // (0, 0) counts as "not set"
    const ShapePtr& h_shape() const { return h_shape_; }      // the shape under the cursor
    std::optional<int> h_vertex() const { return h_vertex_; } // its vertex under the cursor
    // A drag moves the view: the middle button anywhere, the left one from empty space.
    bool panning() const { return mid_pan_pos_.has_value() || drag_pan_pos_.has_value(); }
    bool verified() const;
    bool draw_square() const { return draw_square_; }
    QColor drawing_line_color() const { return drawing_line_color_; }
    // Drops the box being drawn, if any.
    void cancel_drawing() { current_.reset(); }

    // --- Hooks to the surroundings ---
    // Status-bar label that receives "X: %d; Y: %d" (image pixels) and the box size
    // texts; may stay null.
    QPointer<QLabel> label_coordinates;
    // Whether the window has an open file; the plain position text is shown only then.
    // Unset means yes.
    std::function<bool()> has_open_file;
    // Runs a context menu modally at a global position and returns the chosen action
    // (null when dismissed). Unset means QMenu::exec; tests replace it.
    std::function<QAction*(QMenu* menu, const QPoint& global_pos)> exec_menu;
    // Asked, while a reduced picture is shown, for the full one when the zoom needs more
    // detail than the reduced picture has; it answers with replace_picture (or not at all).
    std::function<void()> wants_full_picture;

    // --- The document shown ---
    // Follows `document` (which outlives the canvas or is unset first); null: no boxes.
    void set_document(AnnotationDocument* document);
    // Whether boxes paint their label text.
    void set_paint_labels(bool value);
    // The position of the selected box in the document, or -1.
    int selected_index() const;
    // The selection and the shown boxes, shared with the other views of the document.
    BoxSelection* selection() const { return selection_; }

    // --- Display and coordinates ---
    // `image_size` is the image's own size when `new_pixmap` is a reduced picture of it
    // (invalid: the pixmap is the image itself).
    // `preview`, when given, is a reduced picture of the same image that is painted instead
    // whenever it still has a pixel for every screen pixel (a fitted view of a large photo):
    // it paints several times faster than sampling the full picture, and it looks as good,
    // being a proper reduction rather than a sampling.
    void load_pixmap(const QPixmap& new_pixmap, const QSize& image_size = QSize(), const QPixmap& preview = QPixmap());
    // The same image in another resolution (the full picture for a reduced one): the
    // boxes, zoom, scroll and selection stay. A reduced picture shown until now stays on
    // as the preview.
    void replace_picture(const QPixmap& picture);
    void set_shape_visible(const ShapePtr& shape, bool value);
    bool is_shape_visible(const ShapePtr& shape) const;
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
    bool drawing() const { return mode_ == CREATE; }
    bool editing() const { return mode_ == EDIT; }
    void de_select_shape();
    void select_shape(const ShapePtr& shape);
    // Selects the next (or previous) shown box in list order, round from the last to the
    // first, and pans it into view; false when no box is shown.
    bool step_selection(bool forward);
    // The corners of the box just drawn, while box_drawn is being handled (else empty).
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
    bool selected_vertex() const { return h_vertex_.has_value(); }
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
    enum class Direction { left, right, up, down };
    void move_one_pixel(Direction direction);
    bool move_out_of_bound(const QPointF& step) const;

    // Where a shape paints in its present state, in widget pixels (outline, markers, label).
    // A change that alters this area updates it both before and after the change.
    QRect shape_damage_rect(const ShapePtr& shape) const;
    // Where the label tag of the box at `index` is painted now, in widget pixels (empty
    // when it has none on screen). Tags are placed together, so that they do not hide each
    // other; see place_tags.
    QRect tag_rect(int index) const;

signals:
    void zoom_requested(int delta);
    void light_requested(int delta);
    void scroll_requested(int delta, int orientation);
    // A box was drawn; drawn_box() has its corners until the handler returns.
    void box_drawn();
    // A drag of the box at `index` ended at `points` (a moved box, a dragged corner).
    void box_moved(int index, const QVector<QPointF>& points);
    void box_resized(int index, const QVector<QPointF>& points);
    // An arrow key moved the box at `index` by one pixel, to `points`.
    void box_nudged(int index, const QVector<QPointF>& points);
    void selection_changed(bool selected);
    // A box is being drawn now, or no longer.
    void box_drawing_changed(bool drawing);
    // The canvas changed size (the window or its docks did): a fit mode fits again.
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab step through the boxes while there are boxes to step through.
    bool focusNextPrevChild(bool next) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    ShapePtr shape_for_box(const ShapeRecord& box) const;
    // The selection moved (a user's pick here or in another view): shows it.
    void show_selection(int index);
    void show_visibility(int index);
    // The shape's look as (un)selected, and the selection_changed report.
    void unmark_selected();
    void mark_selected(const ShapePtr& shape);
    void show_all_boxes();
    void show_inserted_box(int index);
    void show_removed_box(int index);
    void show_changed_box(int index);
    // Reports a finished left drag of a box, if it changed the box.
    void report_drag();

    bool has_image() const { return !pixmap_.isNull(); }
    double image_width() const { return image_size_.width(); }
    double image_height() const { return image_size_.height(); }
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
    void paint_picture(const QRect& exposed, const QPixmap& picture); // in the picture's own pixels
    void paint_background(const QRect& exposed);
    // Moves the view by a drag of `by` widget pixels: the image follows the mouse.
    void pan_by(const QPointF& by);
    void paint_guides();
    void paint_tags(const QRegion& region);
    // Places the tags again when a box, a label, the view or the font changed since the last
    // time; returns the rectangles of the tags that moved (their old and new places).
    QRegion refresh_tags() const;
    QFont tag_font() const;
    int tag_text_width(const QString& label) const;
    // The tag of a box: its label in black or white on the box's colour.
    QImage tag_image(const QString& label, const QColor& color) const;

    int mode_ = EDIT;
    QList<ShapePtr> shapes_;
    ShapePtr current_;
    ShapePtr selected_shape_;
    ShapePtr selected_shape_copy_;
    QColor drawing_line_color_{0, 0, 255, 255};
    QColor drawing_rect_color_{0, 0, 255, 255};
    ShapePtr line_;
    QPointF prev_point_;
    std::array<QPointF, 2> offsets_; // grabbed box's top-left and bottom-right minus grab point
    double scale_ = 1.0;
    QColor overlay_color_;
    QPixmap pixmap_;
    QPixmap preview_; // null, or a reduced picture of the image painted at low zoom
    QSize image_size_;
    bool hide_background_ = false;   // the user's choice: only the selected box is shown
    bool hiding_background_ = false; // that choice in effect now (a box is selected)
    ShapePtr h_shape_;
    std::optional<int> h_vertex_;
    QPainter painter_;
    Qt::CursorShape cursor_ = CURSOR_DEFAULT;
    std::optional<QPointF> mid_pan_pos_;
    QPointF pan_offset_;
    std::array<QMenu*, 2> menus_{};
    bool draw_square_ = false;
    // Widget position of the last move of a left drag that pans (it began on empty space).
    std::optional<QPointF> drag_pan_pos_;

    OverlaidView overlaid_view_; // the image on screen when brightness is not neutral
    AnnotationDocument* document_ = nullptr;
    BoxSelection* selection_ = nullptr; // owned
    bool paint_labels_ = false;
    ShapePtr drawn_;         // the box just drawn, while its label is asked for
    ShapePtr dragged_shape_; // the box under a left drag, reported at release
    bool dragged_vertex_ = false;
    bool pan_cursor_pushed_ = false; // a left press on empty space pushed the open hand
    QColor background_color_;        // invalid until the first image is shown
    int outline_width_ = 2;
    bool guide_lines_ = true;
    // The tags as last placed: what they were placed for, and where they went (one per box).
    mutable std::vector<TagRequest> tag_requests_;
    mutable std::vector<QRect> tag_rects_;
    mutable QRect tag_view_;
    mutable std::vector<TagRequest> tag_scratch_;
    mutable std::vector<QRectF> widget_boxes_; // each box on the widget, as refresh_tags() last found it
    struct TagMemo {
        QString label;
        int width = -1; // of the label's text in the tag font; -1: not measured
    };
    mutable std::vector<TagMemo> tag_memo_; // per box
    mutable QFont tag_font_used_;           // the font and pixel ratio the sizes and images below are for
    mutable double tag_dpr_used_ = 0;
    mutable int tag_height_ = 0;
    mutable QHash<QString, int> tag_widths_;
    mutable QHash<QString, QImage> tag_images_;
};
