/*
 * Runs dataset export and import through the window's own actions and compares the result with the
 * files on disk. Every test builds a folder of images, opens it, queues the answers to the dialogs
 * it expects and then triggers the action. The order matters: answers have to be queued before the
 * trigger, and all_answered() afterwards shows that none was left over. Exported files are read
 * back through the COCO format and turned into text lines, while imported boxes are read from the
 * annotation files, the list marks and the open image.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "document/annotation_document.h"
#include "formats/format_registry.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// File > Export Dataset and File > Import Dataset as the user meets them: the file chosen,
// the progress window (which can be cancelled), the one question before annotation files
// are replaced, the marks of the file list and the open image.
class TestMainWindowDataset : public QObject {
    Q_OBJECT

private:
    // The lookup result is dereferenced without a check, so these tests need a dataset format
    // registered under the id COCO.
    static const DatasetFormat& coco() { return *FormatRegistry::instance().dataset_by_id(QStringLiteral("COCO")); }

    // The first export action has to be the COCO one, since what it writes is read back with
    // coco().
    static QAction* export_action(MainWindow* w) { return w->actions().export_dataset.first(); }
    static QAction* import_action(MainWindow* w) { return w->actions().import_dataset.first(); }

    static bool marks_read(MainWindow* w)
    {
        // Waits up to five seconds for the list to have no row of unknown state, and returns false
        // if time runs out. Call it before marks(), which takes the rows as they are at that
        // moment.
        return QTest::qWaitFor([w] { return w->parts().file_list_panel->model().unknown_count() == 0; }, 5000);
    }

    // Each row as "path: n" (boxes in its annotation file) or "path: -" (none).
    static QStringList marks(MainWindow* w)
    {
        const FileListModel& model = w->parts().file_list_panel->model();
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row) {
            const FileMarks m = model.marks(row);
            out << model.relative_path(row) + ": " + (m.annotated ? QString::number(m.boxes) : QStringLiteral("-"));
        }
        return out;
    }

    // Each image of a COCO file as "name WxH: box; box".
    static QStringList coco_entries(const QString& file)
    {
        // Boxes keep the order in which the reader returns them, so the expected strings depend on
        // order as well as on content.
        const DatasetReadResult read = coco().read_dataset(file);
        QStringList out;
        for (const DatasetImage& image : read.images) {
            QStringList boxes;
            for (const ShapeRecord& box : image.boxes)
                boxes << describe(box);
            out << QStringLiteral("%1 %2x%3: %4")
                       .arg(image.file_name)
                       .arg(image.width)
                       .arg(image.height)
                       .arg(boxes.join(QStringLiteral("; ")));
        }
        return out;
    }

    // A COCO file naming img0001.png to img0003.png of the folder (one box each) and an
    // image the folder lacks.
    static QByteArray coco_for_three()
    {
        // Image 4 gives the import something to leave out and report. Box 3 covers its whole
        // 200x150 image, which tests the edges, and box 2 carries the difficult flag, which has to
        // reach the annotation file.
        return R"({"images": [
            {"id": 1, "file_name": "img0001.png", "width": 200, "height": 150},
            {"id": 2, "file_name": "img0002.png", "width": 200, "height": 150},
            {"id": 3, "file_name": "img0003.png", "width": 200, "height": 150},
            {"id": 4, "file_name": "gone.png", "width": 200, "height": 150}],
          "annotations": [
            {"id": 1, "image_id": 1, "category_id": 1, "bbox": [10, 20, 30, 40]},
            {"id": 2, "image_id": 2, "category_id": 2, "bbox": [5, 5, 50, 50], "attributes": {"difficult": true}},
            {"id": 3, "image_id": 3, "category_id": 1, "bbox": [0, 0, 200, 150]},
            {"id": 4, "image_id": 4, "category_id": 1, "bbox": [1, 1, 2, 2]}],
          "categories": [{"id": 1, "name": "cat"}, {"id": 2, "name": "dog"}]})";
    }

private Q_SLOTS:
    void export_writes_the_folder_in_one_file_and_cancel_writes_nothing()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        f.make_image("imgs/sub/z.png", QSize(64, 48));
        // YOLO files: their fractions need each image's size, which export takes from the
        // image's header.
        write_yolo(f.path("ann/img0001.txt"), images.at(0),
                   {{"dog", QRect(10, 20, 40, 30)}, {"cat", QRect(2, 2, 8, 6)}}, {"cat", "dog"});
        write_yolo(f.path("ann/sub/z.txt"), f.path("imgs/sub/z.png"), {{"cat", QRect(2, 4, 16, 8)}});
        MainWindow* w = f.open(f.path("imgs"), f.write_file("classes.txt", "cat\ndog\n"), f.path("ann"));
        // Without this option the boxes of sub/z.png would be looked for in ann/z.txt instead of
        // ann/sub/z.txt, where they were written above.
        QVERIFY(f.trigger(w->actions().keep_subfolders_option));
        QVERIFY(w->workspace().dataset().keep_subfolders());
        QCOMPARE(w->workspace().store().format().id(), QString("YOLO"));

        // Cancelled half-way: the file that was there stays as it was, and no other file
        // appears beside it.
        const QString out = f.write_file("out/set.json", "old");
        f.dialogs->save_as(out);
        f.dialogs->on_progress(2);
        QVERIFY(f.trigger(export_action(w)));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // Hidden files are listed too, so a partly written file under a dotted name would also
        // fail the check.
        QCOMPARE(QDir(f.path("out")).entryList(QDir::Files | QDir::Hidden), QStringList({"set.json"}));
        QCOMPARE(QFile::exists(out) ? QFileInfo(out).size() : -1, qint64(3));
        QVERIFY2(f.status_text().contains("cancelled"), qPrintable(f.status_text()));

        f.dialogs->save_as(out);
        f.dialogs->on_progress();
        QVERIFY(f.trigger(export_action(w)));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // img0002 has no annotation file but still gets an entry with no boxes. In img0001 dog
        // stays before cat, as in its YOLO file, although the classes are ordered cat, dog.
        QCOMPARE(coco_entries(out), QStringList({"img0001.png 200x150: dog 10,20 40x30; cat 2,2 8x6",
                                                 "img0002.png 200x150: ", "sub/z.png 64x48: cat 2,4 16x8"}));
        // Category ids follow the label list: cat before dog, as the YOLO class numbers.
        QCOMPARE(coco().read_dataset(out).classes, QStringList({"cat", "dog"}));
    }

    void import_asks_once_before_replacing_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("files");
        // Three images listed; img0002 has an annotation file already ("old" box).
        QTest::newRow("cancel") << int(QMessageBox::Cancel)
                                << QStringList({"img0001: -", "img0002: old 1,1 9x9", "img0003: -"});
        // img0003's box of 0,0 200x150 comes back as 1,1 199x149: its left and top edges move from
        // 0 to 1 while the right and bottom ones stay at 200 and 150.
        QTest::newRow("keep the existing ones")
            << int(QMessageBox::No)
            << QStringList({"img0001: cat 10,20 30x40", "img0002: old 1,1 9x9", "img0003: cat 1,1 199x149"});
        QTest::newRow("replace them") << int(QMessageBox::Yes)
                                      << QStringList({"img0001: cat 10,20 30x40", "img0002: dog 5,5 50x50 difficult",
                                                      "img0003: cat 1,1 199x149"});
    }

    void import_asks_once_before_replacing()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, files);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        // This one existing file is what makes the import ask, and its box differs from the COCO
        // one, so the result shows which of the two was kept.
        write_voc(f.path("ann/img0002.xml"), images.at(1), {{"old", QRect(1, 1, 9, 9)}});
        const QString coco_file = f.write_file("set.json", coco_for_three());
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(false);
        QVERIFY(marks_read(w));
        QCOMPARE(marks(w), QStringList({"img0001.png: -", "img0002.png: 1", "img0003.png: -"}));
        QVERIFY(f.boxes().isEmpty());

        f.dialogs->on_open_file(coco_file);
        f.dialogs->on_message(QMessageBox::StandardButton(answer));
        // Cancel ends the import at the question. Queuing the progress and summary answers in that
        // case would leave them unused and fail all_answered().
        if (answer != QMessageBox::Cancel) {
            f.dialogs->on_progress();
            f.dialogs->on_message(QMessageBox::Ok); // what was left out: gone.png
        }
        QVERIFY(f.trigger(import_action(w)));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        int questions = 0;
        // The summary is a message as well, so the question is told apart by the word "Replace" in
        // its text.
        for (const ScriptedDialogs::Call& call : f.dialogs->calls)
            questions += call.kind == "message" && call.text.contains("Replace") ? 1 : 0;
        QCOMPARE(questions, 1);
        if (answer != QMessageBox::Cancel)
            QVERIFY2(f.dialogs->calls.last().text.contains("gone.png"), qPrintable(f.dialogs->calls.last().text));

        QStringList got;
        for (int i = 0; i < 3; ++i) {
            // The number is padded to four digits, so i = 0 gives img0001, matching the names in
            // the COCO file.
            const QString name = QStringLiteral("img%1").arg(i + 1, 4, 10, QLatin1Char('0'));
            const QString file = f.path("ann/" + name + ".xml");
            got << name + ": " + (QFile::exists(file) ? read_voc(file).join("; ") : QStringLiteral("-"));
        }
        QCOMPARE(got, files);
        // The marks follow the files, and the open image (unchanged) shows its new boxes.
        QVERIFY(marks_read(w));
        QStringList expected_marks;
        // A mark of 1 is enough because every file here holds a single box: "img0002: old 1,1 9x9"
        // becomes "img0002.png: 1", and "img0001: -" becomes "img0001.png: -".
        for (const QString& line : files)
            expected_marks << line.section(':', 0, 0) + ".png: " + (line.endsWith(" -") ? "-" : "1");
        QCOMPARE(marks(w), expected_marks);
        // The open image is img0001, which had no annotation file, so "No" imports its box just as
        // "Yes" does.
        QCOMPARE(f.boxes(), answer == QMessageBox::Cancel ? QStringList() : QStringList({"cat 10,20 30x40"}));
    }

    void import_leaves_the_open_image_with_unsaved_changes()
    {
        WindowFixture f;
        f.make_images("imgs", 3);
        const QString coco_file = f.write_file("set.json", coco_for_three());
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(false);
        f.dialogs->label("bird");
        QVERIFY(f.draw_box(QPointF(30, 30), QPointF(60, 70)));

        f.dialogs->on_open_file(coco_file);
        // No answer to a replace question is queued, because no image has an annotation file yet
        // and the import goes straight to its progress window.
        f.dialogs->on_progress();
        f.dialogs->on_message(QMessageBox::Ok);
        QVERIFY(f.trigger(import_action(w)));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        QVERIFY2(f.dialogs->calls.last().text.contains("img0001.png: left out, it has unsaved changes"),
                 qPrintable(f.dialogs->calls.last().text));
        // Only the image with unsaved changes is skipped: no file is written for it, while img0003
        // gets its box as usual.
        QVERIFY(!QFile::exists(f.path("ann/img0001.xml")));
        QCOMPARE(read_voc(f.path("ann/img0003.xml")), QStringList({"cat 1,1 199x149"}));
        QCOMPARE(f.boxes(), QStringList({"bird 30,30 30x40"}));
        // The document has to stay modified, or the drawn box, which is in no file yet, would no
        // longer count as unsaved.
        QVERIFY(w->workspace().document().is_modified());
    }
};

BW_TEST_MAIN(TestMainWindowDataset)
#include "test_main_window_dataset.moc"
