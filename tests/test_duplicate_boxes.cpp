#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/box_commands.h"
#include "app/main_window.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "document/box_commands.h"
#include "document/duplicate_boxes.h"
#include "ui/label_list_view.h"

#include <QAction>
#include <QListWidget>
#include <QSignalSpy>
#include <QStatusBar>

// Near-duplicate boxes: the threshold, which boxes survive, and "Fix duplicate boxes" in
// the window.
namespace {

// A box from a short text: "LABEL DX DY [rot|tri]", the corners of (10,10)-(50,40) moved
// by (DX, DY); "rot" lists the same corners from the second one on, "tri" keeps only three.
ShapePtr box(const QString& description)
{
    const QStringList parts = description.split(QLatin1Char(' '));
    const double dx = parts.value(1).toDouble();
    const double dy = parts.value(2).toDouble();
    QVector<QPointF> corners = {{10, 10}, {50, 10}, {50, 40}, {10, 40}};
    if (parts.value(3) == QLatin1String("rot"))
        corners = {corners[1], corners[2], corners[3], corners[0]};
    else if (parts.value(3) == QLatin1String("tri"))
        corners.removeLast();
    ShapePtr shape = Shape::create(parts.value(0));
    for (const QPointF& corner : corners)
        shape->add_point(corner + QPointF(dx, dy));
    shape->close();
    return shape;
}

ShapeRecord record(const QString& description)
{
    const ShapePtr shape = box(description);
    ShapeRecord r;
    r.label = shape->label;
    r.points = shape->points;
    return r;
}

} // namespace

class TestDuplicateBoxes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threshold_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("threshold");
        QTest::newRow("100 x 50") << QSize(100, 50) << 2.0;
        QTest::newRow("640 x 480") << QSize(640, 480) << 6.4;
        QTest::newRow("1000 x 800") << QSize(1000, 800) << 10.0;
        QTest::newRow("portrait 480 x 640") << QSize(480, 640) << 6.4;
        QTest::newRow("tiny") << QSize(10, 10) << 2.0;
    }

    void threshold()
    {
        QFETCH(QSize, image);
        QFETCH(double, threshold);
        QCOMPARE(duplicate_threshold(image), threshold);
    }

    // With a threshold of 2 pixels; `kept` lists the indices of the survivors.
    void survivors_data()
    {
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QList<int>>("kept");
        QTest::newRow("exact copy") << QStringList{"cat 0 0", "cat 0 0"} << QList<int>{0};
        QTest::newRow("within the threshold, limits included") << QStringList{"cat 0 0", "cat 2 -2"} << QList<int>{0};
        QTest::newRow("beyond in x") << QStringList{"cat 0 0", "cat 2.5 0"} << QList<int>{0, 1};
        QTest::newRow("beyond in y") << QStringList{"cat 0 0", "cat 0 -2.5"} << QList<int>{0, 1};
        QTest::newRow("different labels") << QStringList{"cat 0 0", "dog 0 0", "Cat 0 0"} << QList<int>{0, 1, 2};
        QTest::newRow("same corners from another start") << QStringList{"cat 0 0", "cat 0 0 rot"} << QList<int>{0, 1};
        QTest::newRow("different point counts") << QStringList{"cat 0 0", "cat 0 0 tri"} << QList<int>{0, 1};
        // The third is near the second but not the first; only survivors are compared.
        QTest::newRow("chain of three") << QStringList{"cat 0 0", "cat 1.5 0", "cat 3 0"} << QList<int>{0, 2};
        QTest::newRow("first of a group survives")
            << QStringList{"cat 1 1", "cat 0 0", "cat 2 2", "dog 0 0", "cat 1 1"} << QList<int>{0, 3};
        QTest::newRow("nothing") << QStringList{} << QList<int>{};
    }

    void survivors()
    {
        QFETCH(QStringList, boxes);
        QFETCH(QList<int>, kept);
        QList<ShapeRecord> records;
        for (const QString& description : boxes)
            records.append(record(description));
        const QVector<int> dropped = near_duplicate_indexes(records, 2.0);
        QList<int> indices;
        for (int i = 0; i < records.size(); ++i)
            if (!dropped.contains(i))
                indices.append(i);
        QCOMPARE(indices, kept);
    }

    // The command in the window: its three messages, the label list following the
    // survivors, the document marked changed only when something was removed, and one
    // Undo bringing every removed box back in its place.
    void fix_duplicate_boxes_in_the_window()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png", QSize(640, 480));
        MainWindow* w = f.open(image);
        QCOMPARE(w->file_path(), image);

        w->parts().box_commands->auto_fix_duplicate_boxes();
        QCOMPARE(f.status_text(), QString("No boxes to check."));
        QVERIFY(!w->dirty());

        // Threshold 6.4 for 640 x 480.
        w->parts().box_commands->merge_server_boxes({record("cat 0 0"), record("cat 6 -6"), record("cat 6.5 0"),
                                                     record("dog 1 1"), record("cat 0 0 rot"), record("cat 3 3")});
        w->set_clean();
        w->parts().canvas->select_shape(w->parts().canvas->shapes().at(1));
        QVERIFY(f.trigger(w->actions().fix_duplicates));
        QCOMPARE(f.status_text(), QString("Removed 2 duplicate box(es) -- review and save."));
        QCOMPARE(f.boxes(), QStringList({"cat 10,10 40x30", "cat 17,10 40x30", "dog 11,11 40x30", "cat 10,10 40x30"}));
        QCOMPARE(f.rows(), QStringList({"cat", "cat", "dog", "cat"}));
        QCOMPARE(w->workspace().document().count(), 4);
        QVERIFY(!w->parts().canvas->selected_shape());
        QVERIFY(w->dirty());
        QCOMPARE(w->actions().undo->text(), QString("Undo Fix Duplicate Boxes"));
        QVERIFY(f.trigger(w->actions().undo));
        QCOMPARE(f.rows(), QStringList({"cat", "cat", "cat", "dog", "cat", "cat"}));
        QCOMPARE(f.boxes().at(1), QString("cat 16,4 40x30"));
        QVERIFY(!w->dirty());
        QVERIFY(f.trigger(w->actions().redo));
        QCOMPARE(f.rows(), QStringList({"cat", "cat", "dog", "cat"}));

        w->set_clean();
        QVERIFY(f.trigger(w->actions().fix_duplicates));
        QCOMPARE(f.status_text(), QString("No duplicate boxes found."));
        QCOMPARE(f.boxes().size(), 4);
        QVERIFY(!w->dirty());
    }

    // The label list reports its rows changed once per command, however many boxes the
    // command adds or removes: the window rebuilds its label filter over every row on
    // that report, which once per box made a fix of many boxes quadratic.
    void label_list_reports_once_per_command()
    {
        AnnotationDocument document;
        QListWidget list;
        LabelListView view(&list, &document);
        document.open(QStringLiteral("a.png"), QSize(640, 480));
        document.load({record("cat 0 0"), record("dog 0 0"), record("cat 1 1"), record("dog 1 1")}, false);
        QSignalSpy reports(&view, &LabelListView::rows_changed);

        document.push(RemoveBoxesCommand::fix_duplicates(&document, {2, 3}));
        QCOMPARE(list.count(), 2);
        QCOMPARE(reports.count(), 1);
        document.undo_stack()->undo();
        QCOMPARE(list.count(), 4);
        QCOMPARE(list.item(3)->text(), QStringLiteral("dog"));
        QCOMPARE(reports.count(), 2);
        document.push(new AddBoxesCommand(&document, {record("bird 0 0"), record("cow 0 0")}, QStringLiteral("Merge")));
        QCOMPARE(list.count(), 6);
        QCOMPARE(reports.count(), 3);
        QVERIFY(!document.in_batch());
        // A command on a single box, outside any batch, is reported at once.
        document.push(new EditBoxCommand(&document, 0, record("eel 0 0"), EditBoxCommand::Relabel));
        QCOMPARE(reports.count(), 4);
    }

    // Merging appends after the boxes already there, keeps points inside the image, and
    // marks the document changed even when nothing was added.
    void merge_server_boxes_in_the_window()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png", QSize(100, 50));
        MainWindow* w = f.open(image);
        w->parts().box_commands->merge_server_boxes({record("cat 0 0")});
        w->set_clean();
        w->parts().box_commands->merge_server_boxes({});
        QVERIFY(w->dirty());
        QCOMPARE(f.boxes(), QStringList("cat 10,10 40x30"));
        w->parts().box_commands->merge_server_boxes({record("dog 70 0")}); // reaches x = 120 in an image 100 wide
        QCOMPARE(f.boxes(), QStringList({"cat 10,10 40x30", "dog 80,10 20x30"}));
        QCOMPARE(f.rows(), QStringList({"cat", "dog"}));
    }
};

BW_TEST_MAIN(TestDuplicateBoxes)
#include "test_duplicate_boxes.moc"
