/*
 * Checks the arithmetic behind zooming, wheel input and panning, largely as tables: a slot ending
 * in _data fills rows, and Qt Test runs the slot of the same name once for each of them. The
 * expected numbers pin down rounding and limits as well as the plain cases, so zero, negative,
 * infinite and NaN input has a defined result too. One test drives a real Canvas through a zoom
 * step and holds the free functions against its own mapping. The pan and zoom tests rest on one
 * relation: screen = (image point + centring + pan) x scale.
 */
#include "support/test_main.h"

#include "canvas/canvas.h"
#include "canvas/view_math.h"

#include <climits>
#include <cmath>
#include <limits>

class TestViewMath : public QObject {
    Q_OBJECT

private slots:
    // The expected values fit a margin of 2 px taken off the area first: (502 - 2) / 800 = 0.625
    // across and (302 - 2) / 400 = 0.75 down. The smaller factor wins, and 62.5 is cut to 62, not
    // rounded to 63.
    void fit_window_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<int>("percent");
        QTest::newRow("wide image: width decides") << QSizeF(502, 302) << QSizeF(800, 400) << 62;
        QTest::newRow("square image: height decides") << QSizeF(502, 302) << QSizeF(600, 600) << 50;
        // 100 / 5000 is 2 %, which the lower limit lifts to 10. The next row meets the other
        // limit: a factor of 800 is held at 1000 %.
        QTest::newRow("factor below 0.1 -> minimum") << QSizeF(102, 102) << QSizeF(5000, 5000) << 10;
        QTest::newRow("tiny image -> maximum") << QSizeF(1002, 802) << QSizeF(1, 1) << 1000;
        // With the margin off, an area of 2 px or less leaves zero or a negative length; the lower
        // limit keeps the factor positive.
        QTest::newRow("area of 2 px width") << QSizeF(2, 500) << QSizeF(800, 400) << 10;
        QTest::newRow("area of 2 px height") << QSizeF(500, 2) << QSizeF(800, 400) << 10;
        QTest::newRow("zero area") << QSizeF(0, 0) << QSizeF(800, 400) << 10;
        QTest::newRow("negative area") << QSizeF(-10, -10) << QSizeF(800, 400) << 10;
        // An image without a size would mean a division by zero; 100 % is expected, not one of the
        // limits.
        QTest::newRow("no image") << QSizeF(500, 500) << QSizeF(0, 0) << 100;
        QTest::newRow("image 1 px wide") << QSizeF(502, 302) << QSizeF(1, 3000) << 10;
    }
    void fit_window()
    {
        QFETCH(QSizeF, area);
        QFETCH(QSizeF, image);
        QFETCH(int, percent);
        const double factor = fit_window_factor(area, image);
        // Checked before the percentage: zoom_percent_for_factor() turns infinity and NaN into
        // ordinary numbers (1000 and 100), which would hide a bad factor.
        QVERIFY(std::isfinite(factor));
        QVERIFY(factor > 0);
        QCOMPARE(zoom_percent_for_factor(factor), percent);
    }

    void fit_width_data()
    {
        // Qt Test wants the exact type of the column in each row, hence 292.0 and not 292.
        QTest::addColumn<double>("area_width");
        QTest::addColumn<double>("image_width");
        QTest::addColumn<int>("percent");
        // (292 - 2) / 1000 is 0.29, but 0.29 * 100 in double arithmetic is 28.999999999999996, so
        // truncation gives 28 where rounding would give 29.
        QTest::newRow("292 / 1000 truncates to 28") << 292.0 << 1000.0 << 28;
        QTest::newRow("exact") << 802.0 << 400.0 << 200;
        QTest::newRow("area of 2 px") << 2.0 << 400.0 << 10;
        QTest::newRow("zero area") << 0.0 << 400.0 << 10;
        QTest::newRow("no image") << 500.0 << 0.0 << 100;
    }
    void fit_width()
    {
        QFETCH(double, area_width);
        QFETCH(double, image_width);
        QFETCH(int, percent);
        const double factor = fit_width_factor(area_width, image_width);
        QVERIFY(std::isfinite(factor));
        QVERIFY(factor > 0);
        QCOMPARE(zoom_percent_for_factor(factor), percent);
    }

    void zoom_percent_is_safe_for_wild_factors()
    {
        QCOMPARE(zoom_percent_for_factor(std::numeric_limits<double>::infinity()), 1000);
        QCOMPARE(zoom_percent_for_factor(1e300), 1000);
        QCOMPARE(zoom_percent_for_factor(-5), 10);
        // NaN compares false with any limit, so a plain clamp does not settle it; it has a result
        // of its own.
        QCOMPARE(zoom_percent_for_factor(std::nan("")), 100);
    }

    // Both results round down, not towards zero: the units fit floor(delta / 120) and the light
    // step floor(delta / 24). For -121 that is -1.008 -> -2 and -5.04 -> -6, where C++ integer
    // division would give -1 and -5.
    void wheel_steps_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("zoom_units");
        QTest::addColumn<int>("light_step");
        QTest::newRow("+60") << 60 << 0 << 2;
        QTest::newRow("-60") << -60 << -1 << -3;
        QTest::newRow("+120") << 120 << 1 << 5;
        QTest::newRow("-120") << -120 << -1 << -5;
        QTest::newRow("+240") << 240 << 2 << 10;
        QTest::newRow("-1") << -1 << -1 << -1;
        QTest::newRow("+119") << 119 << 0 << 4;
        QTest::newRow("-121") << -121 << -2 << -6;
    }
    void wheel_steps()
    {
        QFETCH(int, delta);
        QFETCH(int, zoom_units);
        QFETCH(int, light_step);
        QCOMPARE(wheel_zoom_units(delta), zoom_units);
        QCOMPARE(wheel_light_step(delta), light_step);
    }

    // The steps fit delta / 120 * 40 / scale: 40 screen pixels a notch, turned into image pixels.
    void scroll_steps_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("step");
        // As a scroll area: a notch away from the user shows what is above.
        QTest::newRow("notch away at 100 %: image moves down 40 px") << 120 << 1.0 << 40.0;
        QTest::newRow("notch towards at 200 %: 20 image px up") << -120 << 2.0 << -20.0;
        // 4000 is 40 / 0.01, so a scale of zero counts as 0.01 here.
        QTest::newRow("zero scale is bounded") << 120 << 0.0 << 4000.0;
        QTest::newRow("half a notch at 50 %") << 60 << 0.5 << 40.0;
    }
    void scroll_steps()
    {
        QFETCH(int, delta);
        QFETCH(double, scale);
        QFETCH(double, step);
        QCOMPARE(wheel_scroll_step(delta, scale), step);
    }

    void wheel_direction_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<int>("physical");
        QTest::newRow("plain, away") << 120 << false << 120;
        QTest::newRow("natural scrolling, the same turn away") << -120 << true << 120;
        QTest::newRow("natural scrolling, towards") << 60 << true << -60;
        // -INT_MIN does not fit an int and negating it is undefined behaviour, so the result stops
        // at INT_MAX.
        QTest::newRow("no overflow") << INT_MIN << true << INT_MAX;
    }
    void wheel_direction()
    {
        QFETCH(int, delta);
        QFETCH(bool, inverted);
        QFETCH(int, physical);
        QCOMPARE(physical_wheel_delta(delta, inverted), physical);
    }

    // Where the image's top-left lands on screen, (centring + pan) x scale, after the
    // bound; the view is 400 x 300.
    void pan_bounds_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<QPointF>("top_left");
        QTest::newRow("large image inside the bounds stays")
            << QSize(1000, 800) << 1.0 << QPointF(-300, -200) << QPointF(-300, -200);
        // The left edge ends at 200 - 1000 = -800, which puts the right edge at 200, the middle of
        // the view.
        QTest::newRow("large image pushed far left: half the view of it stays")
            << QSize(1000, 800) << 1.0 << QPointF(-5000, 0) << QPointF(200 - 1000, 0);
        QTest::newRow("large image pushed right and down: its corner stops mid-view")
            << QSize(1000, 800) << 1.0 << QPointF(900, 700) << QPointF(200, 150);
        // On screen the image is 1200 x 800, so it counts as large; at its unscaled 300 x 200 it
        // would fit the view and follow the rule for small images.
        QTest::newRow("zoomed in, screen pixels count")
            << QSize(300, 200) << 4.0 << QPointF(-1000, -1000) << QPointF(200 - 1200, 150 - 800);
        // Centring alone puts the corner at (150, 125). The pan is cut so that the left edge is at
        // 0 and the bottom edge at 300: 300 - 50 = 250.
        QTest::newRow("small image stays whole in view")
            << QSize(100, 50) << 1.0 << QPointF(-400, 400) << QPointF(0, 250);
        QTest::newRow("small image moves freely inside")
            << QSize(100, 50) << 1.0 << QPointF(-20, 30) << QPointF(130, 155);
    }
    void pan_bounds()
    {
        QFETCH(QSize, image);
        QFETCH(double, scale);
        QFETCH(QPointF, pan);
        QFETCH(QPointF, top_left);
        const QSizeF view(400, 300);
        const QPointF bounded = bounded_pan_offset(view, QSizeF(image), scale, pan);
        const QPointF shown = (centring_offset(view, QSizeF(image), scale) + bounded) * scale;
        QVERIFY2(std::abs(shown.x() - top_left.x()) < 1e-9 && std::abs(shown.y() - top_left.y()) < 1e-9,
                 qPrintable(QStringLiteral("%1, %2").arg(shown.x()).arg(shown.y())));
        // Bounding twice changes nothing.
        QCOMPARE(bounded_pan_offset(view, QSizeF(image), scale, bounded), bounded);
    }

    void centred_pan_puts_the_image_centre_mid_view_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("scale");
        QTest::newRow("smaller than the view") << QSize(100, 50) << 1.0;
        QTest::newRow("larger than the view") << QSize(6000, 4000) << 1.0;
        // Zoomed to 750 x 100, it exceeds the view across but not down. Centring and pan must add
        // up to (-70, 40): (150 - 70) * 2.5 = 200 and (20 + 40) * 2.5 = 150.
        QTest::newRow("larger one way only, zoomed") << QSize(300, 40) << 2.5;
    }
    void centred_pan_puts_the_image_centre_mid_view()
    {
        QFETCH(QSize, image);
        QFETCH(double, scale);
        const QSizeF view(400, 300);
        const QPointF pan = centred_pan_offset(view, QSizeF(image), scale);
        const QPointF centre = (QPointF(image.width() / 2.0, image.height() / 2.0) +
                                centring_offset(view, QSizeF(image), scale) + pan) *
                               scale;
        QVERIFY(std::abs(centre.x() - 200) < 1e-9 && std::abs(centre.y() - 150) < 1e-9);
    }

    // The window's zoom step: with the cursor over image point (200, 150) at 100 %, one
    // notch in gives 110 % and the same image point under the cursor.
    void zoom_keeps_anchor_data()
    {
        QTest::addColumn<QSize>("canvas_size");
        QTest::addColumn<QSize>("image_size");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QPointF>("pan");
        QTest::newRow("centred image, 100 -> 110") << QSize(1000, 800) << QSize(640, 480) << 1.0 << 1.1 << QPointF();
        QTest::newRow("larger image, panned") << QSize(500, 400) << QSize(2000, 1500) << 1.0 << 1.1 << QPointF(-37, 12);
        QTest::newRow("zoom out to 10 %") << QSize(500, 400) << QSize(2000, 1500) << 0.2 << 0.1 << QPointF(5, 5);
        QTest::newRow("at the limit nothing moves")
            << QSize(500, 400) << QSize(640, 480) << 10.0 << 10.0 << QPointF(-3, 4);
    }
    void zoom_keeps_anchor()
    {
        QFETCH(QSize, canvas_size);
        QFETCH(QSize, image_size);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QPointF, pan);
        Canvas canvas;
        canvas.resize(canvas_size);
        QPixmap pixmap(image_size);
        pixmap.fill(Qt::gray);
        canvas.load_pixmap(pixmap);
        canvas.set_scale(from);
        canvas.set_pan_offset(pan);
        const QPointF image_point(200, 150);
        // The forward mapping written out; transform_pos() has to undo it and return the image
        // point.
        const QPointF anchor = (image_point + canvas.offset_to_center() + canvas.pan_offset()) * canvas.scale();
        const QPointF local = canvas.transform_pos(anchor);
        QVERIFY(std::abs(local.x() - 200) < 1e-9 && std::abs(local.y() - 150) < 1e-9);

        // The scale changes first, so that scale() and offset_to_center() in the next call
        // describe the canvas after the zoom.
        canvas.set_scale(to);
        canvas.set_pan_offset(anchored_pan_offset(anchor, local, canvas.scale(), canvas.offset_to_center()));
        const QPointF after = canvas.transform_pos(anchor);
        QVERIFY2(std::abs(after.x() - 200) < 1e-9 && std::abs(after.y() - 150) < 1e-9,
                 qPrintable(QStringLiteral("%1, %2").arg(after.x()).arg(after.y())));
        // With the scale unchanged, anchoring must give back the pan it started from, or the image
        // would creep at the zoom limit.
        if (from == to) {
            QVERIFY(std::abs(canvas.pan_offset().x() - pan.x()) < 1e-9);
            QVERIFY(std::abs(canvas.pan_offset().y() - pan.y()) < 1e-9);
        }
    }

    // Converting NaN or an out-of-range double to int is undefined in C++, so these cases need
    // fixed results. Truncation goes towards zero: -2.9 gives -2.
    void truncation_is_defined_everywhere()
    {
        QCOMPARE(truncate_to_int(-2.9), -2);
        QCOMPARE(truncate_to_int(28.999999999999996), 28);
        QCOMPARE(truncate_to_int(std::nan("")), 0);
        QCOMPARE(truncate_to_int(1e30), std::numeric_limits<int>::max());
        QCOMPARE(truncate_to_int(-1e30), std::numeric_limits<int>::min());
    }
};

// A Q_OBJECT class defined in a .cpp needs its moc output included after the class.
BW_TEST_MAIN(TestViewMath)
#include "test_view_math.moc"
