/*
 * Drives a Canvas with property calls and synthetic mouse, wheel, key and focus events, then
 * compares its state or its grabbed pixels with expected values. Boxes reach the canvas through an
 * AnnotationDocument, and a picture has to be loaded first because the document is opened with the
 * size of the canvas's pixmap. The later tests compare what successive partial repaints left in
 * the window with a fresh rendering of the whole widget, so they need a shown and exposed window.
 * Shape's static colours and the application's override cursors outlive a single test, so they are
 * reset around each one.
 */
#include "support/test_main.h"
#include "support/canvas_helpers.h"

#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"

#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

namespace {

using bw_test::move_to;
using bw_test::override_depth;
using bw_test::send_mouse;

// Boxes here are magenta unless told otherwise, so the pixel checks can find them.
ShapePtr box(double x0, double y0, double x1, double y1, const QColor& line = QColor(255, 0, 255, 255))
{
    return bw_test::box(x0, y0, x1, y1, line);
}

QPixmap filled(int w, int h, const QColor& color)
{
    // A pixmap made from a size has undefined content until it is filled, so the fill is needed
    // before a pixel can be checked.
    QPixmap pixmap(w, h);
    pixmap.fill(color);
    return pixmap;
}

QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Compares alpha as well as the colours, so an opaque and a translucent version of one colour do
// not match. The default tolerance absorbs the rounding of blended channels.
bool close_to(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Shows `shapes` on the canvas as the boxes of `document`, which outlives the canvas.
void show_boxes(Canvas& canvas, AnnotationDocument& document, const QList<ShapePtr>& shapes)
{
    // Copies the values into records, so the canvas ends up showing shapes of its own. Tests that
    // compare shapes by pointer must fetch them from canvas.shapes(), not keep the ones passed in
    // here.
    QList<ShapeRecord> boxes;
    for (const ShapePtr& shape : shapes) {
        ShapeRecord box;
        box.label = shape->label;
        box.points = shape->points;
        box.line_color = shape->line_color;
        box.fill_color = shape->fill_color;
        box.difficult = shape->difficult;
        boxes.append(box);
    }
    // The size comes from the canvas, so the caller must have loaded a pixmap before this, and the
    // document must be open before boxes are loaded into it.
    document.open(QStringLiteral("a.png"), canvas.pixmap().size());
    // The second argument is the verified state, here off.
    document.load(boxes, false);
    canvas.set_document(&document);
}

// Six overlapping labelled boxes over a gradient image, at a zoom that puts their corners
// between pixels; the canvas is shown.
void show_overlapping_boxes(Canvas& canvas, AnnotationDocument& document)
{
    // The 200 x 150 image at scale 1.5 covers 300 x 225 pixels of this 320 x 240 view, leaving a
    // narrow margin, so a comparison of the whole view takes in the background as well as the
    // image.
    canvas.resize(320, 240);
    QImage source(200, 150, QImage::Format_RGB32);
    // The colour varies with the position, so a piece of image repainted at the wrong place
    // differs from its surroundings. A single flat colour would hide that.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, qRgb(x, y, (x * y) % 256));
    canvas.load_pixmap(QPixmap::fromImage(source));
    canvas.set_scale(1.5);
    QList<ShapePtr> shapes;
    for (int i = 0; i < 6; ++i) {
        // Box 0 spans x 10 to 35 and y 20 to 60, box 1 x 40 to 65 and y 30 to 70, and so on up to
        // box 5 at x 160 to 185 and y 70 to 110. The points that the tests move to and click are
        // chosen from these spans, so changing them means changing those points too.
        auto shape = box(10 + i * 30, 20 + i * 10, 35 + i * 30, 60 + i * 10, QColor(0, 255, 0, 128));
        shape->label = QStringLiteral("label %1").arg(i);
        shapes.append(shape);
    }
    show_boxes(canvas, document, shapes);
    canvas.set_paint_labels(true);
    canvas.show();
}

// Whether what the canvas's partial repaints left on screen is what a full repaint shows.
bool screen_matches_full_repaint(Canvas& canvas)
{
    // Update requests are queued, so they must be handled before the window is read; otherwise the
    // picture from before the last action would be compared.
    QApplication::processEvents();
    // This reads the pixels the window shows now, the sum of its earlier partial repaints, while
    // grab() below renders the whole widget anew. Both are converted to one format so that their
    // channels can be compared directly.
    const QImage on_screen =
        canvas.screen()->grabWindow(canvas.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage full = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Smooth scaling of a sub-rectangle may round a channel differently by one
    // step; stale or missing boxes differ by far more.
    int worst = 0;
    // One pair of coordinates indexes both images, which relies on the window grab being at least
    // as large as the rendering.
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x) {
            const QRgb a = on_screen.pixel(x, y), b = full.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    return worst <= 3;
}

} // namespace

class TestCanvasDisplay : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and each data row. The class colours are static,
    // so a change made by one test would otherwise carry over into the next one's pixels.
    void init()
    {
        Shape::class_line_color = DEFAULT_LINE_COLOR;
        Shape::class_fill_color = DEFAULT_FILL_COLOR;
    }

    void cleanup()
    {
        // Override cursors form an application-wide stack and each restore pops one entry, so the
        // loop runs until none is left. A test that stops at a failed check while a cursor is set
        // would otherwise pass it on to the next test.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    void initial_state()
    {
        Canvas canvas;
        QCOMPARE(canvas.editing(), true);
        QVERIFY(canvas.hasMouseTracking());
        QCOMPARE(canvas.focusPolicy(), Qt::WheelFocus);
        QCOMPARE(canvas.line()->effective_line_color(), QColor(0, 0, 255, 255));
        QVERIFY(canvas.menu(0) && canvas.menu(1) && canvas.menu(0) != canvas.menu(1));
        QVERIFY(canvas.pixmap().isNull());
        QCOMPARE(canvas.scale(), 1.0);
        QVERIFY(!canvas.overlay_color().isValid());
    }

    // The expected centre is in image pixels: the free widget space divided by twice the scale,
    // and zero where the image does not fit. At scale 1 that is (1000 - 800) / 2 = 100 across and
    // (700 - 600) / 2 = 50 down.
    void coordinates_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<QPointF>("center");
        QTest::addColumn<QPointF>("widget_point");
        QTest::addColumn<QPointF>("image_point");
        // Image 800 x 600 on a 1000 x 700 canvas.
        QTest::newRow("scale 1: centred") << 1.0 << QPointF() << QPointF(100, 50) << QPointF(100, 50) << QPointF(0, 0);
        // At scale 2 the image needs 1600 x 1200, more than the canvas has, so the centring offset
        // is zero and the point is just halved.
        QTest::newRow("scale 2: too big to centre")
            << 2.0 << QPointF() << QPointF(0, 0) << QPointF(100, 50) << QPointF(50, 25);
        // The image takes 400 x 300, leaving 600 x 400 widget pixels. Half of that is (300, 200),
        // which divided by 0.5 gives (600, 400) in image pixels.
        QTest::newRow("scale 0.5: centred both ways")
            << 0.5 << QPointF() << QPointF(600, 400) << QPointF(300, 200) << QPointF(0, 0);
        // (100, 50) minus the centre (100, 50) minus the pan (10, -20) gives (-10, 20). The
        // centring offset itself does not change with the pan.
        QTest::newRow("pan subtracts") << 1.0 << QPointF(10, -20) << QPointF(100, 50) << QPointF(100, 50)
                                       << QPointF(-10, 20);
    }
    void coordinates()
    {
        QFETCH(double, scale);
        QFETCH(QPointF, pan);
        QFETCH(QPointF, center);
        QFETCH(QPointF, widget_point);
        QFETCH(QPointF, image_point);
        Canvas canvas;
        canvas.resize(1000, 700);
        canvas.load_pixmap(filled(800, 600, Qt::gray));
        canvas.set_scale(scale);
        canvas.set_pan_offset(pan);
        QCOMPARE(canvas.offset_to_center(), center);
        // The mapping is widget point / scale - centre - pan, so a result outside the image is
        // possible and is not clamped.
        QCOMPARE(canvas.transform_pos(widget_point), image_point);
    }

    void out_of_pixmap_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("outside");
        // Both ends of the range count as inside, so x = 800 is accepted for an image 800 pixels
        // wide. A corner of a box may therefore lie exactly on the image's far edge.
        QTest::newRow("bottom-right corner is inside") << QPointF(800, 600) << false;
        QTest::newRow("origin") << QPointF(0, 0) << false;
        QTest::newRow("left of it") << QPointF(-0.1, 0) << true;
        QTest::newRow("right of it") << QPointF(800.5, 0) << true;
        QTest::newRow("below") << QPointF(0, 600.01) << true;
        // Comparisons with NaN are false, so a check of the form "x < 0 or x > width" would call
        // this point inside. The test demands that it counts as outside.
        QTest::newRow("NaN") << QPointF(std::nan(""), 0) << true;
    }
    void out_of_pixmap()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, outside);
        Canvas canvas;
        canvas.load_pixmap(filled(800, 600, Qt::gray));
        QCOMPARE(canvas.out_of_pixmap(point), outside);
    }

    void degenerate_views_stay_finite()
    {
        Canvas canvas;
        canvas.resize(0, 0);
        // At scale 0.1 this image is a tenth of a pixel wide, so a size rounded to whole pixels
        // could come out as zero.
        canvas.load_pixmap(filled(1, 100, Qt::gray));
        // Mapping a widget point divides by the scale, so zero, NaN or infinity taken as they are
        // could spread into the coordinates. The last two values are usable scales, tried after
        // the unusable ones on the same canvas.
        for (double scale : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 0.1, 10.0}) {
            canvas.set_scale(scale);
            const QPointF p = canvas.transform_pos(QPointF(5, 5));
            QVERIFY(std::isfinite(p.x()) && std::isfinite(p.y()));
            const QPointF c = canvas.offset_to_center();
            QVERIFY(std::isfinite(c.x()) && std::isfinite(c.y()));
            canvas.grab(); // painting must not crash either
        }
    }

    void background_colour_data()
    {
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QColor>("color");
        QTest::newRow("unverified") << false << QColor(232, 232, 232, 255);
        QTest::newRow("verified") << true << QColor(184, 239, 38, 128);
    }
    void background_colour()
    {
        QFETCH(bool, verified);
        QFETCH(QColor, color);
        AnnotationDocument document;
        Canvas canvas;
        canvas.resize(300, 200);
        canvas.load_pixmap(filled(100, 100, QColor(10, 20, 30)));
        // No boxes are needed; the document is attached for its verified state, which decides the
        // background colour.
        show_boxes(canvas, document, {});
        if (verified)
            document.push(new SetVerifiedCommand(&document, true));
        const QImage image = canvas.grab().toImage();
        // The colour's alpha blends it over what lies beneath; a grab puts the window
        // colour of the palette there.
        const QColor under = canvas.palette().color(QPalette::Window);
        // For the verified colour a is 128 / 255, about 0.502. Over a window colour with red 240,
        // the expected red is 184 * 0.502 + 240 * 0.498, which rounds to 212. The unverified
        // colour is opaque, so it is expected unchanged.
        const double a = color.alphaF();
        const QColor expected(qRound(color.red() * a + under.red() * (1 - a)),
                              qRound(color.green() * a + under.green() * (1 - a)),
                              qRound(color.blue() * a + under.blue() * (1 - a)));
        // The image covers (100, 50) to (200, 150) in the centred view, so (5, 5) lies in the
        // margin where the background shows.
        QVERIFY2(close_to(pixel(image, 5, 5), expected), qPrintable(pixel(image, 5, 5).name(QColor::HexArgb)));
        QCOMPARE(pixel(image, 150, 100), QColor(10, 20, 30)); // the image in the middle
        // Switching back and forth updates at once, without a second paint.
        document.push(new SetVerifiedCommand(&document, !verified));
        const QImage again = canvas.grab().toImage();
        QVERIFY(!close_to(pixel(again, 5, 5), color));
    }

    void overlay_changes_only_the_painted_image()
    {
        Canvas canvas;
        canvas.resize(200, 200);
        // A value below mid-grey, with room to move both ways. The overlay blend gives 2 * 100 *
        // 255 / 255 = 200 under white and 0 under black, well clear of the limits of 150 and 50
        // checked below.
        const QColor base(100, 100, 100);
        canvas.load_pixmap(filled(100, 100, base));
        QCOMPARE(pixel(canvas.grab().toImage(), 100, 100), base);

        canvas.set_overlay_color(QColor(255, 255, 255)); // brighten
        const QColor bright = pixel(canvas.grab().toImage(), 100, 100);
        QVERIFY2(bright.red() > base.red() + 50, qPrintable(bright.name()));
        canvas.set_overlay_color(QColor(0, 0, 0)); // darken: the cached blend must not be reused
        const QColor dark = pixel(canvas.grab().toImage(), 100, 100);
        QVERIFY2(dark.red() < base.red() - 50, qPrintable(dark.name()));
        // The stored image itself is never altered.
        QCOMPARE(canvas.pixmap().toImage().pixelColor(50, 50), base);

        // A new image with the same overlay colour is blended anew.
        canvas.load_pixmap(filled(100, 100, QColor(0, 0, 0)));
        QCOMPARE(pixel(canvas.grab().toImage(), 100, 100), QColor(0, 0, 0)); // overlay of black on black
        // An invalid colour turns the overlay off, so the base colour must come back exactly, with
        // no tolerance.
        canvas.set_overlay_color(QColor());
        canvas.load_pixmap(filled(100, 100, base));
        QCOMPARE(pixel(canvas.grab().toImage(), 100, 100), base);
    }

    void box_outline_where_expected()
    {
        AnnotationDocument document;
        Canvas canvas;
        canvas.resize(400, 300);
        canvas.load_pixmap(filled(100, 100, QColor(0, 0, 0)));
        canvas.set_scale(2.0); // image at (100, 50)-(300, 250) on the widget
        show_boxes(canvas, document, {box(10, 10, 50, 50)});
        // The centring offset is (400 - 200) / (2 * 2) = 50 across and 25 down in image pixels,
        // which puts image point (30, 10) at ((30 + 50) * 2, (10 + 25) * 2) = (160, 70).
        const QImage image = canvas.grab().toImage();
        // Top edge at image y = 10 -> widget y = 70; x = 30 -> widget x = 160.
        QCOMPARE(pixel(image, 160, 70), QColor(255, 0, 255));
        QCOMPARE(pixel(image, 160, 100), QColor(0, 0, 0));      // inside, not filled
        QCOMPARE(pixel(image, 160, 40), QColor(232, 232, 232)); // above the image
    }

    // The image is black, so a translucent fill appears as its colour multiplied by its alpha, and
    // an unfilled or hidden box leaves pure black at the probed pixel.
    void painting_rules_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("hide_others");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QColor>("inside"); // pixel inside the box
        const QColor image(0, 0, 0);
        QTest::newRow("plain box: not filled") << true << false << false << false << image;
        QTest::newRow("hidden even when selected") << false << true << false << false << image;
        QTest::newRow("selected: selection fill") << true << true << false << false << QColor(0, 78, 155);
        QTest::newRow("hovered: own fill") << true << false << false << true << QColor(128, 0, 0);
        // The box is hovered as well, which on its own would fill it; being hidden as background
        // has to win.
        QTest::newRow("background hiding skips unselected") << true << false << true << true << image;
    }
    void painting_rules()
    {
        QFETCH(bool, visible);
        QFETCH(bool, selected);
        QFETCH(bool, hide_others);
        QFETCH(bool, hovered);
        QFETCH(QColor, inside);
        AnnotationDocument document;
        Canvas canvas;
        canvas.resize(100, 100);
        canvas.load_pixmap(filled(100, 100, QColor(0, 0, 0)));
        // View and image have the same size at scale 1, so widget and image coordinates are equal.
        // The small second box stays clear of the probe at (50, 50) and serves as the one to
        // select when the first is to be hidden as background.
        show_boxes(canvas, document, {box(10, 10, 90, 90), box(0, 0, 5, 5)});
        const ShapePtr shape = canvas.shapes().at(0);
        const ShapePtr other = canvas.shapes().at(1);
        canvas.set_shape_visible(shape, visible);
        QVERIFY(canvas.is_shape_visible(other));
        if (hovered) {
            // The hover is set up before any selection and is confirmed at once, so a wrong colour
            // later cannot be due to a move that missed the box.
            move_to(&canvas, QPointF(50, 50));
            QVERIFY(canvas.h_shape() == shape);
        }
        if (hide_others) {
            // Selecting the other box makes the first one background; the hiding concerns boxes
            // that are not selected while one is.
            canvas.select_shape(other);
            canvas.hide_background_shapes(true);
        }
        if (selected)
            canvas.select_shape(shape);
        const QImage image = canvas.grab().toImage();
        QVERIFY2(close_to(pixel(image, 50, 50), inside), qPrintable(pixel(image, 50, 50).name()));
    }

    // An angle of 120 is one notch of a common wheel. Zoom and light need a vertical movement, so
    // a purely horizontal one scrolls even with Ctrl held, and adding Alt to Ctrl turns zooming
    // back into scrolling.
    void wheel_requests_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QString>("expected");
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        const int alt = Qt::AltModifier;
        QTest::newRow("plain: vertical scroll") << 0 << QPoint(0, 120) << "scroll 120 v";
        // One event may ask for two scrolls, the vertical one first; the joined text checks the
        // order as well as the values.
        QTest::newRow("plain: both directions") << 0 << QPoint(-60, 120) << "scroll 120 v; scroll -60 h";
        QTest::newRow("ctrl: zoom") << ctrl << QPoint(0, -120) << "zoom -120";
        QTest::newRow("ctrl+shift: light") << (ctrl | shift) << QPoint(0, 240) << "light 240";
        QTest::newRow("ctrl+alt: scroll") << (ctrl | alt) << QPoint(0, 120) << "scroll 120 v";
        QTest::newRow("shift alone: scroll") << shift << QPoint(0, 120) << "scroll 120 v";
        QTest::newRow("ctrl, horizontal only: scroll") << ctrl << QPoint(120, 0) << "scroll 120 h";
        QTest::newRow("ctrl+shift, horizontal only: scroll") << (ctrl | shift) << QPoint(-120, 0) << "scroll -120 h";
    }
    void wheel_requests()
    {
        QFETCH(int, modifiers);
        QFETCH(QPoint, angle);
        QFETCH(QString, expected);
        Canvas canvas;
        QStringList got;
        // The three handlers append to one list, so an extra, missing or misdirected request
        // changes the joined text and fails the comparison.
        connect(&canvas, &Canvas::zoom_requested, [&](int d) { got << QStringLiteral("zoom %1").arg(d); });
        connect(&canvas, &Canvas::light_requested, [&](int d) { got << QStringLiteral("light %1").arg(d); });
        connect(&canvas, &Canvas::scroll_requested, [&](int d, int o) {
            got << QStringLiteral("scroll %1 %2").arg(d).arg(o == Qt::Horizontal ? "h" : "v");
        });
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton,
                          Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
        // sendEvent delivers the event before it returns, so the list is complete without running
        // the event loop.
        QApplication::sendEvent(&canvas, &event);
        // An event left unaccepted would be passed on to a parent widget, which might then scroll
        // a second time.
        QVERIFY(event.isAccepted());
        QCOMPARE(got.join(QStringLiteral("; ")), expected);
    }

    void middle_button_pans()
    {
        Canvas canvas;
        canvas.resize(400, 400);
        canvas.load_pixmap(filled(100, 100, Qt::gray));
        canvas.set_scale(2.0);
        QLabel label;
        canvas.label_coordinates = &label;
        send_mouse(&canvas, QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, {100, 100});
        QCOMPARE(canvas.current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_MOVE));
        move_to(&canvas, {110, 95}, Qt::MiddleButton);
        move_to(&canvas, {130, 90}, Qt::MiddleButton);
        // The pointer went from (100, 100) to (130, 90), a distance of (30, -10), and the pan is
        // kept in image pixels, so at scale 2 it is (15, -5). The two moves add up: (5, -2.5) and
        // then (10, -2.5).
        QCOMPARE(canvas.pan_offset(), QPointF(15, -5));
        QVERIFY(label.text().isEmpty()); // a pan move writes no status text
        send_mouse(&canvas, QEvent::MouseButtonRelease, Qt::MiddleButton, Qt::NoButton, {130, 90});
        QVERIFY(!canvas.panning());
        QVERIFY(!canvas.current_cursor());
        // reset_state brings the view back.
        canvas.reset_state();
        QCOMPARE(canvas.pan_offset(), QPointF());
        QVERIFY(canvas.pixmap().isNull());
    }

    void cursor_enters_and_leaves()
    {
        Canvas canvas;
        canvas.override_cursor(Canvas::CURSOR_GRAB);
        QCOMPARE(override_depth(), 1);
        canvas.override_cursor(Canvas::CURSOR_POINT); // replaces, does not stack
        QCOMPARE(override_depth(), 1);
        // An override cursor applies to the whole application, so it has to be taken off when the
        // pointer leaves the canvas or it would show over other widgets.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&canvas, &leave);
        QVERIFY(!canvas.current_cursor());
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&canvas, &enter);
        // The canvas remembers the last shape it was given while none is in force, and entering
        // puts that one back.
        QCOMPARE(canvas.current_cursor(), std::optional<Qt::CursorShape>(Canvas::CURSOR_POINT));
        QFocusEvent focus_out(QEvent::FocusOut);
        QApplication::sendEvent(&canvas, &focus_out);
        QVERIFY(!canvas.current_cursor());
    }

    void shows_the_documents_boxes()
    {
        AnnotationDocument document;
        Canvas canvas;
        // The document is attached while it is still closed and empty, the reverse of the order in
        // show_boxes, so the canvas has to follow the later open, load and close by itself.
        canvas.set_document(&document);
        canvas.load_pixmap(filled(50, 50, Qt::gray));
        ShapeRecord first;
        first.label = QStringLiteral("cat");
        first.points = {{1, 1}, {5, 1}, {5, 5}, {1, 5}};
        first.difficult = true;
        ShapeRecord second = first;
        second.label = QStringLiteral("dog");
        document.open(QStringLiteral("/images/a.png"), QSize(50, 50));
        document.load({first, second}, true);
        QCOMPARE(canvas.shapes().size(), 2);
        QCOMPARE(canvas.shapes().at(1)->label, QStringLiteral("dog"));
        QVERIFY(canvas.shapes().at(0)->difficult && canvas.shapes().at(0)->is_closed());
        QVERIFY(canvas.verified());
        canvas.load_pixmap(filled(50, 50, Qt::gray)); // a new picture of the same image keeps them
        QCOMPARE(canvas.shapes().size(), 2);
        // Closing has to clear the verified state along with the boxes, or the next image would
        // start with the old one.
        document.close();
        QVERIFY(canvas.shapes().isEmpty());
        QVERIFY(!canvas.verified());
    }

    // Hover and drag repaint only the boxes concerned. What ends up on screen must be what
    // a full repaint shows.
    void partial_repaints_match_full_repaint()
    {
        AnnotationDocument document;
        Canvas canvas;
        show_overlapping_boxes(canvas, document);
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        auto screen_matches = [&]() { return screen_matches_full_repaint(canvas); };
        // Checked before any interaction, so a later mismatch can be put down to the partial
        // repaint that came just before it.
        QVERIFY(screen_matches());
        const QPointF c = canvas.offset_to_center();
        // The inverse of transform_pos, from image to widget pixels. The pan is read at each call,
        // while the centring offset was taken once and holds as long as size and scale stay the
        // same.
        auto widget = [&](double x, double y) { return (QPointF(x, y) + c + canvas.pan_offset()) * canvas.scale(); };

        move_to(&canvas, widget(22, 40)); // inside box 0
        QVERIFY(screen_matches());
        move_to(&canvas, widget(40, 30)); // on a vertex of box 1
        QVERIFY(screen_matches());
        move_to(&canvas, widget(150, 140)); // empty space
        QVERIFY(screen_matches());
        // Drag box 2 by its centre over its neighbours and back.
        send_mouse(&canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, widget(82, 60));
        QVERIFY(canvas.selected_shape() == canvas.shapes().at(2) || canvas.selected_vertex());
        // The first step repeats the press position and the last reaches (159, 27), carrying box 2
        // across the columns of boxes 3 and 4. Comparing after each step catches traces that a
        // later repaint would cover again.
        for (int step = 0; step < 12; ++step) {
            move_to(&canvas, widget(82 + step * 7, 60 - step * 3), Qt::LeftButton);
            QVERIFY2(screen_matches(), qPrintable(QStringLiteral("step %1").arg(step)));
        }
        send_mouse(&canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, widget(160, 24));
        // Nudge with the keyboard.
        QTest::keyClick(&canvas, Qt::Key_Left);
        QVERIFY(screen_matches());
    }

    void hiding_and_showing_a_box_repaints_what_a_full_repaint_shows()
    {
        AnnotationDocument document;
        Canvas canvas;
        show_overlapping_boxes(canvas, document);
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        // A box from the middle, the first and the last, hidden one after another without undoing,
        // so later repaints also have to leave out the boxes hidden earlier.
        for (const int index : {2, 0, 5}) {
            canvas.set_shape_visible(canvas.shapes().at(index), false);
            QVERIFY(screen_matches_full_repaint(canvas));
        }
        canvas.set_shape_visible(canvas.shapes().at(0), true);
        QVERIFY(screen_matches_full_repaint(canvas));
        // Box 0 is already visible here; showing it again must leave the picture right. Box 5
        // stays hidden to the end.
        canvas.set_shape_visible(canvas.shapes().at(0), true);
        canvas.set_shape_visible(canvas.shapes().at(2), true);
        QVERIFY(screen_matches_full_repaint(canvas));
    }

    // A click repaints only the boxes whose selection or hover it changes; hiding the
    // other boxes while one is selected changes what the whole canvas shows.
    void clicks_repaint_what_a_full_repaint_shows_data()
    {
        QTest::addColumn<bool>("hide_others");
        QTest::newRow("all boxes shown") << false;
        QTest::newRow("others hidden while one is selected") << true;
    }

    void clicks_repaint_what_a_full_repaint_shows()
    {
        QFETCH(bool, hide_others);
        AnnotationDocument document;
        Canvas canvas;
        show_overlapping_boxes(canvas, document);
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        // Switched on while nothing is selected, so the boxes must still be painted correctly
        // before the first click hides some of them.
        canvas.hide_background_shapes(hide_others);
        QVERIFY(screen_matches_full_repaint(canvas));
        const QPointF c = canvas.offset_to_center();
        auto widget = [&](QPointF p) { return (p + c + canvas.pan_offset()) * canvas.scale(); };

        struct Click {
            QPointF at; // image pixels
            bool selects;
            const char* where;
        };
        // The order covers the kinds of change: from no selection to a box, from one box to a
        // distant one, and from a box to nothing. (22, 40) lies in box 0, (172, 90) in box 5 and
        // (112, 70) in box 3, while (150, 140) is below them all.
        const Click clicks[] = {
            {{22, 40}, true, "the first boxes"},       {{172, 90}, true, "the last box, far away"},
            {{150, 140}, false, "empty space"},        {{112, 70}, true, "a box in the middle"},
            {{22, 40}, true, "the first boxes again"}, {{150, 140}, false, "empty space again"},
        };
        ShapePtr previous;
        for (const Click& click : clicks) {
            // The move comes first so that the hover is up to date when the button goes down, as
            // with a real mouse.
            move_to(&canvas, widget(click.at));
            send_mouse(&canvas, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, widget(click.at));
            // Press and release are checked separately, since a wrong repaint after the press
            // could be covered by the one after the release.
            QVERIFY2(screen_matches_full_repaint(canvas), click.where);
            send_mouse(&canvas, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, widget(click.at));
            QVERIFY2(screen_matches_full_repaint(canvas), click.where);
            QCOMPARE(canvas.selected_shape() != nullptr, click.selects);
            // A click on another box must really change the selection, or the repaint would have
            // nothing to prove. After empty space the previous shape is null, which is why
            // returning to box 0 passes.
            QVERIFY2(!click.selects || canvas.selected_shape() != previous, click.where);
            previous = canvas.selected_shape();
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated .moc file has to be included
// after the class, or the meta-object code would be missing at link time.
BW_TEST_MAIN(TestCanvasDisplay)
#include "test_canvas_display.moc"
