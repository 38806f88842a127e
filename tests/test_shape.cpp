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
        Shape::label_font_size = 8;
        Shape::point_size = 16;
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

    void pen_width_rule_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::newRow("1.0") << 1.0 << 2;
        QTest::newRow("0.5") << 0.5 << 4;
        QTest::newRow("0.8 rounds 2.5 to even") << 0.8 << 2;
        QTest::newRow("4/3 rounds 1.5 to even") << 4.0 / 3.0 << 2;
        QTest::newRow("2.0") << 2.0 << 1;
        QTest::newRow("4.0 raises 0 to 1") << 4.0 << 1;
        QTest::newRow("zero scale stays finite") << 0.0 << 2;
    }
    void pen_width_rule()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QCOMPARE(Shape::pen_width(scale), width);
    }

    // The painted outline really uses that width: rows covered by the top edge of a box,
    // painted without painter scaling so that the pen width shows in pixels.
    void outline_thickness_follows_scale_data()
    {
        QTest::addColumn<double>("shape_scale");
        QTest::addColumn<int>("rows");
        QTest::newRow("scale 1 -> 2 px") << 1.0 << 2;
        QTest::newRow("scale 0.5 -> 4 px") << 0.5 << 4;
        QTest::newRow("scale 2 -> 1 px") << 2.0 << 1;
    }
    void outline_thickness_follows_scale()
    {
        QFETCH(double, shape_scale);
        QFETCH(int, rows);
        auto shape = box(20, 60, 180, 150);
        shape->line_color = QColor(255, 0, 255, 255);
        QImage image = blank();
        Shape::scale = shape_scale;
        {
            QPainter painter(&image);
            shape->paint(painter);
        }
        int covered = 0;
        for (int y = 50; y < 70; ++y)
            covered += painted(image, 100, y) ? 1 : 0;
        QCOMPARE(covered, rows);
        QCOMPARE(image.pixelColor(100, 60), QColor(255, 0, 255, 255));
    }

    void label_baseline_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<int>("baseline");
        QTest::newRow("top 5 -> inside, baseline 15") << 5.0 << 15;
        QTest::newRow("top 10 keeps baseline 10") << 10.0 << 10;
        QTest::newRow("top 40 keeps baseline 40") << 40.0 << 40;
    }
    void label_baseline()
    {
        QFETCH(double, top);
        QFETCH(int, baseline);
        QCOMPARE(Shape::min_label_height(8), 10);
        QCOMPARE(Shape::label_origin(30.7, top, 8), QPoint(30, baseline));

        // Painted: glyph pixels end at the baseline; the box below it stays empty.
        auto shape = box(30, top, 190, 190);
        shape->label = QStringLiteral("WWWWWW");
        shape->paint_label = true;
        shape->line_color = QColor(0, 0, 255, 255);
        QImage image = blank();
        paint_on(image, *shape);
        int lowest = -1, highest = 1000;
        for (int y = 0; y < 100; ++y)
            for (int x = 45; x < 75; ++x) // clear of the corner marker and the side edges
                if (painted(image, x, y) && std::abs(y - top) > 1.5) {
                    lowest = std::max(lowest, y);
                    highest = std::min(highest, y);
                }
        QVERIFY2(lowest >= 0, "no label text painted");
        QVERIFY2(lowest <= baseline && lowest >= baseline - 2, qPrintable(QString::number(lowest)));
        QVERIFY(highest < baseline - 4);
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

    void vertex_highlight_markers()
    {
        auto shape = box(40, 40, 140, 140);
        shape->line_color = QColor(0, 0, 255, 255);
        shape->highlight_vertex(2, Shape::MOVE_VERTEX);
        QImage image = blank();
        paint_on(image, *shape);
        // Vertex 2 at (140, 140): a 24 px square reaches (151, 151); a 16 px circle would not.
        QCOMPARE(image.pixelColor(150, 150), QColor(255, 0, 0, 255));
        QCOMPARE(image.pixelColor(154, 154).alpha(), 0);
        // Every marker of a shape with a highlighted vertex is red.
        QCOMPARE(image.pixelColor(43, 43), QColor(255, 0, 0, 255));
        QCOMPARE(image.pixelColor(137, 43), QColor(255, 0, 0, 255));

        shape->highlight_clear();
        image = blank();
        paint_on(image, *shape);
        QCOMPARE(image.pixelColor(150, 150).alpha(), 0);
        QCOMPARE(image.pixelColor(137, 137), QColor(0, 255, 0, 255));
        QCOMPARE(image.pixelColor(43, 43), QColor(0, 255, 0, 255));
    }

    void markers_keep_screen_size()
    {
        // At scale 2 the marker is 8 image px, 16 screen px: a point 10 screen px from the
        // vertex is outside it.
        auto shape = box(20, 20, 80, 80);
        QImage image = blank();
        paint_on(image, *shape, 2.0);
        QCOMPARE(image.pixelColor(165, 165), QColor(0, 255, 0, 255));
        QCOMPARE(image.pixelColor(171, 171).alpha(), 0);
    }

    // Markers are drawn once per look and reused: a change of any part of the look must
    // show at the next paint, not the marker of the look before.
    void markers_follow_changes_of_their_look_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("before");
        QTest::addColumn<QColor>("after");
        // Square 16 px markers on the corner (140, 140): fill 132..147, pen 131..148.
        const QColor green(0, 255, 0, 255), blue(0, 0, 255, 255), none(0, 0, 0, 0);
        QTest::newRow("marker fill colour") << 0 << QPoint(137, 137) << green << QColor(0, 0, 0, 255);
        QTest::newRow("line colour") << 1 << QPoint(148, 144) << blue << QColor(255, 0, 0, 255);
        QTest::newRow("selected") << 2 << QPoint(148, 144) << blue << DEFAULT_SELECT_LINE_COLOR;
        QTest::newRow("marker size") << 3 << QPoint(150, 144) << none << green;
        QTest::newRow("marker shape") << 4 << QPoint(132, 132) << green << none;
        QTest::newRow("highlighted vertex") << 5 << QPoint(165, 144) << none << DEFAULT_HVERTEX_FILL_COLOR;
    }

    void markers_follow_changes_of_their_look()
    {
        QFETCH(int, change);
        QFETCH(QPoint, at);
        QFETCH(QColor, before);
        QFETCH(QColor, after);
        Shape::point_type = Shape::P_SQUARE;
        auto shape = box(40, 40, 140, 140);
        shape->line_color = QColor(0, 0, 255, 255);
        QImage image = blank();
        paint_on(image, *shape);
        QCOMPARE(image.pixelColor(at), before);

        switch (change) {
        case 0:
            Shape::class_vertex_fill_color = QColor(0, 0, 0, 255);
            break;
        case 1:
            shape->line_color = QColor(255, 0, 0, 255);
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
        QCOMPARE(image.pixelColor(at), after);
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
        QImage image = blank();
        paint_on(image, *shape);
        // Along the row and the column through the corner (140 + offset, 140 + offset), the
        // opaque marker fill spans about its 16 px diameter, centred on the corner.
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
            QVERIFY2(last + 1 - first >= 13 && last + 1 - first <= 16, qPrintable(QString::number(last + 1 - first)));
        }
    }

    void fill_is_painted_last()
    {
        auto shape = box(20, 20, 180, 180);
        shape->fill = true;
        shape->fill_color = QColor(10, 20, 30, 255);
        QImage image = blank();
        paint_on(image, *shape);
        QCOMPARE(image.pixelColor(100, 100), QColor(10, 20, 30, 255));
        QCOMPARE(image.pixelColor(100, 20), QColor(10, 20, 30, 255)); // over the outline
        shape->selected = true;
        image = blank();
        paint_on(image, *shape);
        QCOMPARE(image.pixelColor(100, 100), DEFAULT_SELECT_FILL_COLOR);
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
