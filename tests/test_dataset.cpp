#include "support/test_main.h"

#include "workspace/annotation_location.h"
#include "workspace/dataset.h"
#include "workspace/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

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

    // The clash search is a pass over the whole list: it runs again only when the list
    // was replaced or the place of annotation files changed, and then always.
    void clashes_are_found_again_exactly_when_list_or_place_changed()
    {
        Dataset dataset;
        dataset.set_folder("/d");
        dataset.set_annotation_folder("/labels");
        dataset.set_images({"/d/cam1/1.jpg", "/d/cam2/1.jpg"});
        QSignalSpy found(&dataset, &Dataset::clashes_changed);
        dataset.update_clashes();
        QCOMPARE(found.size(), 1);
        QCOMPARE(dataset.shares_annotation_with("/d/cam2/1.jpg"), QString("/d/cam1/1.jpg"));
        dataset.update_clashes();
        QCOMPARE(found.size(), 1);

        dataset.set_keep_subfolders(true); // parts them
        dataset.update_clashes();
        QCOMPARE(found.size(), 2);
        QVERIFY(dataset.clash_rows().isEmpty());

        dataset.set_keep_subfolders(false);
        dataset.set_annotation_folder(QString()); // beside each image: parted as well
        dataset.update_clashes();
        QCOMPARE(found.size(), 3);
        QVERIFY(dataset.clash_rows().isEmpty());

        // The same place, a new list: the old answer belongs to the old rows.
        dataset.set_annotation_folder("/labels");
        dataset.update_clashes();
        QCOMPARE(dataset.clash_rows().size(), 2);
        dataset.set_images({"/d/cam1/1.jpg", "/d/cam1/2.jpg", "/d/cam2/2.jpg"});
        dataset.update_clashes();
        QCOMPARE(found.size(), 5);
        QCOMPARE(dataset.shares_annotation_with("/d/cam2/2.jpg"), QString("/d/cam1/2.jpg"));
        dataset.drop_images();
        dataset.set_images({"/d/cam1/1.jpg", "/d/cam2/1.jpg"});
        dataset.update_clashes();
        QCOMPARE(dataset.shares_annotation_with("/d/cam2/1.jpg"), QString("/d/cam1/1.jpg"));
    }

    // The unannotated search looks where loading would: in the annotation folder (in the
    // image's subfolder there with the option), or beside the image. Only a file of the
    // format asked for counts; a missing annotation folder means nothing is annotated.
    void the_unannotated_search_looks_where_loading_would_data()
    {
        QTest::addColumn<QString>("annotation_folder"); // below the temporary folder; "-": none
        QTest::addColumn<bool>("keep_subfolders");
        QTest::addColumn<QString>("annotated"); // the annotation files, below the temporary folder
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("found");
        const QString all = "labels/a.xml,labels/b.xml,labels/c.xml";
        QTest::newRow("flat, forward") << "labels" << false << "labels/a.xml,labels/b.xml" << 0 << 1 << 2;
        QTest::newRow("flat, backward") << "labels" << false << "labels/c.xml" << 2 << -1 << 1;
        QTest::newRow("flat, all annotated") << "labels" << false << all + ",labels/é.xml" << 0 << 1 << -1;
        QTest::newRow("flat, non-ASCII name") << "labels" << false << all << 0 << 1 << 3;
        QTest::newRow("flat, another format") << "labels" << false << "labels/a.txt" << 0 << 1 << 0;
        QTest::newRow("flat, a folder of that name") << "labels" << false << "labels/a.xml/" << 0 << 1 << 0;
        QTest::newRow("flat, the file in a subfolder does not count")
            << "labels" << false << "labels/a.xml,labels/b.xml,labels/sub/c.xml" << 0 << 1 << 2;
        QTest::newRow("kept subfolders") << "labels" << true << "labels/a.xml,labels/b.xml,labels/sub/c.xml" << 0 << 1
                                         << 3;
        QTest::newRow("kept subfolders, file flat does not count")
            << "labels" << true << "labels/a.xml,labels/b.xml,labels/c.xml" << 0 << 1 << 2;
        QTest::newRow("no such annotation folder") << "gone" << false << "labels/a.xml" << 0 << 1 << 0;
        QTest::newRow("beside the images") << "-" << false << "imgs/a.xml,imgs/sub/c.xml" << 0 << 1 << 1;
        QTest::newRow("beside, past the end") << "-" << false << QString() << 4 << 1 << -1;
    }

    void the_unannotated_search_looks_where_loading_would()
    {
        QFETCH(QString, annotation_folder);
        QFETCH(bool, keep_subfolders);
        QFETCH(QString, annotated);
        QFETCH(int, from);
        QFETCH(int, step);
        QFETCH(int, found);
        QTemporaryDir dir;
        const QString root = dir.path();
        QDir().mkpath(root + "/labels/sub");
        QDir().mkpath(root + "/imgs/sub");
        for (const QString& file : annotated.split(',', Qt::SkipEmptyParts)) {
            if (file.endsWith('/')) {
                QDir().mkpath(root + "/" + file);
                continue;
            }
            QFile out(root + "/" + file);
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
        Dataset dataset;
        dataset.set_folder(root + "/imgs");
        dataset.set_annotation_folder(annotation_folder == "-" ? QString() : root + "/" + annotation_folder);
        dataset.set_keep_subfolders(keep_subfolders);
        dataset.set_images(
            {root + "/imgs/a.jpg", root + "/imgs/b.jpg", root + "/imgs/sub/c.jpg", root + "/imgs/é.png"});
        QCOMPARE(dataset.find_unannotated(from, step, ".xml"), found);
        // The same answer as the path rule gives, one image at a time.
        int expected = -1;
        const AnnotationLocation location = dataset.annotation_location(".xml");
        for (int i = from; i >= 0 && i < dataset.images().size(); i += step) {
            if (!QFileInfo(location.path(dataset.images().at(i))).isFile()) {
                expected = i;
                break;
            }
        }
        QCOMPARE(found, expected);
    }

    // One image opened on its own counts alone: the search does not walk the list kept
    // behind it.
    void the_unannotated_search_stays_within_the_count()
    {
        Dataset dataset;
        dataset.set_folder("/nowhere");
        dataset.set_images({"/nowhere/a.jpg", "/nowhere/b.jpg"});
        QCOMPARE(dataset.find_unannotated(1, 1, ".xml"), 1);
        dataset.open_single();
        QCOMPARE(dataset.find_unannotated(1, 1, ".xml"), -1);
        QCOMPARE(dataset.counter_text(), QString("[1 / 1]"));
    }

    // Only the image on show at the current row becomes the folder's resume point, and a
    // resume point whose image has gone leads nowhere.
    void the_resume_point_is_the_current_image_of_the_folder()
    {
        Settings settings;
        Dataset dataset;
        QCOMPARE(dataset.resume_row(settings), -1); // no folder
        dataset.set_folder("/d");
        dataset.set_images({"/d/a.jpg", "/d/b.jpg", "/d/c.jpg"});
        dataset.set_current(1);
        dataset.remember_resume_point(settings, "/d/c.jpg"); // not the current row's: an image opened on its own
        QCOMPARE(dataset.resume_row(settings), -1);
        dataset.remember_resume_point(settings, "/d/b.jpg");
        QCOMPARE(dataset.resume_row(settings), 1);
        QCOMPARE(dataset.counter_text(), QString("[2 / 3]"));

        dataset.set_images({"/d/a.jpg", "/d/c.jpg"}); // b.jpg deleted meanwhile
        QCOMPARE(dataset.resume_row(settings), -1);
        dataset.set_folder("/e"); // another folder has its own
        dataset.set_images({"/e/b.jpg"});
        QCOMPARE(dataset.resume_row(settings), -1);
    }

    void an_image_is_named_below_the_open_folder()
    {
        Dataset dataset;
        QCOMPARE(dataset.shown_name("/d/sub/a.jpg"), QString("/d/sub/a.jpg"));
        dataset.set_folder("/d");
        QCOMPARE(dataset.shown_name("/d/sub/a.jpg"), QString("sub/a.jpg"));
        QCOMPARE(dataset.shown_name("/dd/a.jpg"), QString("/dd/a.jpg")); // a neighbour, not below
        QCOMPARE(dataset.shown_name("/elsewhere/a.jpg"), QString("/elsewhere/a.jpg"));
    }
};

BW_TEST_MAIN(TestDataset)
#include "test_dataset.moc"
