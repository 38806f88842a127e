#include "support/test_main.h"

#include "workspace/annotation_location.h"
#include "workspace/dataset.h"

#include <QSignalSpy>

class TestDataset : public QObject {
    Q_OBJECT
private slots:
    void a_reason_is_reported_on_the_image_row_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("hint");
        QTest::addColumn<int>("row");
        QTest::newRow("right hint") << "/d/b.png" << 1 << 1;
        QTest::newRow("stale hint") << "/d/c.png" << 0 << 2;
        QTest::newRow("no hint") << "/d/c.png" << -1 << 2;
        QTest::newRow("hint past the end") << "/d/b.png" << 9 << 1;
        QTest::newRow("not listed") << "/elsewhere/x.png" << 1 << -1;
    }

    void a_reason_is_reported_on_the_image_row()
    {
        QFETCH(QString, path);
        QFETCH(int, hint);
        QFETCH(int, row);
        Dataset dataset;
        dataset.set_images({"/d/a.png", "/d/b.png", "/d/c.png"});
        QSignalSpy changed(&dataset, &Dataset::reason_changed);
        dataset.note_unreadable(path, "the file is empty", hint);
        // Kept by path even for an image outside the list: the status line asks for it.
        QCOMPARE(dataset.unreadable_reason(path), QString("the file is empty"));
        QCOMPARE(changed.size(), row < 0 ? 0 : 1);
        if (row >= 0)
            QCOMPARE(changed.first(), QVariantList({row, QString("the file is empty")}));

        dataset.note_readable(path, hint);
        QVERIFY(dataset.unreadable_reason(path).isNull());
        QVERIFY(!dataset.any_unreadable());
        if (row >= 0)
            QCOMPARE(changed.last(), QVariantList({row, QString()}));
        // Readable twice over: nothing left to clear, nothing to report.
        const int reports = changed.size();
        dataset.note_readable(path, hint);
        QCOMPARE(changed.size(), reports);
    }

    void the_current_row_reports_only_moves()
    {
        Dataset dataset;
        dataset.set_images({"/d/a.png", "/d/b.png"});
        QSignalSpy moved(&dataset, &Dataset::current_changed);
        dataset.set_current(1);
        dataset.set_current(1);
        dataset.set_current(0);
        QCOMPARE(moved.size(), 2);
        QCOMPARE(moved.last().first().toInt(), 0);
    }

    void an_image_opened_on_its_own_counts_alone_until_a_list_replaces_it()
    {
        Dataset dataset;
        dataset.set_images({"/d/a.png", "/d/b.png", "/d/c.png"});
        dataset.set_current(2);
        dataset.open_single();
        QVERIFY(dataset.single_file());
        QCOMPARE(dataset.count(), 1);
        QCOMPARE(dataset.current(), 0);
        QCOMPARE(dataset.images().size(), 3); // kept until the image turns out not to be in it

        dataset.drop_images();
        QVERIFY(dataset.images().isEmpty());
        QCOMPARE(dataset.count(), 1);

        dataset.set_images({"/e/a.png", "/e/b.png"});
        QVERIFY(!dataset.single_file());
        QCOMPARE(dataset.count(), 2);
    }

    void a_new_list_forgets_what_was_known_of_the_old_one()
    {
        Dataset dataset;
        dataset.set_folder("/d");
        dataset.set_images({"/d/x.jpg", "/d/x.png", "/d/y.png"});
        dataset.find_clashes(AnnotationLocation("/d", QString(), false, ".xml"));
        QCOMPARE(dataset.clash_rows().size(), 2);
        QCOMPARE(dataset.shares_annotation_with("/d/x.png"), QString("/d/x.jpg"));
        dataset.note_unreadable("/d/y.png", "broken", 2);

        QSignalSpy replaced(&dataset, &Dataset::list_replaced);
        dataset.set_images({"/d/x.png", "/d/y.png"});
        QCOMPARE(replaced.size(), 1);
        // The old rows would name the wrong images of the new list.
        QVERIFY(dataset.clash_rows().isEmpty());
        QVERIFY(dataset.shares_annotation_with("/d/x.png").isNull());
        QVERIFY(dataset.unreadable_reason("/d/y.png").isNull());
        QCOMPARE(dataset.folder(), QString("/d"));

        dataset.set_images({"/d/x.jpg", "/d/x.png"});
        dataset.find_clashes(AnnotationLocation("/d", QString(), false, ".xml"));
        QVERIFY(!dataset.clash_rows().isEmpty());
        dataset.drop_images();
        QVERIFY(dataset.clash_rows().isEmpty());
        QVERIFY(dataset.shares_annotation_with("/d/x.png").isNull());
    }
};

BW_TEST_MAIN(TestDataset)
#include "test_dataset.moc"
