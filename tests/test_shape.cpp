#include "support/test_main.h"

#include "canvas/shape.h"

#include <QImage>
#include <QPainter>
#include <cmath>

namespace {

ShapePtr box(double x0, double y0, double x1, double y1)
{
    auto shape = Shape::create(QStringLiteral("box"));
    shape->add_point({x0, y0});
    shape->add_point({x1, y0});
    shape->add_point({x1, y1});
    shape->add_point({x0, y1});
    shape->close();
    return shape;
}

QImage blank(int w = 200, int h = 200)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void paint_on(QImage& image, Shape& shape, double scale = 1.0)
{
    Shape::scale = scale;
    QPainter painter(&image);
    painter.scale(scale, scale);
    shape.paint(painter);
}

bool painted(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) > 0;
}

} // namespace

class TestShape : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        Shape::class_line_color = DEFAULT_LINE_COLOR;
        Shape::class_fill_color = DEFAULT_FILL_COLOR;
        Shape::scale = 1.0;
        Shape::point_size = 8;
        Shape::outline_width = 2;
        Shape::point_type = Shape::P_ROUND;
        Shape::class_vertex_fill_color = DEFAULT_VERTEX_FILL_COLOR;
    }

    void point_list_limits_and_negative_indices()
    {
        auto shape = box(0, 0, 10, 20);
        shape->add_point({99, 99});
        QCOMPARE(shape->size(), 4);
        QCOMPARE(shape->at(-1), QPointF(0, 20));
        QCOMPARE(shape->at(-4), QPointF(0, 0));
        shape->set_point(-2, QPointF(7, 7));
        QCOMPARE(shape->points.at(2), QPointF(7, 7));
        (*shape)[-1] = QPointF(1, 2);
        QCOMPARE(shape->at(3), QPointF(1, 2));

        Shape empty;
        QVERIFY(!empty.pop_point().has_value());
        QCOMPARE(shape->pop_point(), std::optional<QPointF>(QPointF(1, 2)));
        QCOMPARE(shape->size(), 3);
        QVERIFY(!shape->reach_max_points());
    }

    void empty_shape_paints_nothing()
    {
        Shape shape;
        QImage image = blank();
        paint_on(image, shape);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QVERIFY(!painted(image, x, y));
    }

    // The outline keeps its width in screen pixels at every zoom, with a one-pixel halo on
    // both sides; a hovered box gets a pixel more. Painted through a scaled painter, as the
    // canvas does: rows covered by the top edge of a box whose top is at device row 60.
    void outline_keeps_its_screen_width_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<int>("rows");
        QTest::newRow("100 %, 2 px") << 1.0 << 2 << false << 2;
        QTest::newRow("400 %, 2 px") << 4.0 << 2 << false << 2;
        QTest::newRow("25 %, 2 px") << 0.25 << 2 << false << 2;
        QTest::newRow("400 %, 1 px") << 4.0 << 1 << false << 1;
        QTest::newRow("100 %, 3 px") << 1.0 << 3 << false << 3;
        QTest::newRow("400 %, 2 px, hovered") << 4.0 << 2 << true << 3;
    }
    void outline_keeps_its_screen_width()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QFETCH(bool, hovered);
        QFETCH(int, rows);
        auto shape = box(20 / scale, 60 / scale, 180 / scale, 150 / scale);
        const QColor magenta(255, 0, 255, 128); // see-through colours are painted opaque
        shape->line_color = magenta;
        shape->hovered = hovered;
        Shape::outline_width = width;
        QImage image = blank();
        paint_on(image, *shape, scale);
        Shape::outline_width = 2;
        int first = -1, covered = 0;
        for (int y = 50; y < 70; ++y)
            if (image.pixelColor(100, y) == QColor(255, 0, 255)) {
                first = first < 0 ? y : first;
                ++covered;
            }
        QCOMPARE(covered, rows);
        // The halo: light around this dark colour, just outside the line and just inside.
        const QColor halo = Shape::halo_color(QColor(255, 0, 255));
        QCOMPARE(halo, QColor(255, 255, 255, 200));
        QCOMPARE(image.pixelColor(100, first - 1), halo);
        QCOMPARE(image.pixelColor(100, first + rows), halo);
        QCOMPARE(image.pixelColor(100, first + rows + 1).alpha(), 0); // inside, not filled
    }

    // Halo and tag text take whichever of dark and light contrasts with the colour.
    void contrast_colours_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("light"); // a light colour: dark halo, black text
        QTest::newRow("yellow") << QColor(255, 255, 0) << true;
        QTest::newRow("default green") << DEFAULT_LINE_COLOR << true;
        QTest::newRow("white") << QColor(255, 255, 255) << true;
        QTest::newRow("blue") << QColor(0, 0, 255) << false;
        QTest::newRow("dark red") << QColor(128, 0, 0) << false;
        QTest::newRow("black") << QColor(0, 0, 0) << false;
    }
    void contrast_colours()
    {
        QFETCH(QColor, colour);
        QFETCH(bool, light);
        QCOMPARE(Shape::text_color(colour), light ? QColor(Qt::black) : QColor(Qt::white));
        QCOMPARE(Shape::halo_color(colour).value() < 128, light);
    }

    void none_label_becomes_empty_when_painted()
    {
        auto shape = box(10, 10, 50, 50);
        shape->paint_label = true;
        QVERIFY(shape->label.isNull() == false); // box() gives a label; clear it
        shape->label = QString();
        QImage image = blank();
        paint_on(image, *shape);
        QVERIFY(!shape->label.isNull());
        QVERIFY(shape->label.isEmpty());
    }

    // Corner handles show only on a hovered or selected box; a highlighted corner's handle
    // is a larger square, and every handle of that box is red.
    void handles_only_on_hovered_and_selected_boxes()
    {
        auto shape = box(40, 40, 140, 140);
        shape->line_color = QColor(0, 0, 255, 255);
        QImage image = blank();
        paint_on(image, *shape);
        QCOMPARE(image.pixelColor(42, 42).alpha(), 0); // plain: no handles
        QCOMPARE(image.pixelColor(137, 137).alpha(), 0);

        for (const bool selected : {false, true}) {
            shape->hovered = !selected;
            shape->selected = selected;
            image = blank();
            paint_on(image, *shape);
            QCOMPARE(image.pixelColor(42, 42), QColor(0, 255, 0, 255));
            QCOMPARE(image.pixelColor(137, 137), QColor(0, 255, 0, 255));
            QCOMPARE(image.pixelColor(146, 146).alpha(), 0); // handles are small
        }

        shape->highlight_vertex(2, Shape::MOVE_VERTEX);
        image = blank();
        paint_on(image, *shape);
        // Vertex 2 at (140, 140): a 12 px square reaches (145, 145); an 8 px one would not.
        QCOMPARE(image.pixelColor(145, 145), QColor(255, 0, 0, 255));
        QCOMPARE(image.pixelColor(149, 149).alpha(), 0);
        QCOMPARE(image.pixelColor(42, 42), QColor(255, 0, 0, 255));
        QCOMPARE(image.pixelColor(138, 42), QColor(255, 0, 0, 255));
    }

    void handles_keep_screen_size()
    {
        // At scale 2 the handle is still 8 screen px: around the corner (160, 160), a pixel
        // 2 px away is on it, one 6 px away is not.
        auto shape = box(20, 20, 80, 80);
        shape->hovered = true;
        QImage image = blank();
        paint_on(image, *shape, 2.0);
        QCOMPARE(image.pixelColor(162, 162), QColor(0, 255, 0, 255));
        QCOMPARE(image.pixelColor(166, 166).alpha(), 0);
    }

    // Markers are drawn once per look and reused: a change of any part of the look must
    // show at the next paint, not the marker of the look before.
    void markers_follow_changes_of_their_look_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QPoint>("at");
        // Square 16 px handles on the corner (140, 140): fill 132..147, border at 131 and 148.
        QTest::newRow("marker fill colour") << 0 << QPoint(137, 137);
        QTest::newRow("border colour (light line)") << 1 << QPoint(148, 144);
        QTest::newRow("selected (white line)") << 2 << QPoint(148, 144);
        QTest::newRow("marker size") << 3 << QPoint(150, 144);
        QTest::newRow("marker shape") << 4 << QPoint(132, 132);
        QTest::newRow("highlighted vertex") << 5 << QPoint(165, 144);
    }

    void markers_follow_changes_of_their_look()
    {
        QFETCH(int, change);
        QFETCH(QPoint, at);
        Shape::point_type = Shape::P_SQUARE;
        Shape::point_size = 16;
        auto shape = box(40, 40, 140, 140);
        shape->line_color = QColor(0, 0, 255, 255);
        shape->hovered = true;
        QImage image = blank();
        paint_on(image, *shape);
        const QColor before = image.pixelColor(at);

        switch (change) {
        case 0:
            Shape::class_vertex_fill_color = QColor(0, 0, 0, 255);
            break;
        case 1:
            shape->line_color = QColor(255, 255, 0, 255);
            break;
        case 2:
            shape->selected = true;
            break;
        case 3:
            Shape::point_size = 24;
            break;
        case 4:
            Shape::point_type = Shape::P_ROUND;
            break;
        case 5:
            shape->highlight_vertex(2, Shape::NEAR_VERTEX); // a round marker four times as large
            break;
        }
        image = blank();
        paint_on(image, *shape);
        // A marker image kept from the look before would leave the pixel as it was.
        QVERIFY2(image.pixelColor(at) != before,
                 qPrintable(before.name(QColor::HexArgb) + " " + image.pixelColor(at).name(QColor::HexArgb)));
    }

    // The markers are copied to whole device pixels: a corner between pixels moves its
    // marker by half a pixel at most, so the marker stays centred on its corner.
    void markers_stay_centred_on_corners_between_pixels_data()
    {
        QTest::addColumn<double>("offset");
        QTest::newRow("whole pixel") << 0.0;
        QTest::newRow("a third of a pixel") << 0.33;
        QTest::newRow("half a pixel") << 0.5;
        QTest::newRow("two thirds of a pixel") << 0.67;
    }

    void markers_stay_centred_on_corners_between_pixels()
    {
        QFETCH(double, offset);
        auto shape = box(40 + offset, 40 + offset, 140 + offset, 140 + offset);
        shape->selected = true;
        QImage image = blank();
        paint_on(image, *shape);
        // Along the row and the column through the corner (140 + offset, 140 + offset), the
        // opaque marker fill spans about its 8 px diameter, centred on the corner.
        const double corner = 140 + offset;
        const int line = static_cast<int>(corner);
        for (const bool across : {true, false}) {
            int first = -1, last = -1;
            for (int i = 120; i < 160; ++i) {
                const QColor colour = across ? image.pixelColor(i, line) : image.pixelColor(line, i);
                if (colour == DEFAULT_VERTEX_FILL_COLOR) {
                    if (first < 0)
                        first = i;
                    last = i;
                }
            }
            QVERIFY(first >= 0);
            const double centre = (first + last + 1) / 2.0;
            QVERIFY2(std::abs(centre - corner) <= 0.5 + 1e-9, qPrintable(QString::number(centre)));
            QVERIFY2(last + 1 - first >= 5 && last + 1 - first <= 8, qPrintable(QString::number(last + 1 - first)));
        }
    }

    // The fill tints the inside and lies under the outline, which stays crisp over it.
    void fill_lies_under_the_outline()
    {
        auto shape = box(20, 20, 180, 180);
        shape->fill = true;
        shape->fill_color = QColor(10, 20, 30, 255);
        shape->line_color = QColor(255, 0, 255, 255);
        QImage image = blank();
        paint_on(image, *shape);
        QCOMPARE(image.pixelColor(100, 100), QColor(10, 20, 30, 255));
        QCOMPARE(image.pixelColor(100, 20), QColor(255, 0, 255, 255));
        shape->selected = true;
        image = blank();
        paint_on(image, *shape);
        QCOMPARE(image.pixelColor(100, 100), DEFAULT_SELECT_FILL_COLOR);
        QCOMPARE(image.pixelColor(100, 20), DEFAULT_SELECT_LINE_COLOR);
    }

    void nearest_vertex_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<double>("epsilon");
        QTest::addColumn<int>("expected"); // -1: none
        // Box (0,0)-(10,10): vertices 0 (0,0), 1 (10,0), 2 (10,10), 3 (0,10).
        QTest::newRow("tie: later index wins") << QPointF(5, 0) << 24.0 << 1;
        QTest::newRow("four-way tie") << QPointF(5, 5) << 24.0 << 3;
        QTest::newRow("exactly at epsilon") << QPointF(13, 14) << 5.0 << 2;
        QTest::newRow("just beyond epsilon") << QPointF(13, 14.01) << 5.0 << -1;
        QTest::newRow("closest wins over later") << QPointF(1, 1) << 24.0 << 0;
    }
    void nearest_vertex()
    {
        QFETCH(QPointF, point);
        QFETCH(double, epsilon);
        QFETCH(int, expected);
        auto shape = box(0, 0, 10, 10);
        const auto found = shape->nearest_vertex(point, epsilon);
        QCOMPARE(found.value_or(-1), expected);
    }

    void containment_and_bounds()
    {
        auto shape = box(10, 20, 50, 80);
        QVERIFY(shape->contains_point({30, 50}));
        QVERIFY(!shape->contains_point({5, 50}));
        QVERIFY(!shape->contains_point({30, 81}));
        QCOMPARE(shape->bounding_rect(), QRectF(10, 20, 40, 60));
        // A corner dragged across the opposite one: still contains its interior.
        auto flipped = box(50, 80, 10, 20);
        QVERIFY(flipped->contains_point({30, 50}));
        QCOMPARE(flipped->bounding_rect(), QRectF(10, 20, 40, 60));
        QVERIFY(!Shape().contains_point({0, 0}));
    }

    void moving()
    {
        auto shape = box(0, 0, 10, 10);
        shape->move_by({2, 3});
        QCOMPARE(shape->at(2), QPointF(12, 13));
        shape->move_vertex_by(-1, {1, 1});
        QCOMPARE(shape->at(3), QPointF(3, 14));
    }

    void copy_is_independent()
    {
        auto source = box(0, 0, 10, 10);
        source->selected = true;
        source->fill = true;
        source->difficult = true;
        source->paint_label = true;
        source->highlight_vertex(1, Shape::MOVE_VERTEX);
        auto copy = source->copy();
        QVERIFY(copy != source);
        QCOMPARE(copy->label, source->label);
        QCOMPARE(copy->points, source->points);
        QVERIFY(copy->selected && copy->fill && copy->difficult && copy->is_closed());
        QVERIFY(!copy->paint_label);
        QVERIFY(!copy->_highlight_index.has_value());

        copy->move_by({5, 5});
        copy->set_point(0, {-1, -1});
        QCOMPARE(source->at(0), QPointF(0, 0));
        QCOMPARE(source->at(2), QPointF(10, 10));
        source->move_by({1, 0});
        QCOMPARE(copy->at(2), QPointF(15, 15));
    }

    void copy_colours_data()
    {
        QTest::addColumn<bool>("own_line");
        QTest::addColumn<bool>("follows_class_colour");
        QTest::newRow("same as class-wide: follows later changes") << false << true;
        QTest::newRow("own different colour: kept") << true << false;
    }
    void copy_colours()
    {
        QFETCH(bool, own_line);
        QFETCH(bool, follows_class_colour);
        auto source = box(0, 0, 10, 10);
        if (own_line) {
            source->line_color = QColor(1, 2, 3, 255);
            source->fill_color = QColor(4, 5, 6, 255);
        } else {
            source->line_color = DEFAULT_LINE_COLOR; // own, but equal to the class-wide one
        }
        auto copy = source->copy();
        const QColor new_line(200, 100, 50, 255);
        const QColor new_fill(20, 10, 5, 255);
        Shape::class_line_color = new_line;
        Shape::class_fill_color = new_fill;
        if (follows_class_colour) {
            QCOMPARE(copy->effective_line_color(), new_line);
            QCOMPARE(copy->effective_fill_color(), new_fill);
        } else {
            QCOMPARE(copy->effective_line_color(), QColor(1, 2, 3, 255));
            QCOMPARE(copy->effective_fill_color(), QColor(4, 5, 6, 255));
        }
    }
};

BW_TEST_MAIN(TestShape)
#include "test_shape.moc"
