// The picture a brightness overlay shows: the canvas blends only what it paints, and the
// screen must still show what blending the whole image and then scaling it showed.
#include "support/test_main.h"

#include "canvas/canvas.h"
#include "ui/spin_widgets.h"

#include <QPainter>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdlib>

namespace {

const QSize CANVAS_SIZE(300, 200);

// Without edges, channels change by about one step per pixel. With them: blocks of random
// colours, so neighbouring pixels often lie on both sides of mid-grey.
QPixmap picture(bool edges)
{
    QImage image(240, 160, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x, y + 40, (x + y) / 2));
    if (edges) {
        QPainter painter(&image);
        for (int y = 0; y < image.height(); y += 5)
            for (int x = 0; x < image.width(); x += 5)
                painter.fillRect(x, y, 5, 5, QColor::fromRgb(rng.generate() | 0xff000000u));
    }
    return QPixmap::fromImage(image);
}

// The whole image blended with the grey, as the canvas did before painting.
QPixmap blended_whole(const QPixmap& source, const QColor& grey)
{
    QPixmap blended = source.copy();
    QPainter painter(&blended);
    painter.setCompositionMode(QPainter::CompositionMode_Overlay);
    painter.fillRect(blended.rect(), grey);
    return blended;
}

QImage grab_canvas(const QPixmap& pixmap, const QColor& overlay, double scale, QPointF pan)
{
    Canvas canvas;
    canvas.resize(CANVAS_SIZE);
    canvas.load_pixmap(pixmap);
    canvas.set_overlay_color(overlay);
    canvas.set_scale(scale);
    canvas.set_pan_offset(pan);
    return canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The largest channel difference, leaving out the pixels the image's border crosses
// (partly covered pixels mix the image with the background in another order).
int worst_difference(const QImage& a, const QImage& b, const QRectF& image_on_screen)
{
    const QRectF inner = image_on_screen.adjusted(1, 1, -1, -1);
    const QRectF outer = image_on_screen.adjusted(-1, -1, 1, 1);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRectF pixel(x, y, 1, 1);
            if (outer.intersects(pixel) && !inner.contains(pixel))
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

} // namespace

class TestCanvasBrightness : public QObject {
    Q_OBJECT

private slots:
    void same_picture_as_blending_the_whole_image_data()
    {
        QTest::addColumn<bool>("edges");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<int>("light"); // the brightness control's value, 50 is neutral
        QTest::addColumn<int>("tolerance");

        // From 100 % on, the painted part is blended before scaling: exactly the old pixels,
        // also where the image is only partly in view (panned) and at hard edges.
        QTest::newRow("100 %, darker, edges") << true << 1.0 << QPointF() << 20 << 0;
        QTest::newRow("100 %, brightest, edges") << true << 1.0 << QPointF() << 100 << 0;
        QTest::newRow("250 %, darkest, edges, panned") << true << 2.5 << QPointF(-70, -40) << 0 << 0;
        QTest::newRow("400 %, brighter, edges, panned") << true << 4.0 << QPointF(-150, -90) << 80 << 0;
        // Further out the scaled picture is blended: the roundings of scaling and blending
        // fall in the other order, one step at most on content without hard edges. (Where a
        // screen pixel mixes image pixels from both sides of mid-grey the blend's bend
        // shows: such edges look a little brighter or darker than before.)
        QTest::newRow("75 %, darker, smooth") << false << 0.75 << QPointF() << 30 << 1;
        QTest::newRow("50 %, brightest, smooth") << false << 0.5 << QPointF() << 100 << 1;
        QTest::newRow("33 %, darkest, smooth") << false << 0.33 << QPointF() << 0 << 1;
        QTest::newRow("62 %, brighter, smooth, panned") << false << 0.62 << QPointF(30, -20) << 70 << 1;
    }

    void same_picture_as_blending_the_whole_image()
    {
        QFETCH(bool, edges);
        QFETCH(double, scale);
        QFETCH(QPointF, pan);
        QFETCH(int, light);
        QFETCH(int, tolerance);
        const QPixmap source = picture(edges);
        const QColor grey = *LightWidget::color_for(light);

        const QImage shown = grab_canvas(source, grey, scale, pan);
        const QImage expected = grab_canvas(blended_whole(source, grey), QColor(), scale, pan);
        const QImage plain = grab_canvas(source, QColor(), scale, pan);

        Canvas geometry;
        geometry.resize(CANVAS_SIZE);
        geometry.load_pixmap(source);
        geometry.set_scale(scale);
        geometry.set_pan_offset(pan);
        const QRectF on_screen(QPointF(geometry.offset_to_center() + pan) * scale, QSizeF(source.size()) * scale);

        const int worst = worst_difference(shown, expected, on_screen);
        QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("a channel differs by %1").arg(worst)));
        // The fixture must show a brightness change at all, or the comparison proves nothing.
        QVERIFY(worst_difference(plain, expected, on_screen) > 20);
    }
};

BW_TEST_MAIN(TestCanvasBrightness)
#include "test_canvas_brightness.moc"
