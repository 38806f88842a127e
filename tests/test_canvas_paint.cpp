#include "support/test_main.h"
#include "support/canvas_helpers.h"

#include "canvas/canvas.h"
#include "canvas/tag_layout.h"
#include "document/annotation_document.h"

#include <QImage>

// How boxes look on the canvas: outlines of one screen width at every zoom, label tags
// that can be read wherever the box is, and the guide lines while drawing.
namespace {

const QColor MAGENTA(255, 0, 255);
const QColor YELLOW(255, 255, 0);
const QColor BLUE(0, 0, 255);

struct Box {
    QRectF at; // image pixels
    QColor colour;
    QString label;
};

// A grey image of `image` size on a canvas of `view` size at `scale`, with the boxes
// labelled and shown.
void show(Canvas& canvas, AnnotationDocument& document, QSize image, QSize view, double scale, const QList<Box>& boxes)
{
    canvas.resize(view);
    QPixmap pixmap(image);
    pixmap.fill(QColor(128, 128, 128));
    canvas.load_pixmap(pixmap);
    canvas.set_scale(scale);
    QList<ShapeRecord> records;
    for (const Box& box : boxes) {
        ShapeRecord record;
        record.label = box.label;
        const QRectF& r = box.at;
        record.points = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
        record.line_color = box.colour;
        records.append(record);
    }
    document.open(QStringLiteral("a.png"), image);
    document.load(records, false);
    canvas.set_document(&document);
    canvas.set_paint_labels(true);
}

QPoint widget_point(const Canvas& canvas, QPointF image_point)
{
    return ((image_point + canvas.offset_to_center() + canvas.pan_offset()) * canvas.scale()).toPoint();
}

int count(const QImage& image, const QRect& area, const std::function<bool(const QColor&)>& test)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

} // namespace

class TestCanvasPaint : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Shape::class_line_color = DEFAULT_LINE_COLOR;
        Shape::class_fill_color = DEFAULT_FILL_COLOR;
    }

    void outline_width_is_constant_on_screen_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::newRow("100 %, 2 px") << 1.0 << 2;
        QTest::newRow("400 %, 2 px") << 4.0 << 2;
        QTest::newRow("400 %, 1 px") << 4.0 << 1;
        QTest::newRow("100 %, 3 px") << 1.0 << 3;
        QTest::newRow("33 %, 3 px") << 1.0 / 3.0 << 3;
    }
    void outline_width_is_constant_on_screen()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        AnnotationDocument document;
        Canvas canvas;
        show(canvas, document, QSize(200, 150), QSize(400, 300), scale, {{QRectF(30, 30, 60, 60), MAGENTA, {}}});
        canvas.set_outline_width(width);
        const QImage image = canvas.grab().toImage();
        const QPoint top = widget_point(canvas, QPointF(60, 30)); // the middle of the top edge
        const int rows = count(image, QRect(top.x(), top.y() - 8, 1, 17), [](const QColor& c) { return c == MAGENTA; });
        QCOMPARE(rows, width);
    }

    // The tag is the box's colour with black or white text, whichever reads; it keeps its
    // size at every zoom.
    void tag_is_readable_at_every_zoom()
    {
        QRect tags[2];
        const double scales[2] = {1.0, 4.0};
        for (int i = 0; i < 2; ++i) {
            AnnotationDocument document;
            Canvas canvas;
            show(canvas, document, QSize(200, 150), QSize(400, 300), scales[i],
                 {{QRectF(10, 20, 20, 10), YELLOW, QStringLiteral("WMW yellow")},
                  {QRectF(40, 40, 20, 10), BLUE, QStringLiteral("WMW blue")}});
            const QImage image = canvas.grab().toImage();
            for (int box = 0; box < 2; ++box) {
                const QRect tag = canvas.tag_rect(box);
                QVERIFY(!tag.isEmpty());
                const QColor background = box == 0 ? YELLOW : BLUE;
                const QColor text = box == 0 ? QColor(Qt::black) : QColor(Qt::white);
                const QRect inside = tag.adjusted(1, 1, -1, -1);
                const int area = inside.width() * inside.height();
                const int filled = count(image, inside, [&](const QColor& c) { return c == background; });
                const int ink = count(image, inside, [&](const QColor& c) { return c == text; });
                QVERIFY2(filled > area / 3, qPrintable(QStringLiteral("%1 of %2").arg(filled).arg(area)));
                QVERIFY2(ink > 10, qPrintable(QString::number(ink)));
            }
            tags[i] = canvas.tag_rect(0);
        }
        QCOMPARE(tags[1].size(), tags[0].size());
        QVERIFY(tags[0].height() < 40);
    }

    // A tag never leaves the view, wherever its box is: above the box when there is room,
    // else inside its top, and pulled in from the edges.
    void tags_stay_inside_the_view_data()
    {
        QTest::addColumn<QRectF>("box");  // image pixels; the image fills the 300 x 200 view at 100 %
        QTest::addColumn<QPointF>("pan"); // image pixels
        QTest::addColumn<bool>("above");  // the tag sits on the box's top edge, outside it
        QTest::newRow("room above") << QRectF(50, 80, 40, 40) << QPointF() << true;
        QTest::newRow("top edge of the view") << QRectF(50, 0, 40, 40) << QPointF() << false;
        QTest::newRow("right edge") << QRectF(280, 80, 20, 40) << QPointF() << true;
        QTest::newRow("top-right corner") << QRectF(285, 2, 15, 40) << QPointF() << false;
        QTest::newRow("box partly left of the view") << QRectF(0, 80, 40, 40) << QPointF(-30, 0) << true;
        QTest::newRow("box partly above the view") << QRectF(50, 20, 40, 40) << QPointF(0, -40) << false;
        QTest::newRow("bottom edge") << QRectF(50, 195, 40, 5) << QPointF() << true;
    }
    void tags_stay_inside_the_view()
    {
        QFETCH(QRectF, box);
        QFETCH(QPointF, pan);
        QFETCH(bool, above);
        AnnotationDocument document;
        Canvas canvas;
        show(canvas, document, QSize(300, 200), QSize(300, 200), 1.0,
             {{box, BLUE, QStringLiteral("a rather long label")}});
        canvas.set_pan_offset(pan);
        const QImage image = canvas.grab().toImage();
        const QRect tag = canvas.tag_rect(0);
        QVERIFY(!tag.isEmpty());
        QVERIFY2(
            canvas.rect().contains(tag),
            qPrintable(QStringLiteral("%1,%2 %3x%4").arg(tag.x()).arg(tag.y()).arg(tag.width()).arg(tag.height())));
        const QPoint box_top = widget_point(canvas, box.topLeft());
        QCOMPARE(tag.bottom() < box_top.y(), above);
        // Painted where it was placed.
        QCOMPARE(image.pixelColor(tag.left() + 1, tag.center().y()), BLUE);
    }

    // Tags of boxes that share a corner are stacked rather than painted over each other.
    void tags_of_boxes_at_one_corner_do_not_overlap()
    {
        AnnotationDocument document;
        Canvas canvas;
        show(canvas, document, QSize(300, 200), QSize(300, 200), 1.0,
             {{QRectF(60, 60, 40, 40), YELLOW, QStringLiteral("first")},
              {QRectF(60, 60, 80, 60), BLUE, QStringLiteral("second")},
              {QRectF(60, 60, 120, 80), MAGENTA, QStringLiteral("third")}});
        const QImage image = canvas.grab().toImage();
        const QRect tags[3] = {canvas.tag_rect(0), canvas.tag_rect(1), canvas.tag_rect(2)};
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                QVERIFY2(!tags[i].intersects(tags[j]), qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
        QCOMPARE(image.pixelColor(tags[0].left() + 1, tags[0].center().y()), YELLOW);
        QCOMPARE(image.pixelColor(tags[1].left() + 1, tags[1].center().y()), BLUE);
        QCOMPARE(image.pixelColor(tags[2].left() + 1, tags[2].center().y()), MAGENTA);
    }

    // Placement on its own: first place, inside when there is no room above, stacking,
    // and overlap only where the view leaves no room.
    void tag_placement_data()
    {
        QTest::addColumn<QList<QRect>>("boxes");
        QTest::addColumn<QList<QRect>>("tags"); // all tags are 30 x 10; the view is 100 x 50
        QTest::newRow("above the corner") << QList<QRect>{QRect(20, 20, 40, 20)} << QList<QRect>{QRect(20, 10, 30, 10)};
        QTest::newRow("inside at the top") << QList<QRect>{QRect(20, 5, 40, 20)} << QList<QRect>{QRect(20, 5, 30, 10)};
        QTest::newRow("pulled in from the right")
            << QList<QRect>{QRect(90, 20, 40, 20)} << QList<QRect>{QRect(70, 10, 30, 10)};
        QTest::newRow("shared corner: stacked") << QList<QRect>{QRect(20, 20, 40, 20), QRect(20, 20, 50, 25)}
                                                << QList<QRect>{QRect(20, 10, 30, 10), QRect(20, 20, 30, 10)};
        QTest::newRow("neighbours side by side stay") << QList<QRect>{QRect(0, 20, 30, 20), QRect(30, 20, 30, 20)}
                                                      << QList<QRect>{QRect(0, 10, 30, 10), QRect(30, 10, 30, 10)};
        QTest::newRow("no room below: overlaps") << QList<QRect>{QRect(20, 45, 40, 5), QRect(20, 45, 40, 5)}
                                                 << QList<QRect>{QRect(20, 35, 30, 10), QRect(20, 35, 30, 10)};
        QTest::newRow("off the view: none") << QList<QRect>{QRect(200, 20, 10, 10)} << QList<QRect>{QRect()};
    }
    void tag_placement()
    {
        QFETCH(QList<QRect>, boxes);
        QFETCH(QList<QRect>, tags);
        std::vector<TagRequest> requests;
        for (const QRect& box : boxes)
            requests.push_back({box, QSize(30, 10)});
        const std::vector<QRect> placed = place_tags(requests, QRect(0, 0, 100, 50));
        QCOMPARE(QList<QRect>(placed.begin(), placed.end()), tags);
    }

    // While drawing, lines through the cursor cross the whole view, over the image and the
    // margin around it, in two colours; they can be turned off.
    // A large image with a reduced preview beside it: the preview is painted while it has
    // a pixel for every screen pixel, the full picture beyond that; the preview of a
    // reduced picture shown until its full one came stays on.
    void preview_is_painted_while_it_resolves_the_view_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("preview_painted");
        QTest::newRow("fitted, 20 %") << 0.2 << true;
        QTest::newRow("exactly what the preview resolves, 25 %") << 0.25 << true;
        QTest::newRow("just beyond, 26 %") << 0.26 << false;
        QTest::newRow("100 %") << 1.0 << false;
    }
    void preview_is_painted_while_it_resolves_the_view()
    {
        QFETCH(double, scale);
        QFETCH(bool, preview_painted);
        const QColor full_colour(20, 160, 20);
        const QColor preview_colour(200, 40, 40);
        QPixmap full(2000, 1200);
        full.fill(full_colour);
        QPixmap preview(500, 300); // a quarter
        preview.fill(preview_colour);
        for (bool by_replacing : {false, true}) {
            Canvas canvas;
            canvas.resize(400, 300);
            if (by_replacing) {
                canvas.load_pixmap(preview, full.size());
                canvas.replace_picture(full);
            } else {
                canvas.load_pixmap(full, full.size(), preview);
            }
            QCOMPARE(canvas.pixmap().size(), full.size());
            QVERIFY(!canvas.shows_reduced_picture());
            canvas.set_scale(scale);
            const QImage shot = canvas.grab().toImage();
            const QColor middle = shot.pixelColor(200, 150);
            QCOMPARE(middle, preview_painted ? preview_colour : full_colour);
        }
    }

    // A paint of a small area finds the boxes that reach into it: here only the enlarged
    // handle of the corner under the cursor, well outside the box's outline, does.
    void a_small_paint_finds_a_handle_reaching_into_it()
    {
        AnnotationDocument document;
        Canvas canvas;
        show(canvas, document, QSize(200, 150), QSize(400, 300), 1.0, {{QRectF(60, 60, 60, 40), MAGENTA, {}}});
        canvas.show();
        const QPoint corner = widget_point(canvas, QPointF(60, 60));
        bw_test::move_to(&canvas, corner + QPointF(1, 1));
        QCOMPARE(canvas.h_vertex(), std::optional<int>(0));
        const QImage whole = canvas.grab().toImage();
        // A handle pixel up and left of the corner, beyond the outline and its halo.
        QPoint handle;
        for (int d = 12; d >= 5 && handle.isNull(); --d) {
            const QColor c = whole.pixelColor(corner - QPoint(d, d));
            if (c != QColor(128, 128, 128) && c != whole.pixelColor(0, 0))
                handle = corner - QPoint(d, d);
        }
        QVERIFY2(!handle.isNull(), "the highlighted handle reaches outside the box");
        QImage part(canvas.size(), QImage::Format_RGB32);
        part.fill(Qt::black);
        // The area painted lands at the offset given.
        canvas.render(&part, handle, QRegion(QRect(handle, QSize(2, 2))));
        QCOMPARE(part.pixelColor(handle), whole.pixelColor(handle));
    }

    void guide_lines_span_the_view_and_turn_off()
    {
        AnnotationDocument document;
        Canvas canvas;
        show(canvas, document, QSize(200, 150), QSize(400, 300), 1.0, {});
        canvas.show();
        canvas.set_editing(false);
        const QPoint at = widget_point(canvas, QPointF(50, 40));
        bw_test::move_to(&canvas, at);
        QImage image = canvas.grab().toImage();
        const QColor margin(232, 232, 232), grey(128, 128, 128);
        for (const int y : {0, 50, at.y() - 20, 299}) { // above the image, over it, at the bottom
            QCOMPARE(image.pixelColor(at.x(), y).value(), 255);
            QVERIFY(image.pixelColor(at.x() - 1, y).value() < 100);
        }
        for (const int x : {0, 399})
            QCOMPARE(image.pixelColor(x, at.y()).value(), 255);

        canvas.set_guide_lines(false);
        image = canvas.grab().toImage();
        QCOMPARE(image.pixelColor(at.x(), 0), margin);
        QCOMPARE(image.pixelColor(at.x(), at.y() - 20), grey);
        QCOMPARE(image.pixelColor(0, at.y()), margin);
    }
};

BW_TEST_MAIN(TestCanvasPaint)
#include "test_canvas_paint.moc"
