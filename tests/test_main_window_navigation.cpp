/*
 * Drives the main window through Qt Test: a test lays out a small folder of images, opens it,
 * sends keys or triggers actions, and then compares the open path, title, panel, status bar and
 * the files on disk. Dialogs are answered from a queue held by the fixture, so an answer must be
 * queued before the key or action that raises its dialog. A dialog nobody planned for lands in the
 * unexpected list, which many tests check at their end. Slots ending in _data supply the rows for
 * the slot of the same name, which runs once per row.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/image_problems.h"
#include "app/image_walker.h"
#include "app/folder_commands.h"
#include "app/main_window.h"
#include "ui/file_list_model.h"
#include "ui/file_list_panel.h"
#include "canvas/canvas.h"
#include "formats/pascal_voc_io.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <unistd.h>

namespace {

// Reads the file from disk again, so a caller sees the mark that was saved and not the state the
// canvas holds in memory. The temporary reader lives until the end of the return expression, long
// enough for its flag to be copied out.
bool PascalVocReaderVerified(const QString& file)
{
    return PascalVocReader(file).verified;
}

} // namespace

// Folders, the file panel and moving between images.
class TestMainWindowNavigation : public QObject {
    Q_OBJECT

private:
    // Collects the row texts from top to bottom, so comparing the result checks the order of the
    // rows as well as their content.
    static QStringList panel_rows(const MainWindow* window)
    {
        QStringList out;
        for (int i = 0; i < window->parts().file_list_panel->count(); ++i)
            out.append(window->parts().file_list_panel->text(i));
        return out;
    }

    // Drops the folder part of a path, since a trashed file is looked up by its bare name.
    static QString name_of(const QString& path) { return QFileInfo(path).fileName(); }

private Q_SLOTS:
    // Digits compare as numbers and case is ignored: a1, A2, a10. A plain comparison that ignores
    // case would give a1, a10, A2, and one by character code would put A2 first. The image in the
    // subfolder comes last although 3 is less than 10, and notes.txt is not counted, which leaves
    // 4 images.
    void natural_order_with_subfolder_and_upper_case_extensions()
    {
        WindowFixture f;
        f.make_image("imgs/a1.png");
        f.make_image("imgs/A2.PNG");
        f.make_image("imgs/a10.jpg");
        f.make_image("imgs/sub/a3.png");
        f.write_file("imgs/notes.txt", "not an image");
        MainWindow* w = f.open_folder(f.path("imgs"));
        // The dataset lists absolute paths, so the expected ones are built from the absolute form
        // of the opened folder.
        const QString root = QFileInfo(f.path("imgs")).absoluteFilePath();
        const QStringList expected = {root + "/a1.png", root + "/A2.PNG", root + "/a10.jpg", root + "/sub/a3.png"};
        QCOMPARE(w->workspace().dataset().images(), expected);
        // The panel shows the same images, below the opened folder.
        QCOMPARE(panel_rows(w), QStringList({"a1.png", "A2.PNG", "a10.jpg", "sub/a3.png"}));
        QCOMPARE(w->workspace().dataset().count(), 4);
        QCOMPARE(w->file_path(), expected.first());
        // The title counts from 1, while the dataset's current index and the panel rows count from
        // 0.
        QCOMPARE(w->windowTitle(), QString("Boxwright %1 [1 / 4]").arg(expected.first()));
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void folder_walk_survives_links_and_odd_names()
    {
        WindowFixture f;
        f.make_image("imgs/plain.png");
        f.make_image("imgs/with space é.png");
        f.make_image("imgs/日本/画像.png");
        // A link back to the folder itself must not be followed (no loop, no duplicates);
        // a link to a file counts as that file.
        QVERIFY(QFile::link(f.path("imgs"), f.path("imgs/loop")));
        QVERIFY(QFile::link(f.path("imgs/plain.png"), f.path("imgs/zlink.png")));
        // An unreadable subfolder is skipped.
        f.make_image("imgs/locked/hidden.png");
        // An empty permission set takes away the right to list the folder. This must come after
        // the image inside has been written and before the window scans the tree.
        QFile::setPermissions(f.path("imgs/locked"), QFileDevice::Permissions());
        MainWindow* w = f.open_folder(f.path("imgs"));
        // The rights come back straight after the scan and before the first comparison, because a
        // failing QCOMPARE returns from the test at once and would leave the folder locked.
        QFile::setPermissions(f.path("imgs/locked"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QStringList names;
        for (const QString& p : w->workspace().dataset().images())
            names.append(QDir(f.path("imgs")).relativeFilePath(p));
        // Permission bits do not hold back the root user, so a run as root does list the locked
        // image. The rights are already restored here, which leaves the user id to decide.
        const bool root = QFileInfo(f.path("imgs/locked")).isReadable() && ::geteuid() == 0;
        QStringList expected = {"plain.png", "with space é.png", "zlink.png", "日本/画像.png"};
        if (root)
            expected.insert(0, "locked/hidden.png");
        QCOMPARE(names, expected);
        // Walking through all of them, the odd names included, works.
        for (int i = 1; i < expected.size(); ++i)
            f.key("d");
        // The loop presses the key once less than there are images, because the first one is open
        // from the start: 4 names take 3 presses to reach the last.
        QCOMPARE(w->file_path(), w->workspace().dataset().images().last());
        QVERIFY(!w->workspace().store().image().isNull());
    }

    void next_and_previous_stop_at_the_ends()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        MainWindow* w = f.open_folder(f.path("imgs"));
        // With auto save off and no box drawn there is nothing to save, so the keys below move
        // without raising a question or writing files.
        f.window->actions().auto_saving->setChecked(false);
        QCOMPARE(w->file_path(), images[0]);
        f.key("a");
        QCOMPARE(w->file_path(), images[0]);
        f.key("d");
        f.key("d");
        QCOMPARE(w->file_path(), images[2]);
        QVERIFY(w->windowTitle().endsWith("[3 / 3]"));
        QCOMPARE(w->parts().file_list_panel->current_row(), 2);
        f.key("d");
        QCOMPARE(w->file_path(), images[2]);
        f.key("a");
        QCOMPARE(w->file_path(), images[1]);
        // Double-click in the file panel opens that image.
        w->parts().walker->open_row(0);
        QCOMPARE(w->file_path(), images[0]);
        QCOMPARE(w->workspace().dataset().current(), 0);
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void auto_save_writes_a_file_for_every_visited_image()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        QDir().mkpath(f.path("ann"));
        // The third argument names the annotation folder. Having it from the start lets auto save
        // write at once, without the folder chooser that the next test deals with.
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        QVERIFY(w->actions().auto_saving->isChecked());
        f.key("d");
        f.key("d");
        QCOMPARE(w->file_path(), images[2]);
        // "d" on the last image saves it too, and stays.
        f.key("d");
        QCOMPARE(w->file_path(), images[2]);
        for (const QString name : {"img0001.xml", "img0002.xml", "img0003.xml"}) {
            // Existence is checked separately because an empty list from read_voc does not prove
            // that a file was written: the double-click test expects the same empty list when
            // nothing was saved.
            QVERIFY2(QFileInfo::exists(f.path("ann/") + name), qPrintable(name));
            QCOMPARE(read_voc(f.path("ann/") + name), QStringList());
        }
        // Exactly 3 files means that the extra press on the last image wrote to the same file
        // again and did not add another. The check after it shows that nothing was put beside the
        // images.
        QCOMPARE(QDir(f.path("ann")).entryList(QDir::Files).size(), 3);
        QCOMPARE(QDir(f.path("imgs")).entryList({"*.xml"}, QDir::Files).size(), 0);
    }

    void auto_save_without_annotation_folder_asks_and_stays()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        MainWindow* w = f.open();
        // Auto save is switched off before the import because, with it on and no annotation folder
        // set, importing raises the folder chooser, as the next test shows. Here the chooser
        // should come only from the later key press.
        w->actions().auto_saving->setChecked(false);
        w->parts().folder_commands->import_images(f.path("imgs"));
        QCOMPARE(w->file_path(), images[0]);
        QVERIFY(w->workspace().dataset().annotation_folder().isNull());
        w->actions().auto_saving->setChecked(true);

        // Finishing a box asks for its label, so the label is queued before the box is drawn.
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 50)));
        QVERIFY(w->dirty());
        QDir().mkpath(f.path("ann"));
        f.dialogs->on_directory(f.path("ann"));
        f.key("d");
        // The folder is taken, the image is loaded again from it (its unsaved box is gone)
        // and stays.
        QCOMPARE(w->workspace().dataset().annotation_folder(), f.path("ann"));
        QCOMPARE(w->file_path(), images[0]);
        QCOMPARE(f.boxes(), QStringList());
        QVERIFY(!w->dirty());
        QVERIFY(w->statusBar()->currentMessage().contains("Annotation will be saved to " + f.path("ann")));
        // The next "d" saves and moves.
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        QVERIFY(QFileInfo::exists(f.path("ann/img0001.xml")));
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
        // Checking for unexpected dialogs would not notice an answer that nobody asked for. A
        // pending count of 0 shows that the queued label and folder were both used up.
        QCOMPARE(f.dialogs->pending(), 0);
    }

    // Declining the annotation-folder chooser is an answer, not a dead end: the first
    // image opens, annotations go beside each image (also in subfolders), and the chooser
    // does not come back.
    void declined_annotation_folder_saves_beside_each_image()
    {
        WindowFixture f;
        const QString top = f.make_image("imgs/a.png");
        const QString nested = f.make_image("imgs/sub/b.png");
        MainWindow* w = f.open();
        f.dialogs->on_directory(QString()); // the annotation folder chooser, cancelled
        // Auto save is on by default, so this import is what raises the chooser and takes the
        // cancelled answer.
        w->parts().folder_commands->import_images(f.path("imgs"));
        QCOMPARE(w->file_path(), top);
        QCOMPARE(w->parts().file_list_panel->count(), 2);
        QVERIFY(w->workspace().dataset().annotation_folder().isNull());
        // Files are written on leaving an image: this press saves a.xml in the top folder, and the
        // way back saves b.xml in the subfolder. Only one chooser answer was queued, so a second
        // chooser would show up as unexpected.
        f.key("d");
        QCOMPARE(w->file_path(), nested);
        QVERIFY(QFileInfo::exists(f.path("imgs/a.xml")));
        f.key("a");
        QCOMPARE(w->file_path(), top);
        QVERIFY(QFileInfo::exists(f.path("imgs/sub/b.xml")));
        QCOMPARE(f.dialogs->pending(), 0);
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    // The index and the saved flag are separate columns because No and Yes both move to image 1,
    // and only Yes leaves a file behind.
    void unsaved_changes_question_on_next_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("expected_index");
        QTest::addColumn<bool>("saved");
        QTest::newRow("cancel keeps the image") << int(QMessageBox::Cancel) << 0 << false;
        QTest::newRow("no drops the changes and moves") << int(QMessageBox::No) << 1 << false;
        QTest::newRow("yes saves and moves") << int(QMessageBox::Yes) << 1 << true;
    }

    void unsaved_changes_question_on_next()
    {
        QFETCH(int, answer);
        QFETCH(int, expected_index);
        QFETCH(bool, saved);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        MainWindow* w = f.open_folder(f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(20, 20), QPointF(80, 70)));
        f.dialogs->on_message(QMessageBox::StandardButton(answer));
        f.key("d");
        // The title of the last dialog proves that the question was really asked. Without this
        // check, a window that moved silently would still pass the row that answers No.
        QCOMPARE(f.dialogs->calls.last().title, QString("Attention"));
        QCOMPARE(w->file_path(), images[expected_index]);
        // No annotation folder is set in this test, so a saved file appears beside its image.
        QCOMPARE(QFileInfo::exists(f.path("imgs/img0001.xml")), saved);
        // After Cancel the drawn box must still be in the list. After a move the rows belong to
        // the second image, so they are not compared.
        if (expected_index == 0)
            QCOMPARE(f.rows(), QStringList{"dog"});
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void double_click_does_not_drop_unsaved_boxes_data()
    {
        QTest::addColumn<bool>("auto_save");
        QTest::addColumn<int>("answer"); // to the unsaved-changes question; NoButton: none asked
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("saved");
        QTest::newRow("auto save saves and moves") << true << int(QMessageBox::NoButton) << true << true;
        QTest::newRow("cancel stays") << false << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("no drops and moves") << false << int(QMessageBox::No) << true << false;
    }

    void double_click_does_not_drop_unsaved_boxes()
    {
        QFETCH(bool, auto_save);
        QFETCH(int, answer);
        QFETCH(bool, moved);
        QFETCH(bool, saved);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(auto_save);
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(50, 50)));
        // An answer is queued only for the rows that expect a question. With auto save on none is
        // asked, and a left-over answer would fail the all_answered check at the end.
        if (answer != QMessageBox::NoButton)
            f.dialogs->on_message(QMessageBox::StandardButton(answer));
        QListView* view = w->parts().file_list_panel->view();
        // Emits the signal the list view sends on a double-click, so the connection from panel to
        // window is tested too. Row 2 is the third image, which makes this a jump and not a step
        // to the neighbour.
        emit view->activated(view->model()->index(2, 0));
        WindowFixture::settle();
        QCOMPARE(w->file_path(), images[moved ? 2 : 0]);
        QCOMPARE(w->workspace().dataset().current(), moved ? 2 : 0);
        // The box drawn from 10,10 to 50,50 reads back as 10,10 with a size of 40x40. When the
        // changes were dropped or the move was cancelled, the list is empty.
        QCOMPARE(read_voc(f.path("ann/img0001.xml")), saved ? QStringList{"cat 10,10 40x40"} : QStringList());
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void open_in_single_file_mode()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        MainWindow* w = f.open_folder(f.path("imgs"));
        f.dialogs->on_open_file(images[1]);
        QVERIFY(f.trigger(w->actions().open));
        QCOMPARE(w->file_path(), images[1]);
        QVERIFY2(w->windowTitle().endsWith("[1 / 1]"), qPrintable(w->windowTitle()));
        // The file belongs to the list: the panel stays, with its row selected.
        QCOMPARE(w->parts().file_list_panel->count(), 3);
        QCOMPARE(w->parts().file_list_panel->current_row(), 1);
        // The panel still shows 3 rows, but in this mode moving is limited to the one opened file,
        // so neither key may leave it.
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        f.key("a");
        QCOMPARE(w->file_path(), images[1]);
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void opening_a_file_outside_the_list_empties_the_panel()
    {
        WindowFixture f;
        f.make_images("imgs", 2);
        const QString outside = f.make_image("elsewhere/x.png");
        MainWindow* w = f.open_folder(f.path("imgs"));
        // Loads the path directly, without a dialog. The image is not in the opened folder, so the
        // old list must go; otherwise the panel would show rows that have nothing to do with the
        // open image.
        w->load_file(outside);
        QCOMPARE(w->parts().file_list_panel->count(), 0);
        QVERIFY(w->workspace().dataset().images().isEmpty());
        QCOMPARE(w->file_path(), outside);
    }

    void opening_an_annotation_file_opens_its_image()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/pic.png");
        write_voc(f.path("imgs/pic.xml"), image, {{"cat", QRect(5, 6, 30, 40)}});
        // This annotation names no image, and the folder holds none with the same base name, so
        // there is nothing to open for it.
        f.write_file("imgs/orphan.xml", "<annotation/>");
        MainWindow* w = f.open();
        f.dialogs->on_open_file(f.path("imgs/pic.xml"));
        QVERIFY(f.trigger(w->actions().open));
        QCOMPARE(w->file_path(), image);
        QCOMPARE(f.boxes(), QStringList{"cat 5,6 30x40"});

        f.dialogs->on_open_file(f.path("imgs/orphan.xml"));
        f.dialogs->on_message(QMessageBox::Ok);
        QVERIFY(f.trigger(w->actions().open));
        QCOMPARE(f.dialogs->calls.last().title, QString("Error opening file"));
        QVERIFY(f.dialogs->calls.last().text.contains("valid label file"));
        // The failed open also closes the image shown before, so no path is left.
        QVERIFY(w->file_path().isNull());
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    // Bad files of every kind in the middle of a folder: "d" and "a" step over them in the
    // direction of travel, with a message naming them and no box to close; the list marks
    // them with the reason, and no annotation file is written for them.
    void unreadable_images_are_skipped_both_ways_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty file") << QByteArray() << "the file is empty";
        // The length of 18 is given because the data contains zero bytes, and a QByteArray built
        // without it would stop at the first one. The data is the 8 byte PNG signature, a chunk
        // length, the chunk name and 2 bytes of the width, so the format is recognised but there
        // is no picture to decode.
        QTest::newRow("header only") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0", 18) << "cannot be decoded";
        QTest::newRow("text") << QByteArray("hello, I am not a picture\n") << "not an image format";
        // A binary PPM header with a size of 0 by 0. The format is known, so the reason is a
        // failed decode and not an unknown format.
        QTest::newRow("zero pixels") << QByteArray("P6\n0 0\n255\n") << "cannot be decoded";
    }

    void unreadable_images_are_skipped_both_ways()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        WindowFixture f;
        const QString first = f.make_image("imgs/a.png");
        const QString bad = f.write_file("imgs/b.png", content);
        const QString last = f.make_image("imgs/c.png");
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        QCOMPARE(w->file_path(), first);
        f.key("d");
        QCOMPARE(w->file_path(), last);
        // The skipped file keeps its place in the count, so the image after it is number 3 of 3
        // and not 2 of 2.
        QCOMPARE(w->windowTitle(), QString("Boxwright %1 [3 / 3]").arg(last));
        QVERIFY2(f.status_text().startsWith("Skipped unreadable image b.png ("), qPrintable(f.status_text()));
        QVERIFY2(w->workspace().dataset().unreadable_reason(bad).contains(reason),
                 qPrintable(w->workspace().dataset().unreadable_reason(bad)));
        QVERIFY(w->parts().file_list_panel->model().unreadable_reason(1) ==
                w->workspace().dataset().unreadable_reason(bad));
        f.key("a");
        QCOMPARE(w->file_path(), first);
        QVERIFY(f.status_text().startsWith("Skipped unreadable image b.png"));
        // Each good image was saved when it was left, a.png by the first key and c.png by the
        // second. The file between them was passed over in both directions without getting an
        // annotation.
        QCOMPARE(QDir(f.path("ann")).entryList(QDir::Files), QStringList({"a.xml", "c.xml"}));

        // Chosen in the list it is not skipped: the status bar says why, nothing is shown.
        w->parts().walker->open_row(1);
        QVERIFY(w->file_path().isNull());
        QCOMPARE(w->windowTitle(), QString("Boxwright"));
        QCOMPARE(f.status_text(),
                 QString("Cannot open b.png: %1").arg(w->workspace().dataset().unreadable_reason(bad)));
        QVERIFY(!QFileInfo::exists(f.path("ann/b.xml")));
        // Repaired, it opens and loses its mark.
        QVERIFY(QFile::remove(bad));
        f.make_image("imgs/b.png");
        w->parts().walker->open_row(1);
        QCOMPARE(w->file_path(), bad);
        QVERIFY(w->workspace().dataset().unreadable_reason(bad).isNull());
        QVERIFY(w->parts().file_list_panel->model().unreadable_reason(1).isEmpty());
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    // Files that open although something is off, and files that fail in other ways.
    void unusual_files()
    {
        WindowFixture f;
        const QString first = f.make_image("imgs/a.png");
        // A PNG named .jpg opens: decoding goes by content.
        const QString misnamed = f.make_image("imgs/b.png");
        QVERIFY(QFile::rename(misnamed, f.path("imgs/b.jpg")));
        // A JPEG cut short opens, and the status bar says so.
        const QString whole = f.make_image("imgs/c.jpg", QSize(400, 300));
        QFile jpeg(whole);
        QVERIFY(jpeg.open(QIODevice::ReadWrite));
        // Half of the data keeps the header and the first part of the picture, so the decoder has
        // something to show.
        QVERIFY(jpeg.resize(jpeg.size() / 2));
        jpeg.close();
        // A header that asks for more memory than allowed.
        const QString huge = f.make_image("imgs/d.png", QSize(600, 600));
        const QString gone = f.make_image("imgs/e.png");
        const QString last = f.make_image("imgs/f.png");
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        // The limit is set through a free function and not on this window, so the old value is
        // kept and put back for the tests that run later.
        const qint64 limit = image_allocation_limit();
        // At 4 bytes a pixel the 600x600 image needs 1440000 bytes, one more than this limit
        // allows. The 400x300 JPEG needs 480000 and still opens.
        set_image_allocation_limit(600 * 600 * 4 - 1);
        f.key("d");
        QCOMPARE(w->file_path(), f.path("imgs/b.jpg"));
        f.key("d");
        QCOMPARE(w->file_path(), whole);
        QVERIFY2(f.status_text().contains("only part of the picture"), qPrintable(f.status_text()));
        // Vanishes between the scan and the load.
        QVERIFY(QFile::remove(gone));
        f.key("d");
        set_image_allocation_limit(limit);
        QCOMPARE(w->file_path(), last);
        // One press passes both the image that is too large and the deleted one, so the message
        // gives a count instead of a single name.
        QVERIFY2(f.status_text().contains("Skipped 2 unreadable images"), qPrintable(f.status_text()));
        QVERIFY(w->workspace().dataset().unreadable_reason(huge).contains("too large"));
        QCOMPARE(w->workspace().dataset().unreadable_reason(gone), QString("the file no longer exists"));
        QVERIFY(!QFileInfo::exists(f.path("ann/d.xml")));
        QVERIFY(!QFileInfo::exists(f.path("ann/e.xml")));
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    // With nothing readable further on, the image shown stays (shown again).
    // Shift+D / Shift+A: to the next / previous image without an annotation file in the
    // current format where the window looks for it, saving first as "d" does. Files of
    // another format, and unreadable images, do not count.
    void jump_to_unannotated_image_data()
    {
        QTest::addColumn<bool>("annotation_folder");
        QTest::newRow("annotation folder") << true;
        QTest::newRow("beside the images") << false;
    }

    void jump_to_unannotated_image()
    {
        // Of the 7 images, the second has an annotation, the fourth is an empty file and the sixth
        // has only a text file in another format. The class list gives the 0 in that text file its
        // name, cat.
        QFETCH(bool, annotation_folder);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 7);
        QDir().mkpath(f.path("ann"));
        const QString target = annotation_folder ? f.path("ann/") : f.path("imgs/");
        f.write_file(target + "img0002.xml", "<annotation/>");
        f.write_file("imgs/img0004.png", QByteArray());              // unreadable
        f.write_file(target + "img0006.txt", "0 0.5 0.5 0.1 0.1\n"); // another format
        f.write_file(target + "classes.txt", "cat\n");
        MainWindow* w = annotation_folder ? f.open(f.path("imgs"), QString(), f.path("ann"))
                                          : f.open_folder(f.path("imgs"));
        QCOMPARE(w->file_path(), images[0]);
        const Dataset& dataset = w->workspace().dataset();
        // The second image already has its .xml, so the forward search from index 1 gives 2, which
        // is img0003.
        QCOMPARE(dataset.find_unannotated(1, 1, ".xml"), 2);
        QCOMPARE(dataset.annotation_location(".xml").path(images[2]), target + "img0003.xml");
        f.key("Shift+D");
        QCOMPARE(w->file_path(), images[2]);
        QVERIFY(QFileInfo::exists(target + "img0001.xml")); // auto-saved when leaving
        f.key("Shift+D");
        QCOMPARE(w->file_path(), images[4]);
        QVERIFY(f.status_text().startsWith("Skipped unreadable image img0004.png"));
        f.key("Shift+D"); // a YOLO file is no Pascal VOC annotation
        // While the format is Pascal VOC only .xml files count, so the image with the .txt is
        // still a target. Opening it switches the format to YOLO, and from then on the searches
        // look for .txt files.
        QCOMPARE(w->file_path(), images[5]);
        QCOMPARE(w->workspace().store().format().id(), QString("YOLO")); // taken from the file found
        f.key("Shift+D");
        QCOMPARE(w->file_path(), images[6]);
        f.key("Shift+D"); // nothing further on
        QCOMPARE(w->file_path(), images[6]);
        QCOMPARE(f.status_text(), QString("No image without an annotation after this one"));
        f.key("Shift+A"); // in YOLO now: img0006.txt and the saved img0007.txt count, img0005.xml does not
        QCOMPARE(w->file_path(), images[4]);
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void nothing_readable_further_on_keeps_the_image()
    {
        WindowFixture f;
        const QString first = f.make_image("imgs/a.png");
        f.write_file("imgs/b.png", QByteArray());
        f.write_file("imgs/c.png", "junk");
        MainWindow* w = f.open_folder(f.path("imgs"));
        // Auto save is off so that the key press only tests the search for a readable image and
        // writes nothing.
        w->actions().auto_saving->setChecked(false);
        f.key("d");
        QCOMPARE(w->file_path(), first);
        QCOMPARE(w->workspace().dataset().current(), 0);
        QVERIFY2(f.status_text().contains("No readable image further on"), qPrintable(f.status_text()));
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    // The image after the deleted one is shown, or the one before it when the last is deleted.
    // With 3 images, deleting index 1 shows the old index 2, and deleting index 2 shows index 1.
    void delete_current_image_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("shown"); // index into the original list, -1: nothing open
        QTest::newRow("middle shows the next") << 3 << 1 << 2;
        QTest::newRow("last shows the new last") << 3 << 2 << 1;
        QTest::newRow("only image closes the file") << 1 << 0 << -1;
    }

    void delete_current_image()
    {
        QFETCH(int, count);
        QFETCH(int, deleted);
        QFETCH(int, shown);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", count);
        MainWindow* w = f.open_folder(f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        w->parts().walker->open_row(deleted);
        QVERIFY(f.trigger(w->actions().deleteImg));
        QVERIFY(!QFileInfo::exists(images[deleted]));
        // To the trash, not destroyed.
        const QString trashed =
            QDir(bw_test::home_dir()).filePath(".local/share/Trash/files/" + name_of(images[deleted]));
        QVERIFY2(QFileInfo::exists(trashed), qPrintable(trashed));
        // Clears the trashed copy, because one left behind would let the check above pass in a
        // later run even if nothing had been moved to the trash.
        QFile::remove(trashed);
        QCOMPARE(w->workspace().dataset().images().size(), count - 1);
        if (shown < 0) {
            QVERIFY(w->file_path().isNull());
            QVERIFY(!w->actions().close->isEnabled());
        } else {
            // The list of paths was made before the deletion, so shown counts in the original
            // order and not in the shortened dataset.
            QCOMPARE(w->file_path(), images[shown]);
        }
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void verify_unsaved_image_with_cancelled_save_dialog()
    {
        WindowFixture f;
        const QString image = f.make_image("one/pic.png");
        MainWindow* w = f.open(image);
        QCOMPARE(w->file_path(), image);
        QVERIFY(w->workspace().dataset().annotation_folder().isNull());
        // Marking as verified needs a saved file, and an image opened alone with no annotation
        // folder has no place for one yet, so the space key raises the save dialog. Cancelling
        // must leave no mark, no save attempt and only the image in the folder.
        f.dialogs->cancel_save();
        f.key("space");
        QVERIFY(!w->parts().canvas->verified());
        QVERIFY(!w->workspace().store().save_attempted());
        QCOMPARE(QDir(f.path("one")).entryList(QDir::Files).size(), 1);
        QCOMPARE(f.dialogs->pending(), 0);

        // Accepting the dialog saves, marks verified and saves again.
        f.dialogs->save_as(f.path("one/pic.xml"));
        f.key("space");
        QVERIFY(w->parts().canvas->verified());
        QVERIFY(PascalVocReaderVerified(f.path("one/pic.xml")));
        // Space again takes the mark away, without asking.
        f.key("space");
        QVERIFY(!w->parts().canvas->verified());
        QVERIFY(!PascalVocReaderVerified(f.path("one/pic.xml")));
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void recent_files_capped_and_filtered()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 9);
        MainWindow* w = f.open();
        w->actions().auto_saving->setChecked(false);
        for (int i = 0; i < 8; ++i)
            QVERIFY(w->load_file(images[i]));
        // Eight images are loaded and the list holds 7, so the oldest entry, the first image,
        // drops out.
        QCOMPARE(w->workspace().recent_files().paths().size(), 7);
        QCOMPARE(w->workspace().recent_files().paths().first(), images[7]);
        QVERIFY(!w->workspace().recent_files().paths().contains(images[0]));
        // Reopening a listed file moves it to the top and drops nothing.
        QVERIFY(w->load_file(images[3]));
        QCOMPARE(w->workspace().recent_files().paths().size(), 7);
        QCOMPARE(w->workspace().recent_files().paths().first(), images[3]);
        QVERIFY(w->workspace().recent_files().paths().contains(images[1]));
        // The submenu leaves out the open image and files that are gone.
        QFile::remove(images[5]);
        w->parts().commands->update_recent_menu();
        QStringList texts;
        for (QAction* a : w->parts().commands->menus().recentFiles->actions())
            texts.append(a->text());
        // The list now runs img0004, 0008, 0007, 0006, 0005, 0003, 0002. The open img0004 and the
        // deleted img0006 are left out, and the remaining five are numbered without gaps.
        QCOMPARE(texts, (QStringList{"&1 img0008.png", "&2 img0007.png", "&3 img0005.png", "&4 img0003.png",
                                     "&5 img0002.png"}));
        // Choosing an entry opens it.
        w->parts().commands->menus().recentFiles->actions().at(1)->trigger();
        QCOMPARE(w->file_path(), images[6]);
    }

    void open_annotation_replaces_the_boxes()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        write_voc(f.path("other/x.xml"), image, {{"dog", QRect(1, 2, 10, 20)}, {"cat", QRect(30, 30, 10, 10)}});
        MainWindow* w = f.open(image);
        f.dialogs->on_open_file(f.path("other/x.xml"));
        QVERIFY(f.trigger(w->actions().open_annotation));
        QCOMPARE(f.dialogs->calls.last().title, QString("Boxwright - Choose a xml file"));
        QCOMPARE(f.rows(), (QStringList{"dog", "cat"}));
        QVERIFY(!w->dirty());
        // In YOLO format the chooser offers text files, and the one chosen is read with the
        // class list beside it.
        write_yolo(f.path("other/y.txt"), image, {{"bird", QRect(4, 4, 20, 10)}}, {"cat", "bird"});
        // The format must be set before the action is triggered, because the file type the chooser
        // asks for follows the store's current format.
        w->workspace().store().set_format("YOLO");
        f.dialogs->on_open_file(f.path("other/y.txt"));
        QVERIFY(f.trigger(w->actions().open_annotation));
        QCOMPARE(f.dialogs->calls.last().title, QString("Boxwright - Choose a txt file"));
        // The single bird row replaces dog and cat, so boxes are not added to the old ones. The
        // file stores a class number, and the name bird comes from the second line of the class
        // list.
        QCOMPARE(f.rows(), QStringList{"bird"});
        QCOMPARE(f.boxes(), QStringList{"bird 4,4 20x10"});
        QCOMPARE(w->workspace().store().format().id(), QString("YOLO"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // With no image open only the status bar speaks.
        w->close_file();
        QVERIFY(f.trigger(w->actions().open_annotation));
        QCOMPARE(f.status_text(), QString("Please select image first"));
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a source file. Without
// it the slots would have no meta-object code and the test would not link.
BW_TEST_MAIN(TestMainWindowNavigation)
#include "test_main_window_navigation.moc"
