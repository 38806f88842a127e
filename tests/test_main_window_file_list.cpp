/*
 * Checks that the file list's marks keep up with what is on disk, by turning the rows into short
 * strings and comparing them together with the panel's count line. Marks are read some time after
 * a folder, format or annotation folder changes, so the tests wait with marks_read() before
 * comparing rows() in those cases. Auto Save is switched off in each test, so that moving about in
 * the window does not add annotation files of its own.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/image_walker.h"
#include "app/folder_commands.h"
#include "app/main_window.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The file list as the user sees it in the window: its marks and counts follow saves,
// deletes, the save format and the annotation folder.
class TestMainWindowFileList : public QObject {
    Q_OBJECT

private:
    // Waits until every row's marks have been read.
    static bool marks_read(MainWindow* w)
    {
        // The event loop keeps running while this polls. After five seconds it gives up and
        // returns false, which the callers turn into a test failure.
        return QTest::qWaitFor([w] { return w->parts().file_list_panel->model().unknown_count() == 0; }, 5000);
    }

    // Each row as "path: marks" ("sub/a.png: 2 boxes verified", "b.png: -").
    static QStringList rows(MainWindow* w)
    {
        const FileListModel& model = w->parts().file_list_panel->model();
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row) {
            const FileMarks m = model.marks(row);
            QString text = model.relative_path(row) + ": ";
            // An image without annotations gives "-", which keeps it apart from an annotated image
            // with no boxes, "0 boxes". The word stays plural for one box too, so the expected
            // strings read "1 boxes".
            if (!m.annotated)
                text += "-";
            else
                text += QString("%1 boxes%2").arg(m.boxes).arg(m.verified ? " verified" : "");
            out << text;
        }
        return out;
    }

private Q_SLOTS:
    void save_and_verify_update_the_row_and_the_counts()
    {
        WindowFixture f;
        f.make_images("imgs", 2);
        f.make_image("imgs/sub/z.png");
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(false);
        QVERIFY(marks_read(w));
        // An image in a subfolder is listed by its path relative to the opened folder.
        QCOMPARE(rows(w), QStringList({"img0001.png: -", "img0002.png: -", "sub/z.png: -"}));
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("0 of 3 annotated, 0 verified"));

        // The label answer must be waiting before the box is drawn, since the window asks for it
        // as soon as the box is finished.
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(50, 50)));
        f.key("Ctrl+S");
        // There is no wait between saving and this check: the save itself has to update the row,
        // without a later reading of the folder.
        QCOMPARE(rows(w).first(), QString("img0001.png: 1 boxes"));
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("1 of 3 annotated, 0 verified"));
        f.key("space");
        QCOMPARE(rows(w).first(), QString("img0001.png: 1 boxes verified"));
        // Verifying raises the second number alone; the image was counted as annotated before.
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("1 of 3 annotated, 1 verified"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void deleting_an_image_takes_its_row_and_count_away()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        write_voc(f.path("ann/img0002.xml"), images[1], {{"cat", QRect(1, 1, 10, 10)}});
        write_voc(f.path("ann/img0003.xml"), images[2], {{"dog", QRect(1, 1, 10, 10)}, {"dog", QRect(5, 5, 9, 9)}});
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(false);
        QVERIFY(marks_read(w));
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("2 of 3 annotated, 0 verified"));
        // Rows count from 0, so this opens img0002, one of the two annotated images.
        w->parts().walker->open_row(1);
        QVERIFY(f.trigger(w->actions().deleteImg));
        QVERIFY(marks_read(w));
        // The annotation file of the deleted image stays, but no listed image has it.
        QCOMPARE(rows(w), QStringList({"img0001.png: -", "img0003.png: 2 boxes"}));
        // Both numbers drop by one: 2 of 3 becomes 1 of 2, and img0003 with its two boxes is the
        // one left.
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("1 of 2 annotated, 0 verified"));
        // img0003 has moved up into row 1, the place of the deleted image, and is now the current
        // one.
        QCOMPARE(w->parts().file_list_panel->current_row(), 1);
    }

    void the_marks_follow_the_save_format()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(false);
        // One image has a file in one format and the other in another, so a single format never
        // finds both.
        write_voc(f.path("ann/img0001.xml"), images[0], {{"cat", QRect(1, 1, 10, 10)}});
        write_yolo(f.path("ann/img0002.txt"), images[1], {{"cat", QRect(1, 1, 10, 10)}, {"cat", QRect(2, 2, 9, 9)}});
        w->close_file();
        // Set outright, so that the test does not depend on the format the window starts with.
        w->workspace().store().set_format("PascalVOC");
        QVERIFY(marks_read(w));
        // The annotation files were written after the folder was opened, so the folder is imported
        // again to have them read.
        w->parts().folder_commands->import_images(f.path("imgs"));
        QVERIFY(marks_read(w));
        QCOMPARE(rows(w), QStringList({"img0001.png: 1 boxes", "img0002.png: -"}));
        // No new import this time: changing the format alone must make the list read its marks
        // again.
        w->workspace().store().set_format("YOLO");
        QVERIFY(marks_read(w));
        QCOMPARE(rows(w), QStringList({"img0001.png: -", "img0002.png: 2 boxes"}));
        w->actions().save_format->trigger(); // to CreateML
        QVERIFY(marks_read(w));
        // Neither file is in the third format, so both marks must go and the earlier ones must not
        // linger.
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("0 of 2 annotated, 0 verified"));
    }

    void the_marks_follow_the_annotation_folder()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        // Written to a folder the window is not using yet, so the first count has to be 0 of 2.
        write_voc(f.path("other/img0002.xml"), images[1], {{"cat", QRect(1, 1, 10, 10)}});
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(false);
        QVERIFY(marks_read(w));
        QCOMPARE(w->parts().file_list_panel->counts_text(), QString("0 of 2 annotated, 0 verified"));
        // The answer for the folder chooser that the next call opens.
        f.dialogs->on_directory(f.path("other"));
        w->parts().folder_commands->choose_annotation_folder();
        QVERIFY(marks_read(w));
        QCOMPARE(rows(w), QStringList({"img0001.png: -", "img0002.png: 1 boxes"}));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void without_an_annotation_folder_marks_come_from_beside_each_image()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 1);
        const QString sub = f.make_image("imgs/sub/b.png");
        write_voc(f.path("imgs/sub/b.xml"), sub, {{"cat", QRect(1, 1, 10, 10)}});
        MainWindow* w = f.open_folder(f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        // A null folder means that annotations are looked for beside the images. The import after
        // it makes the list read its marks under that rule.
        w->workspace().dataset().set_annotation_folder(QString());
        w->parts().folder_commands->import_images(f.path("imgs"));
        QVERIFY(marks_read(w));
        // b.xml lies in imgs/sub with its image, so it is found there and not in the top folder.
        QCOMPARE(rows(w), QStringList({"img0001.png: -", "sub/b.png: 1 boxes"}));
    }
};

BW_TEST_MAIN(TestMainWindowFileList)
#include "test_main_window_file_list.moc"
