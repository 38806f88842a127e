/*
 * Drives a canvas widget with simulated mouse and key input and checks the boxes, signals,
 * cursors, status texts and undo steps that result. Input goes to the canvas, the canvas reports a
 * finished gesture by signal, a handler pushes a command onto the document, and the assertions
 * read the outcome back from the canvas's shapes. Canvas, document and label are members rebuilt
 * around each run, and a test that needs another image size calls make_canvas() again before its
 * input. Tests with a matching _data slot run once per table row. Geometry is compared vertex by
 * vertex, so the corner order matters as much as the extent.
 */
#include "support/test_main.h"
#include "support/canvas_helpers.h"

#include "canvas/canvas.h"
#include "document/box_selection.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPolygonF>
#include <QSignalSpy>
#include <cmath>

namespace {

using bw_test::box;
using bw_test::drag;
using bw_test::move_to;
using bw_test::override_depth;
using bw_test::press;
using bw_test::release;
using bw_test::send_mouse;

// The order runs (x0,y0), (x1,y0), (x1,y1), (x0,y1) and is not normalised. With x0 > x1 the
// polygon starts at its right side, which is how the tables state the corner a drag began at:
// corners(50, 15, 25, 35) starts at (50,15).
QPolygonF corners(double x0, double y0, double x1, double y1)
{
    return QPolygonF({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Wraps the points as a QPolygonF so that they compare directly with corners(), in order and
// including the starting vertex.
QPolygonF points_of(const ShapePtr& shape)
{
    return QPolygonF(shape->points);
}

// Looks at hidden shapes as well, since it goes by shapes() and not by visibility. It is true for
// a canvas with no shapes, so a caller that needs a box has to check for one separately.
bool all_finite(const Canvas& canvas)
{
    for (const ShapePtr& shape : canvas.shapes())
        for (const QPointF& p : shape->points)
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
                return false;
    return true;
}

// Copies the label, points and line colour only; whatever else a ShapeRecord holds keeps its
// default.
ShapeRecord record_of(const ShapePtr& shape)
{
    ShapeRecord record;
    record.label = shape->label;
    record.points = shape->points;
    record.line_color = shape->line_color;
    return record;
}

// Equality is exact, without tolerance: vertices 0-1 and 2-3 must share y, 1-2 and 3-0 must share
// x. That fits the order of corners(), and a box of zero width or height passes too. The size test
// comes first so that at() is not called past the end.
bool axis_aligned(const ShapePtr& s)
{
    return s->size() == 4 && s->at(0).y() == s->at(1).y() && s->at(1).x() == s->at(2).x() &&
           s->at(2).y() == s->at(3).y() && s->at(3).x() == s->at(0).x();
}

} // namespace

// Qt Test finds the tests through the private slots. A slot named like another with _data added
// fills that one's table, and init() and cleanup() run around each row, so no state carries over
// between rows.
class TestCanvasEditing : public QObject {
    Q_OBJECT

    Canvas* canvas = nullptr;
    // Handed to the canvas as label_coordinates; the tests read the position and size texts back
    // from it.
    QLabel* label = nullptr;
    // Holds the boxes and their undo stack. Tests change boxes through load() or pushed commands,
    // and the canvas's shapes follow.
    AnnotationDocument* document = nullptr;

    // A 100 x 100 image on a 100 x 100 canvas at scale 1: widget and image coordinates agree.
    // The canvas shows a document, and what it reports becomes commands as in the window
    // (a drawn box is added unlabelled).
    void make_canvas(int w = 100, int h = 100)
    {
        // The canvas goes before the document because it was given a pointer to it. On the first
        // call in a test both are null and the deletes do nothing; on a second call they remove
        // the pair that init() made. The label is kept and reused.
        delete canvas;
        delete document;
        document = new AnnotationDocument;
        document->open(QStringLiteral("/images/a.png"), QSize(w, h));
        canvas = new Canvas;
        canvas->set_document(document);
        canvas->resize(w, h);
        QPixmap pixmap(w, h);
        pixmap.fill(Qt::gray);
        canvas->load_pixmap(pixmap);
        canvas->label_coordinates = label;
        // One handler serves move, resize and nudge, as each reports an index and the new points.
        // It captures this and so uses the current document. The document is also the connection's
        // receiver, which lets a test switch a handler off with disconnect(canvas, signal,
        // document, nullptr).
        auto set_points = [this](int index, const QVector<QPointF>& points) {
            document->push(new SetPointsCommand(document, index, points, SetPointsCommand::Move));
        };
        connect(canvas, &Canvas::box_moved, document, set_points);
        connect(canvas, &Canvas::box_resized, document, set_points);
        connect(canvas, &Canvas::box_nudged, document, set_points);
        // The handler takes no points from the signal; it asks the canvas for drawn_box() while
        // the signal is being handled. Pushing the command is what turns the drawn box into a
        // shape.
        connect(canvas, &Canvas::box_drawn, document, [this] {
            ShapeRecord drawn;
            drawn.points = canvas->drawn_box();
            document->push(new AddBoxesCommand(document, {drawn}, QString()));
        });
    }

    // Puts boxes into the document; returns the canvas's shapes for them.
    QList<ShapePtr> show(const QList<ShapePtr>& boxes)
    {
        // The shapes passed in serve only as a source of records. The canvas has its own ShapePtrs
        // for them, so a test must go on with the returned list: comparing selected_shape() with
        // the box it passed in would fail.
        QList<ShapeRecord> records;
        for (const ShapePtr& shape : boxes)
            records.append(record_of(shape));
        document->load(records, false);
        return canvas->shapes();
    }

private slots:
    // Runs before each test and each table row. The label has to exist first, since make_canvas()
    // gives its pointer to the canvas.
    void init()
    {
        label = new QLabel;
        make_canvas();
    }

    // Runs after a failed test too. The pointers are set back to null because the next
    // make_canvas() deletes whatever they hold.
    void cleanup()
    {
        delete canvas;
        canvas = nullptr;
        delete document;
        document = nullptr;
        delete label;
        label = nullptr;
        // Override cursors form a stack owned by the application, not by the canvas, so deleting
        // the canvas does not empty it. Entries left behind would shift the cursor depths and
        // shapes that the next test reads.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    void drawing_data()
    {
        QTest::addColumn<bool>("square");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QPolygonF>("expected"); // empty: no box
        // The two degenerate rows that follow differ: a box without width is kept with its four
        // points, while one without height counts as no box and ends the drawing, as a plain click
        // does.
        QTest::newRow("click without drag") << false << QPointF(10, 10) << QPointF(10, 10) << QPolygonF();
        QTest::newRow("zero width kept") << false << QPointF(10, 10) << QPointF(10, 50) << corners(10, 10, 10, 50);
        QTest::newRow("zero height discarded") << false << QPointF(10, 10) << QPointF(50, 10) << QPolygonF();
        QTest::newRow("clipped to the image")
            << false << QPointF(10, 10) << QPointF(120, 40) << corners(10, 10, 100, 40);
        // Each coordinate is clipped by itself: (-5000, 9000) becomes (0, 100), so the box runs
        // from the press point to the image's bottom-left corner.
        QTest::newRow("dragged far outside")
            << false << QPointF(50, 50) << QPointF(-5000, 9000) << corners(50, 50, 0, 100);
        // The shorter side decides: the drag spans 40 by 20, so the square has side 20 and ends at
        // (30, 30).
        QTest::newRow("square") << true << QPointF(10, 10) << QPointF(50, 30) << corners(10, 10, 30, 30);
        // The order of the two steps shows in the result. Clipping (-5, 40) gives (0, 40), spans
        // of 10 and 30, and so side 10 and the corner (0, 20). Squaring first would use a span of
        // 15 and end at y = 25.
        QTest::newRow("square, clipped first") << true << QPointF(10, 10) << QPointF(-5, 40) << corners(10, 10, 0, 20);
    }
    void drawing()
    {
        QFETCH(bool, square);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(QPolygonF, expected);
        canvas->set_editing(false);
        canvas->set_drawing_shape_to_square(square);
        QList<bool> drawing_signals;
        // Connected after set_editing(false), so that only what the drag itself reports is
        // recorded. The values are kept in order because both their number and their sequence are
        // checked.
        connect(canvas, &Canvas::box_drawing_changed, [&](bool b) { drawing_signals << b; });
        QSignalSpy new_shape(canvas, &Canvas::box_drawn);

        drag(canvas, from, to);

        QVERIFY(!canvas->current());
        QVERIFY(canvas->drawing()); // stays in drawing mode after a box
        if (expected.isEmpty()) {
            QVERIFY(canvas->shapes().isEmpty());
            QCOMPARE(new_shape.count(), 0);
            // A discarded box reports the start and then the end of drawing. A finished box
            // reports only the start, as drawing mode goes on after it.
            QCOMPARE(drawing_signals, QList<bool>({true, false}));
        } else {
            QCOMPARE(canvas->shapes().size(), 1);
            QCOMPARE(points_of(canvas->shapes().at(0)), expected);
            QVERIFY(canvas->shapes().at(0)->is_closed());
            QCOMPARE(new_shape.count(), 1);
            QCOMPARE(drawing_signals, QList<bool>({true}));
        }
    }

    void drawing_status_and_guides()
    {
        canvas->set_editing(false);
        move_to(canvas, {30, 40});
        QCOMPARE(label->text(), QStringLiteral("X: 30; Y: 40"));
        QCOMPARE(canvas->prev_point(), QPointF(30, 40)); // crosshair follows the cursor
        QCOMPARE(canvas->current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_DRAW));
        press(canvas, {30, 40});
        // Fractional and below the image on purpose: it shows both the truncation in the text and
        // the clipping of the line's end point.
        move_to(canvas, {10.7, 130.2}, Qt::LeftButton);
        // The text uses the unclipped cursor: 30 - 10.7 = 19.3 gives 19, and 130.2 - 40 = 90.2
        // gives 90. The box itself ends at y = 100, as the next check on line() shows, so the
        // height in the text is larger than that of the box.
        QCOMPARE(label->text(), QStringLiteral("Width: 19, Height: 90 / X: 10; Y: 130"));
        QCOMPARE(canvas->line()->at(1), QPointF(10.7, 100));
        QVERIFY(canvas->prev_point().isNull()); // no crosshair while dragging

        // Painting a box in progress, with hatch and guide, works and shows the drawing colour.
        canvas->set_drawing_color(QColor(255, 0, 0));
        move_to(canvas, {80, 90}, Qt::LeftButton);
        const QImage image = canvas->grab().toImage();
        // The box now spans (30,40) to (80,90), which puts x = 55 in the middle of its top edge.
        // The bounds are loose to allow for blending, yet the plain grey background fails them,
        // since its green value is far above 60.
        const QColor edge = image.pixelColor(55, 40); // top edge of the hatched rectangle
        QVERIFY2(edge.red() >= 100 && edge.green() < 60, qPrintable(edge.name()));
    }

    void position_text_only_with_an_open_file()
    {
        // The callback reads this variable by reference, so changing it later takes effect at the
        // next mouse move without a new callback. The other tests leave has_open_file unset and
        // still get their texts.
        bool open = false;
        canvas->has_open_file = [&] { return open; };
        move_to(canvas, {20, 20});
        QVERIFY(label->text().isEmpty());
        open = true;
        move_to(canvas, {21.9, 22.5});
        // Coordinates are truncated, not rounded: 21.9 shows as 21.
        QCOMPARE(label->text(), QStringLiteral("X: 21; Y: 22"));
    }

    void drag_from_the_margin_data()
    {
        // A 50x50 image centred on a 200x200 canvas: the image spans (75, 75)-(125, 125) on
        // screen. The drag ends on screen (100, 110) = image (25, 35), or (105, 100) =
        // image (30, 25) for the corner rows.
        QTest::addColumn<bool>("square");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<QPolygonF>("expected");
        const QPointF inside(100, 110);
        // The press is clamped to the nearest image point: screen (10, 90) is image (-65, 15),
        // which becomes (0, 15). The expected polygon starts there, so the right and bottom rows
        // list their corners from that side and not from the top-left.
        QTest::newRow("left") << false << QPointF(10, 90) << inside << corners(0, 15, 25, 35);
        QTest::newRow("right") << false << QPointF(190, 90) << inside << corners(50, 15, 25, 35);
        QTest::newRow("top") << false << QPointF(90, 10) << inside << corners(15, 0, 25, 35);
        QTest::newRow("bottom") << false << QPointF(90, 190) << inside << corners(15, 50, 25, 35);
        QTest::newRow("top-left corner") << false << QPointF(10, 10) << QPointF(105, 100) << corners(0, 0, 30, 25);
        // From (0, 15) to (25, 35) the spans are 25 and 20, so the side is 20 and the box ends at
        // (20, 35). From the right the same side is laid off leftwards: 50 - 20 = 30.
        QTest::newRow("square, left") << true << QPointF(10, 90) << inside << corners(0, 15, 20, 35);
        QTest::newRow("square, right") << true << QPointF(190, 90) << inside << corners(50, 15, 30, 35);
        QTest::newRow("square, bottom-right corner")
            << true << QPointF(190, 190) << QPointF(105, 100) << corners(50, 50, 30, 30);
    }
    void drag_from_the_margin()
    {
        QFETCH(bool, square);
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(QPolygonF, expected);
        // Replaces the canvas from init(). The resize has to follow, since make_canvas() sizes the
        // widget to the image and only a larger widget leaves a margin to press in.
        make_canvas(50, 50);
        canvas->resize(200, 200);
        canvas->set_editing(false);
        canvas->set_drawing_shape_to_square(square);
        drag(canvas, from, to);
        QVERIFY(!canvas->current());
        QCOMPARE(canvas->shapes().size(), 1);
        QCOMPARE(points_of(canvas->shapes().at(0)), expected);
    }

    void a_click_without_a_drag_leaves_no_point()
    {
        make_canvas(50, 50);
        canvas->resize(200, 200);
        canvas->set_editing(false);
        QSignalSpy drawing(canvas, &Canvas::box_drawing_changed);
        // The first point lies in the margin around the image, the second inside it.
        for (const QPointF at : {QPointF(10, 10), QPointF(100, 100)}) {
            press(canvas, at);
            release(canvas, at);
            QVERIFY(!canvas->current());
        }
        // A release alone (its press went to another widget) starts nothing either.
        release(canvas, {100, 100});
        QVERIFY(!canvas->current());
        QVERIFY(canvas->shapes().isEmpty());
        // Two clicks, each reporting start and end, make four. The lone release adds none.
        QCOMPARE(drawing.count(), 4);
        QCOMPARE(drawing.last().at(0).toBool(), false);
    }

    void tab_steps_through_the_boxes_in_list_order()
    {
        make_canvas(400, 400);
        // The view is smaller than the 400 x 400 image, so the second box lies outside it until
        // the canvas pans.
        canvas->resize(100, 100);
        const QList<ShapePtr> boxes = show(
            {box(10, 10, 20, 20), box(300, 300, 320, 320), box(50, 50, 60, 60), box(100, 10, 110, 20)});
        canvas->selection()->set_visible(3, false); // hidden boxes are passed by
        const auto tab = [this](bool forward) {
            // Qt reports Shift+Tab as Key_Backtab with the shift modifier, so the backward step
            // has to be sent that way to match real input.
            QTest::keyClick(canvas, forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            return canvas->selected_index();
        };
        // Nothing is selected yet, and the first Tab picks the first box.
        QCOMPARE(tab(true), 0);
        QCOMPARE(tab(true), 1);
        // The box far off the screen was panned into view.
        const QRectF shown(canvas->transform_pos(QPointF(0, 0)), canvas->transform_pos(QPointF(100, 100)));
        QVERIFY2(
            shown.contains(QRectF(300, 300, 20, 20)),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        QCOMPARE(tab(true), 2);
        QCOMPARE(tab(true), 0); // round past the hidden last box
        // Backwards from the first box the step wraps to the end of the list, passes the hidden
        // box 3 and lands on box 2.
        QCOMPARE(tab(false), 2);
        QCOMPARE(tab(false), 1);
        QVERIFY(canvas->selected_shape() == boxes.at(1));
    }

    void escape_cancels_a_box_in_progress()
    {
        canvas->set_editing(false);
        QSignalSpy drawing(canvas, &Canvas::box_drawing_changed);
        // Nothing in progress: drawing mode is left (the way out when drawing goes on after
        // each box).
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(drawing.count(), 1);
        // takeFirst() also empties the spy, so the counts further down start again from zero.
        QCOMPARE(drawing.takeFirst().at(0).toBool(), false);
        press(canvas, {10, 10});
        move_to(canvas, {40, 40}, Qt::LeftButton);
        QTest::keyClick(canvas, Qt::Key_Escape);
        QVERIFY(!canvas->current());
        // The press reported true and Escape reported false, which is why the entry at index 1 is
        // checked next.
        QCOMPARE(drawing.count(), 2);
        QCOMPARE(drawing.at(1).at(0).toBool(), false);
    }

    void corner_drag_data()
    {
        QTest::addColumn<QPolygonF>("start");
        QTest::addColumn<int>("vertex");
        QTest::addColumn<QPointF>("target");
        QTest::addColumn<bool>("square");
        QTest::addColumn<QPolygonF>("expected");
        // The dragged vertex keeps its index and the opposite one stays put; the two neighbours
        // take one coordinate each from the cursor. Here vertex 1 gets y = 20, vertex 3 gets x =
        // 5, and vertex 2 stays at (40, 40).
        QTest::newRow("corner 0, free") << corners(10, 10, 40, 40) << 0 << QPointF(5, 20) << false
                                        << QPolygonF({{5, 20}, {40, 20}, {40, 40}, {5, 40}});
        // Measured from the fixed corner (0, 0) the cursor is 50 by 70 away; the shorter span wins
        // and the corner lands on (50, 50).
        QTest::newRow("corner 2, square")
            << corners(0, 0, 40, 40) << 2 << QPointF(50, 70) << true << corners(0, 0, 50, 50);
        QTest::newRow("corner 1, free") << corners(10, 10, 40, 40) << 1 << QPointF(60, 5) << false
                                        << QPolygonF({{10, 5}, {60, 5}, {60, 40}, {10, 40}});
        // Dragging past the fixed corner does not reorder the vertices: vertex 0 ends up at the
        // bottom right, and the polygon still starts there.
        QTest::newRow("across the opposite corner") << corners(10, 10, 40, 40) << 0 << QPointF(70, 80) << false
                                                    << QPolygonF({{70, 80}, {40, 80}, {40, 40}, {70, 40}});
        // The target is clipped to (100, 0), above the fixed vertex 0 at (10, 10), so the box is
        // flipped vertically as well as clipped.
        QTest::newRow("far outside: clipped") << corners(10, 10, 40, 40) << 2 << QPointF(5000, -3000) << false
                                              << QPolygonF({{10, 10}, {100, 10}, {100, 0}, {10, 0}});
    }
    void corner_drag()
    {
        QFETCH(QPolygonF, start);
        QFETCH(int, vertex);
        QFETCH(QPointF, target);
        QFETCH(bool, square);
        QFETCH(QPolygonF, expected);
        // box() takes two opposite corners, hence vertices 0 and 2 of the start polygon.
        const ShapePtr shape = show({box(start[0].x(), start[0].y(), start[2].x(), start[2].y())}).at(0);
        canvas->set_drawing_shape_to_square(square);
        QSignalSpy moved(canvas, &Canvas::box_resized);
        move_to(canvas, start[vertex]); // hover the corner
        QCOMPARE(canvas->h_vertex(), std::optional<int>(vertex));
        QCOMPARE(canvas->current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_POINT));
        drag(canvas, start[vertex], target);
        QCOMPARE(points_of(shape), expected);
        QVERIFY(axis_aligned(shape));
        QCOMPARE(moved.count(), 1); // at release, once
        // The shape on the canvas and the box in the document are checked separately, as the first
        // could follow the mouse without the second having been changed.
        QCOMPARE(QPolygonF(document->box(0).points), expected);
        QVERIFY(canvas->selected_shape() == shape);
        QCOMPARE(canvas->current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_POINT));
        const QRectF r = shape->bounding_rect();
        // Size and position come from different sources: the size is that of the clipped box, the
        // position is the raw cursor. In the far outside row the text gives 90 by 10 at (5000,
        // -3000).
        QCOMPARE(label->text(), QStringLiteral("Width: %1, Height: %2 / X: %3; Y: %4")
                                    .arg(int(r.width()))
                                    .arg(int(r.height()))
                                    .arg(int(target.x()))
                                    .arg(int(target.y())));
        document->undo_stack()->undo(); // one step back to where the drag began
        QCOMPARE(points_of(shape), start);
    }

    void shape_drag_stops_at_the_edges_data()
    {
        QTest::addColumn<QPolygonF>("start");
        QTest::addColumn<QPointF>("grab");
        QTest::addColumn<bool>("hover_first");
        QTest::addColumn<QPointF>("target");
        QTest::addColumn<QPolygonF>("expected");
        // A 20 x 20 box: its centre lies within a vertex's reach, so it is grabbed by a
        // press that no hover preceded.
        QTest::newRow("20x20 to the top-left")
            << corners(40, 40, 60, 60) << QPointF(50, 50) << false << QPointF(3, 4) << corners(0, 0, 20, 20);
        // Outside the image the cursor no longer moves the box: it stays where the
        // last position inside the image put it.
        QTest::newRow("20x20 far outside")
            << corners(40, 40, 60, 60) << QPointF(50, 50) << false << QPointF(-300, -300) << corners(5, 5, 25, 25);
        // The centre of a 60 x 60 box is 42.4 px from its corners, beyond a vertex's reach, so
        // hovering there finds the box itself. Following the cursor would put it at (60, 65) to
        // (120, 125); it is held back to end at (100, 100).
        QTest::newRow("60x60 to the bottom-right")
            << corners(20, 20, 80, 80) << QPointF(50, 50) << true << QPointF(90, 95) << corners(40, 40, 100, 100);
        QTest::newRow("plain move") << corners(20, 20, 80, 80) << QPointF(50, 50) << true << QPointF(45, 60)
                                    << corners(15, 30, 75, 90);
    }
    void shape_drag_stops_at_the_edges()
    {
        QFETCH(QPolygonF, start);
        QFETCH(QPointF, grab);
        QFETCH(bool, hover_first);
        QFETCH(QPointF, target);
        QFETCH(QPolygonF, expected);
        const ShapePtr shape = show({box(start[0].x(), start[0].y(), start[2].x(), start[2].y())}).at(0);
        if (hover_first) {
            move_to(canvas, grab);
            QVERIFY(canvas->h_shape() == shape && !canvas->h_vertex());
            QCOMPARE(canvas->current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_GRAB));
        }
        QSignalSpy moved(canvas, &Canvas::box_moved);
        // The step count decides the far outside row. Going from 50 to -300 in 10 steps moves 35
        // px at a time: the first position, 15, is inside the image and puts the box at 5, and the
        // next, -20, is already outside. Another count would need another expected polygon.
        drag(canvas, grab, target, Qt::LeftButton, 10);
        QCOMPARE(points_of(shape), expected);
        QCOMPARE(moved.count(), 1);
        // However many mouse moves the drag had, it leaves one undo step. Loading the box through
        // show() leaves none.
        QCOMPARE(document->undo_stack()->count(), 1);
        QCOMPARE(canvas->current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_GRAB));
    }

    void hover_texts_and_reach()
    {
        auto cat = box(20, 20, 80, 50);
        cat->label = QStringLiteral("cat");
        show({cat});
        move_to(canvas, {50.5, 35.2});
        QCOMPARE(canvas->toolTip(), QStringLiteral("Click & drag to move shape 'cat'"));
        QCOMPARE(canvas->statusTip(), canvas->toolTip());
        QCOMPARE(label->text(), QStringLiteral("Width: 60, Height: 30 / X: 50; Y: 35"));
        // Clear of the box and out of reach of its nearest corner, (80, 50), so that neither shape
        // nor vertex is hovered and the texts fall back to those of the bare image.
        move_to(canvas, {95, 95});
        QCOMPARE(canvas->toolTip(), QStringLiteral("Image"));
        QVERIFY(!canvas->h_shape());
        QCOMPARE(canvas->current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_DEFAULT));
        // The point lies outside the box, so a vertex can be caught from there although the box
        // itself is not under the cursor.
        move_to(canvas, {20 - 16.9, 20 - 16.9}); // 23.9 image px from vertex 0
        QCOMPARE(canvas->h_vertex(), std::optional<int>(0));
        QCOMPARE(canvas->toolTip(), QStringLiteral("Click & drag to move point"));
    }

    void vertex_reach_is_in_image_pixels()
    {
        // At scale 2 a vertex within 24 image px is 48 screen px away.
        canvas->set_scale(2.0);
        canvas->resize(400, 400); // image at (0,0)-(200,200) on the widget... centred: offset 50
        show({box(20, 20, 60, 60)});
        const QPointF c = canvas->offset_to_center();
        // Goes from image to widget coordinates: add the centring offset, then scale. Vertex 2
        // comes to (60 + 50) * 2 = 220 on both axes.
        const QPointF vertex_on_widget = (QPointF(60, 60) + c) * 2.0;
        // Halved by the scale, 46.7 screen px are 23.3 image px, just within 24; the 49.5 below
        // are 24.7, just beyond. Both points lie outside the box, so only the vertex can be hit.
        move_to(canvas, vertex_on_widget + QPointF(33, 33)); // 46.7 screen px
        QCOMPARE(canvas->h_vertex(), std::optional<int>(2));
        move_to(canvas, vertex_on_widget + QPointF(35, 35)); // 49.5 screen px
        QVERIFY(!canvas->h_vertex());
    }

    void selection_prefers_the_newest_visible_shape()
    {
        const QList<ShapePtr> shown = show({box(10, 10, 90, 90), box(30, 30, 70, 70), box(40, 40, 60, 60)});
        const ShapePtr older = shown.at(0);
        const ShapePtr newer = shown.at(1);
        const ShapePtr hidden = shown.at(2);
        // The hidden box is the newest and also lies under (50, 50), so it would win the press if
        // visibility were ignored.
        canvas->set_shape_visible(hidden, false);
        QSignalSpy selection(canvas, &Canvas::selection_changed);
        press(canvas, {50, 50});
        QVERIFY(canvas->selected_shape() == newer);
        QVERIFY(newer->selected);
        release(canvas, {50, 50});
        // Only the oldest box covers this point. Changing from one box to another reports a
        // deselection before the new selection, which makes the count 3 and not 2.
        press(canvas, {15, 50});
        QVERIFY(canvas->selected_shape() == older);
        QVERIFY(!newer->selected);
        release(canvas, {15, 50});
        QCOMPARE(selection.count(), 3); // true, false, true
        QCOMPARE(selection.at(1).at(0).toBool(), false);
    }

    void empty_space_drag_pans_and_balances_cursors()
    {
        canvas->resize(300, 300); // room to move the image in
        const int depth_before = override_depth();
        const QPointF pan_before = canvas->pan_offset();
        // With the image centred on the 300 x 300 canvas this point is in the margin, where there
        // is no box to grab.
        press(canvas, {10, 10});
        QCOMPARE(override_depth(), depth_before + 1);
        QCOMPARE(canvas->current_cursor(), std::optional<Qt::CursorShape>(Qt::OpenHandCursor));
        QVERIFY(canvas->panning());
        move_to(canvas, {20, 5}, Qt::LeftButton);
        // A second move checks that the steps add up: the pan has to match the whole way from the
        // press, not just the last step.
        move_to(canvas, {30, 0}, Qt::LeftButton);
        // The image follows the mouse: (20, -10) screen pixels, in image pixels.
        QCOMPARE(canvas->pan_offset() - pan_before, QPointF(20, -10) / canvas->scale());
        release(canvas, {30, 0});
        QVERIFY(!canvas->panning());
        QCOMPARE(override_depth(), depth_before);

        // The second release of a double click has no press of its own: it pops nothing.
        move_to(canvas, {10, 10});
        // Taken again here, because the move before it may itself have set a cursor. What counts
        // is that the depth is the same before and after the whole click sequence.
        const int depth = override_depth();
        press(canvas, {10, 10});
        release(canvas, {10, 10});
        // Qt delivers a double click as press, release, double-click, release, and that is the
        // order sent here.
        send_mouse(canvas, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, {10, 10});
        release(canvas, {10, 10});
        QCOMPARE(override_depth(), depth);
    }

    void arrow_keys_data()
    {
        QTest::addColumn<QPolygonF>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<QPolygonF>("expected");
        QTest::newRow("left at the left edge: refused")
            << corners(0, 10, 20, 30) << int(Qt::Key_Left) << corners(0, 10, 20, 30);
        QTest::newRow("right") << corners(0, 10, 20, 30) << int(Qt::Key_Right) << corners(1, 10, 21, 30);
        QTest::newRow("up at the top edge: refused")
            << corners(5, 0, 20, 30) << int(Qt::Key_Up) << corners(5, 0, 20, 30);
        // The step is one image pixel, and the edge itself is allowed: 99 may go to 100, the
        // image's height. Only a step past it is refused.
        QTest::newRow("down to the bottom edge")
            << corners(5, 50, 20, 99) << int(Qt::Key_Down) << corners(5, 51, 20, 100);
        QTest::newRow("down at the bottom edge: refused")
            << corners(5, 50, 20, 100) << int(Qt::Key_Down) << corners(5, 50, 20, 100);
    }
    void arrow_keys()
    {
        QFETCH(QPolygonF, start);
        QFETCH(int, key);
        QFETCH(QPolygonF, expected);
        const ShapePtr shape = show({box(start[0].x(), start[0].y(), start[2].x(), start[2].y())}).at(0);
        // The arrow keys act on the selected box, so it has to be selected first.
        canvas->select_shape(shape);
        QSignalSpy moved(canvas, &Canvas::box_nudged);
        QTest::keyClick(canvas, Qt::Key(key));
        QCOMPARE(points_of(shape), expected);
        QCOMPARE(moved.count(), expected == start ? 0 : 1); // a refused step is no change
    }

    void key_presses_stay_with_the_canvas()
    {
        QWidget parent;
        bool parent_saw_key = false;
        struct Watcher : QObject {
            bool* flag;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::KeyPress)
                    *flag = true;
                // Only watches; returning false lets the event go on to the parent as usual.
                return false;
            }
        } watcher;
        watcher.flag = &parent_saw_key;
        canvas->setParent(&parent);
        parent.installEventFilter(&watcher);
        // One key without a use on the canvas and one arrow key with nothing selected. Qt hands a
        // key event that a widget ignores to its parent, so neither may be left unaccepted.
        QTest::keyClick(canvas, Qt::Key_A);
        QTest::keyClick(canvas, Qt::Key_Left);
        QVERIFY(!parent_saw_key);
        // Taken off the parent before that local widget goes out of scope: a QWidget deletes its
        // children, and cleanup() deletes the canvas itself.
        canvas->setParent(nullptr);
    }

    void duplicate_offset_data()
    {
        // Ten screen pixels in image units, down and right unless the image ends there.
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPolygonF>("start");
        QTest::addColumn<QPolygonF>("expected");
        QTest::newRow("100 %: 10 pixels down and right") << 1.0 << corners(50, 50, 80, 80) << corners(60, 60, 90, 90);
        QTest::newRow("200 %: 5 image pixels") << 2.0 << corners(50, 50, 80, 80) << corners(55, 55, 85, 85);
        QTest::newRow("50 %: 20 image pixels") << 0.5 << corners(1, 1, 31, 31) << corners(21, 21, 51, 51);
        // Each axis is decided by itself. Down would reach 995 + 10 = 1005, past 1000, so y goes
        // up to 955; right reaches exactly 1000, which still fits.
        QTest::newRow("at the bottom edge: up, still right")
            << 1.0 << corners(960, 965, 990, 995) << corners(970, 955, 1000, 985);
        // There is no room to either side, so x stays and only y is shifted.
        QTest::newRow("as wide as the image: only down") << 1.0 << corners(0, 1, 1000, 31) << corners(0, 11, 1000, 41);
        // At scale 0.25 the offset is 40 image px. To the right 985 + 40 passes the edge, and to
        // the left 5 - 40 does too, so the box moves left only as far as 0 and keeps its width of
        // 980. Down there is room: 5 becomes 45.
        QTest::newRow("near the edge: stops inside") << 0.25 << corners(5, 5, 985, 30) << corners(0, 45, 980, 70);
    }
    void duplicate_offset()
    {
        QFETCH(double, scale);
        QFETCH(QPolygonF, start);
        QFETCH(QPolygonF, expected);
        make_canvas(1000, 1000);
        // The offset depends on the scale, so it has to be set before duplicate_points() is asked.
        canvas->set_scale(scale);
        const ShapePtr shape = show({box(start[0].x(), start[0].y(), start[2].x(), start[2].y())}).at(0);
        canvas->select_shape(shape);
        QSignalSpy selection(canvas, &Canvas::selection_changed);
        QCOMPARE(QPolygonF(canvas->duplicate_points()), expected);
        // Only a position: the box, the view and the selection are as they were.
        QCOMPARE(points_of(shape), start);
        QCOMPARE(canvas->shapes(), QList<ShapePtr>{shape});
        QVERIFY(canvas->selected_shape() == shape);
        QCOMPARE(selection.count(), 0);
    }

    void right_button_menus_data()
    {
        QTest::addColumn<bool>("drag");
        QTest::addColumn<QString>("choice"); // "" dismiss, "copy", "move"
        QTest::addColumn<int>("expected_menu");
        QTest::addColumn<int>("shape_count");
        QTest::addColumn<QPolygonF>("original");
        QTest::newRow("click: shape menu") << false << "" << 0 << 1 << corners(20, 20, 40, 40);
        QTest::newRow("drag, dismissed") << true << "" << 1 << 1 << corners(20, 20, 40, 40);
        QTest::newRow("drag, copy here") << true << "copy" << 1 << 2 << corners(20, 20, 40, 40);
        // The drag goes 30 right and 20 down, which takes (20,20)-(40,40) to (50,40)-(70,60). In
        // the copy row the new box gets that place and the original stays.
        QTest::newRow("drag, move here") << true << "move" << 1 << 1 << corners(50, 40, 70, 60);
    }
    void right_button_menus()
    {
        QFETCH(bool, drag);
        QFETCH(QString, choice);
        QFETCH(int, expected_menu);
        QFETCH(int, shape_count);
        QFETCH(QPolygonF, original);
        const ShapePtr shape = show({box(20, 20, 40, 40)}).at(0);
        QAction* copy_here = canvas->menu(1)->addAction(QStringLiteral("&Copy here"));
        QAction* move_here = canvas->menu(1)->addAction(QStringLiteral("&Move here"));
        connect(copy_here, &QAction::triggered, canvas, [this] {
            // The copy starts from the selected box's record, so it keeps the label and colour,
            // and only the points are replaced by the dragged ones.
            ShapeRecord copy = document->box(canvas->selected_index());
            copy.points = canvas->take_dragged_copy();
            document->push(new AddBoxesCommand(document, {copy}, QString()));
            canvas->select_shape(canvas->shapes().last());
        });
        connect(move_here, &QAction::triggered, canvas, [this] {
            const int index = canvas->selected_index();
            document->push(new SetPointsCommand(document, index, canvas->take_dragged_copy(), SetPointsCommand::Move));
        });
        int shown = -1;
        // Stands in for showing the menu, which would block the test. The chosen action is
        // triggered before returning, so its handler runs while the dragged copy can still be
        // taken.
        canvas->exec_menu = [&](QMenu* menu, const QPoint&) -> QAction* {
            // Stays at -1 if no menu comes up or an unknown one does, so that either case fails
            // the comparison with expected_menu.
            shown = menu == canvas->menu(0) ? 0 : menu == canvas->menu(1) ? 1 : -1;
            QAction* chosen = choice == "copy" ? copy_here : choice == "move" ? move_here : nullptr;
            if (chosen)
                chosen->trigger();
            return chosen;
        };
        if (drag)
            this->drag_right({30, 30}, {60, 50});
        else
            drag_right({30, 30}, {30, 30});
        QCOMPARE(shown, expected_menu);
        // Whatever was chosen, and also after a dismissal, the dragged copy is gone once the menu
        // has closed.
        QVERIFY(!canvas->selected_shape_copy());
        QCOMPARE(canvas->shapes().size(), shape_count);
        QCOMPARE(points_of(shape), original);
        if (choice == "copy") {
            QCOMPARE(points_of(canvas->shapes().at(1)), corners(50, 40, 70, 60));
            QVERIFY(canvas->selected_shape() == canvas->shapes().at(1));
            QVERIFY(!shape->selected);
        } else {
            QVERIFY(canvas->selected_shape() == shape);
        }
    }

    void snap_point_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("sx");
        QTest::addColumn<double>("sy");
        QTest::addColumn<bool>("snapped");
        // The image's far edge counts as inside: y = 100 comes back unchanged and is not reported
        // as snapped.
        QTest::newRow("inside") << 10.0 << 100.0 << 10.0 << 100.0 << false;
        QTest::newRow("left") << -3.0 << 50.0 << 0.0 << 50.0 << true;
        QTest::newRow("below and right") << 130.0 << 120.0 << 100.0 << 100.0 << true;
        // Coordinates that are not finite must still give a usable point: NaN becomes 0 and
        // positive infinity becomes the far edge, 100. The other coordinate is left as it is.
        QTest::newRow("NaN") << std::nan("") << 50.0 << 0.0 << 50.0 << true;
        QTest::newRow("infinite") << 5.0 << std::numeric_limits<double>::infinity() << 5.0 << 100.0 << true;
    }
    void snap_point()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, sx);
        QFETCH(double, sy);
        QFETCH(bool, snapped);
        const auto [rx, ry, did] = canvas->snap_point_to_canvas(x, y);
        QCOMPARE(rx, sx);
        QCOMPARE(ry, sy);
        QCOMPARE(did, snapped);
    }

    void a_drawn_box_is_shown_until_it_is_labelled_or_discarded()
    {
        canvas->set_editing(false);
        // Removes the handler from make_canvas(), which would otherwise add each drawn box a
        // second time, without a label. Only connections received by the document are dropped.
        disconnect(canvas, &Canvas::box_drawn, document, nullptr);
        bool discard = false;
        QVector<QPointF> seen;
        connect(canvas, &Canvas::box_drawn, canvas, [&] {
            seen = canvas->drawn_box();
            // Still on show while its label is asked for.
            const QColor inside = canvas->grab().toImage().pixelColor(10, 25);
            QVERIFY(inside != QColor(Qt::gray));
            if (discard) {
                canvas->discard_drawn_box();
                return;
            }
            ShapeRecord labelled;
            labelled.label = QStringLiteral("dog");
            labelled.points = seen;
            labelled.line_color = QColor(1, 2, 3);
            document->push(new AddBoxesCommand(document, {labelled}, QString()));
        });
        drag(canvas, {10, 10}, {40, 40});
        QCOMPARE(QPolygonF(seen), corners(10, 10, 40, 40));
        QCOMPARE(canvas->shapes().size(), 1);
        QCOMPARE(canvas->shapes().at(0)->label, QStringLiteral("dog"));
        QCOMPARE(canvas->shapes().at(0)->line_color, std::optional<QColor>(QColor(1, 2, 3)));
        // Adding the box to the document ends its time as a drawn box; otherwise it would be on
        // show twice.
        QVERIFY(canvas->drawn_box().isEmpty());

        discard = true;
        QList<bool> drawing;
        connect(canvas, &Canvas::box_drawing_changed, [&](bool b) { drawing << b; });
        drag(canvas, {50, 50}, {80, 80});
        QCOMPARE(canvas->shapes().size(), 1);
        QCOMPARE(document->count(), 1);
        QCOMPARE(drawing.last(), false); // drawing ends as if cancelled
    }

    void the_view_follows_removals_and_their_undo()
    {
        const QList<ShapePtr> shown = show({box(10, 10, 30, 30), box(50, 50, 70, 70)});
        const ShapePtr a = shown.at(0);
        const ShapePtr b = shown.at(1);
        // Makes the first box hovered as well as selected, so that its removal has both references
        // to clear.
        move_to(canvas, {20, 20});
        press(canvas, {20, 20});
        release(canvas, {20, 20});
        QVERIFY(canvas->selected_shape() == a);
        QCOMPARE(canvas->selected_index(), 0);
        document->push(new RemoveBoxesCommand(document, 0));
        QCOMPARE(canvas->shapes(), QList<ShapePtr>{b});
        QVERIFY(!canvas->h_shape() && !canvas->selected_shape());
        QCOMPARE(canvas->selected_index(), -1);
        document->undo_stack()->undo();
        QCOMPARE(canvas->shapes().size(), 2);
        QCOMPARE(points_of(canvas->shapes().at(0)), corners(10, 10, 30, 30));
        // Only the untouched box is compared by pointer. The restored one is checked by its
        // points, so nobody should count on an old ShapePtr staying valid for a box that was
        // removed and brought back.
        QVERIFY(canvas->shapes().at(1) == b);

        canvas->select_shape(b);
        QSignalSpy selection(canvas, &Canvas::selection_changed);
        // Entering drawing mode drops the selection and reports it once.
        canvas->set_editing(false);
        QVERIFY(!canvas->selected_shape() && !b->selected);
        QCOMPARE(selection.count(), 1);
        QVERIFY(canvas->drawing());
        canvas->set_editing(true);
        QVERIFY(canvas->editing());
    }

    void an_unhandled_drag_leaves_the_box_where_the_document_has_it()
    {
        const ShapePtr shape = show({box(20, 20, 60, 60)}).at(0);
        disconnect(canvas, &Canvas::box_moved, document, nullptr);
        // The press point is 28.3 px from each corner of the box, out of a vertex's reach, so this
        // drags the whole box. With the handler gone the document keeps the old points, and the
        // canvas has to return to them after the release.
        drag(canvas, {40, 40}, {50, 45});
        QCOMPARE(points_of(shape), corners(20, 20, 60, 60));
    }

    void reset_drops_a_box_in_progress()
    {
        canvas->set_editing(false);
        QList<bool> drawing;
        connect(canvas, &Canvas::box_drawing_changed, [&](bool b) { drawing << b; });
        press(canvas, {10, 10});
        move_to(canvas, {40, 40}, Qt::LeftButton);
        // Called with the button still down: the gesture is cut off in the middle, and its end is
        // reported just as for a cancelled box.
        canvas->reset_state();
        QVERIFY(!canvas->current());
        QCOMPARE(drawing, QList<bool>({true, false}));
        QPixmap next(100, 100);
        next.fill(Qt::white);
        canvas->load_pixmap(next);
        // The rest of the interrupted gesture, arriving after the new image was loaded.
        move_to(canvas, {60, 70}, Qt::LeftButton);
        release(canvas, {60, 70});
        // The release starts a fresh box at most; no box of the old image lands here.
        QVERIFY(canvas->shapes().isEmpty());
    }

    void gestures_on_a_one_pixel_wide_image()
    {
        make_canvas(1, 100);
        canvas->resize(200, 200);
        canvas->set_editing(false);
        const QPointF c = canvas->offset_to_center();
        // At scale 1, adding the centring offset is enough to turn image into widget coordinates.
        // The end at x = 50 is clipped to the image's width, giving a box from x = 0 to 1.
        drag(canvas, c + QPointF(0, 10), c + QPointF(50, 60));
        QCOMPARE(canvas->shapes().size(), 1);
        QCOMPARE(points_of(canvas->shapes().at(0)), corners(0, 10, 1, 60));
        canvas->set_editing(true);
        // Hovers the bottom-right corner, so the drag that follows pulls on a vertex and sends it
        // far outside the narrow image.
        move_to(canvas, c + QPointF(1, 60));
        drag(canvas, c + QPointF(1, 60), QPointF(-1000, 5000));
        canvas->set_scale(0); // a broken zoom must not put NaN into boxes
        drag(canvas, QPointF(3, 3), QPointF(300, 300));
        QVERIFY(all_finite(*canvas));
        QVERIFY(axis_aligned(canvas->shapes().at(0)));
    }

private:
    // The button is held through the moves. With equal end points no move is sent, which makes it
    // a plain right click and brings up the other menu. The final place of the copy is measured
    // from the press, not from the halfway point where it is created.
    void drag_right(QPointF from, QPointF to)
    {
        press(canvas, from, Qt::RightButton);
        if (from != to) {
            move_to(canvas, from + (to - from) / 2, Qt::RightButton); // creates the copy
            move_to(canvas, from + (to - from) / 2, Qt::RightButton);
            move_to(canvas, to, Qt::RightButton);
        }
        release(canvas, to, Qt::RightButton);
    }
};

// The class uses Q_OBJECT in a .cpp, so the generated .moc has to be included after its
// definition; without it the meta-object code would be missing at link time.
BW_TEST_MAIN(TestCanvasEditing)
#include "test_canvas_editing.moc"
