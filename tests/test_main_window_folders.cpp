/*
 * Follows how folders get into the window, with scripted choosers and messages whose recorded
 * titles show what was asked and in which order. Comparing whole lists of titles also proves that
 * no extra chooser or question appeared. Some tests close the window and open a new one from the
 * same fixture, which is how settings kept between starts are checked. Others put a server
 * configuration in place, directly or through the set-up dialog, to bring in the stricter rules on
 * which folders may go together.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "app/sync_hooks.h"
#include "ui/file_list_panel.h"
#include "sync/server_config.h"
#include "sync/server_config_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>

// Getting a dataset into the window: the Open Dir and Change Save Dir commands, going
// back to the image last on in a folder, and the first start with a folder on the
// command line.
namespace {

// Gives the titles of the recorded calls of one kind, in the order they were shown. The list is
// empty if there were none, which the tests use to prove that a chooser did not open.
QStringList captions(const WindowDialogs& dialogs, const QString& kind, int from = 0)
{
    QStringList out;
    for (int i = from; i < dialogs.calls.size(); ++i)
        if (dialogs.calls[i].kind == kind)
            out.append(dialogs.calls[i].title);
    return out;
}

// Compared in full with the titles the window gives its choosers, so a change of wording there has
// to be made here too.
const QString OPEN_DIR_CAPTION = QStringLiteral("Boxwright - Open Directory");
const QString SAVE_DIR_CAPTION = QStringLiteral("Boxwright - Save annotations to the directory");

} // namespace

class TestMainWindowFolders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commands_keys_and_icons()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        // The commands must be reachable from the File menu as well as by their keys.
        const QList<QAction*> file_menu = w->parts().commands->menus().file->actions();
        QVERIFY(file_menu.contains(w->actions().open_dir));
        QVERIFY(file_menu.contains(w->actions().change_save_dir));
        QVERIFY(file_menu.contains(w->actions().server_settings));
        QCOMPARE(w->actions().open_dir->text(), QString("Open Dir"));
        QCOMPARE(w->actions().change_save_dir->text(), QString("Change Save Dir"));
        QCOMPARE(w->actions().open_dir->shortcut(), QKeySequence("Ctrl+U"));
        QCOMPARE(w->actions().change_save_dir->shortcut(), QKeySequence("Ctrl+R"));
        QCOMPARE(w->actions().open_next_unannotated->shortcut(), QKeySequence("Shift+D"));
        QCOMPARE(w->actions().open_prev_unannotated->shortcut(), QKeySequence("Shift+A"));
        QVERIFY(!w->actions().open_dir->icon().isNull());
        QVERIFY(!w->actions().change_save_dir->icon().isNull());
    }

    // Open Dir asks about unsaved changes first (Cancel stops before the chooser), then
    // imports the chosen folder: recursively, in natural order, first image shown.
    void open_dir_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opened");
        QTest::newRow("cancel keeps everything") << int(QMessageBox::Cancel) << false;
        QTest::newRow("no drops the changes") << int(QMessageBox::No) << true;
    }

    void open_dir()
    {
        QFETCH(int, answer);
        QFETCH(bool, opened);
        WindowFixture f;
        const QString old_image = f.make_image("old/x.png");
        // img10 is created before img2, so neither creation order nor a plain text sort, which
        // puts "img10" first, would give the expected list.
        f.make_image("new/img10.png");
        const QString first = f.make_image("new/img2.png");
        f.make_image("new/sub/img1.png");
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("old"), QString(), f.path("ann"));
        w->actions().auto_saving->setChecked(false);
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 50)));
        // The answer to the question about the unsaved box, which comes before any chooser.
        f.dialogs->on_message(QMessageBox::StandardButton(answer));
        // A folder is queued just for the row that gets as far as the chooser; all_answered() at
        // the end checks that it was used.
        if (opened)
            f.dialogs->on_directory(f.path("new"));
        f.key("Ctrl+U");
        QCOMPARE(captions(*f.dialogs, "message"), QStringList("Attention"));
        if (!opened) {
            QCOMPARE(w->file_path(), old_image);
            QVERIFY(w->dirty());
            QVERIFY(captions(*f.dialogs, "directory").isEmpty());
        } else {
            QCOMPARE(captions(*f.dialogs, "directory"), QStringList(OPEN_DIR_CAPTION));
            QCOMPARE(w->workspace().dataset().folder(), f.path("new"));
            // Natural order compares 2 with 10 as numbers, so img2 leads, and the image in the
            // subfolder comes last.
            QCOMPARE(w->workspace().dataset().images(),
                     QStringList({first, f.path("new/img10.png"), f.path("new/sub/img1.png")}));
            QCOMPARE(w->file_path(), first);
            QCOMPARE(w->parts().file_list_panel->count(), 3);
        }
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Change Save Dir asks about unsaved changes first, then reads the open image's boxes
    // from the new folder.
    void change_save_dir()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        QDir().mkpath(f.path("ann1"));
        // ann2 already has a dog for the same image while ann1 is empty, so the boxes on the
        // canvas show which folder was read.
        write_voc(f.path("ann2/a.xml"), image, {{"dog", QRect(5, 6, 30, 40)}});
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann1"));
        QCOMPARE(f.boxes(), QStringList());
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 50)));

        // No folder is queued here: Cancel has to end the command before its chooser opens.
        f.dialogs->on_message(QMessageBox::Cancel);
        f.key("Ctrl+R");
        QCOMPARE(w->workspace().dataset().annotation_folder(), f.path("ann1"));
        // The box drawn from 10,10 to 60,50 is 50 wide and 40 high, and is still there after
        // Cancel.
        QCOMPARE(f.boxes(), QStringList({"cat 10,10 50x40"}));

        f.dialogs->on_message(QMessageBox::Yes); // saves into ann1 first
        f.dialogs->on_directory(f.path("ann2"));
        f.key("Ctrl+R");
        QVERIFY(QFileInfo::exists(f.path("ann1/a.xml")));
        QCOMPARE(w->workspace().dataset().annotation_folder(), f.path("ann2"));
        // The dog from ann2 replaces the cat, which was saved to ann1. Boxes of the two folders
        // are not mixed.
        QCOMPARE(f.boxes(), QStringList({"dog 5,6 30x40"}));
        QVERIFY(!w->dirty());
        QCOMPARE(f.status_text(), QString("Change saved folder . Annotation will be saved to %1").arg(f.path("ann2")));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // With a server configured, both commands keep the sync's folder rules and refuse with
    // its messages, leaving the folders as they were.
    void folder_rules_with_a_server_data()
    {
        // An empty message marks a row where the folder is accepted. An empty `chosen` stands for
        // the fixture's own folder, which holds both images and labels.
        QTest::addColumn<bool>("open_dir");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("message");
        const QString same = "The images folder and the labels folder are the same folder.";
        const QString nested = "One of the images folder and the labels folder lies inside the other.";
        QTest::newRow("Open Dir: the labels folder") << true << "labels" << same;
        QTest::newRow("Open Dir: around the labels folder") << true << "" << nested;
        QTest::newRow("Change Save Dir: the images folder") << false << "images" << same;
        QTest::newRow("Change Save Dir: inside the images folder") << false << "images/ann" << nested;
        QTest::newRow("Open Dir: a separate folder") << true << "other"
                                                     << "";
        QTest::newRow("Change Save Dir: a separate folder") << false << "other"
                                                            << "";
    }

    void folder_rules_with_a_server()
    {
        QFETCH(bool, open_dir);
        QFETCH(QString, chosen);
        QFETCH(QString, message);
        WindowFixture f;
        f.make_image("images/a.png");
        f.make_image("other/b.png");
        QDir().mkpath(f.path("labels"));
        QDir().mkpath(f.path("images/ann"));
        MainWindow* w = f.open(f.path("images"), QString(), f.path("labels"));
        // Puts the server in place directly, without its dialog, once the two starting folders are
        // set. From here on the sync's rules apply to both commands.
        w->parts().sync->set_config(std::make_unique<ServerConfig>(DEFAULTS));
        f.dialogs->on_directory(chosen.isEmpty() ? f.dir.path() : f.path(chosen));
        // A refusal shows one more dialog after the chooser, so only those rows need this answer.
        if (!message.isEmpty())
            f.dialogs->on_message(QMessageBox::Ok);
        f.trigger(open_dir ? w->actions().open_dir : w->actions().change_save_dir);
        if (message.isEmpty()) {
            QCOMPARE(open_dir ? w->workspace().dataset().folder() : w->workspace().dataset().annotation_folder(),
                     f.path(chosen));
        } else {
            // The refusal must be the last thing shown, under the name of the command that was
            // used, so that the user knows which choice was turned down.
            QCOMPARE(f.dialogs->calls.last().kind, QString("message"));
            QCOMPARE(f.dialogs->calls.last().title, QString(open_dir ? "Open Dir" : "Change Save Dir"));
            QVERIFY2(f.dialogs->calls.last().text.contains(message), qPrintable(f.dialogs->calls.last().text));
            // Both folders are checked, whichever command ran: a refused choice must change
            // neither.
            QCOMPARE(w->workspace().dataset().folder(), f.path("images"));
            QCOMPARE(w->workspace().dataset().annotation_folder(), f.path("labels"));
        }
        // Takes the server away again, so the window is left without a configuration before the
        // fixture goes.
        w->parts().sync->set_config(nullptr);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Reopening a folder, by the command line or Open Dir, goes back to the image last on
    // there; an image gone since falls back to the first one.
    void resume_where_left()
    {
        // The image last on is remembered for each folder separately: the test leaves a at its
        // third image and b at its second, then visits both again in a new window.
        WindowFixture f;
        const QStringList a = f.make_images("a", 4);
        const QStringList b = f.make_images("b", 3);
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("a"), QString(), f.path("ann"));
        f.key("d");
        f.key("d");
        QCOMPARE(w->file_path(), a[2]);
        f.dialogs->on_directory(f.path("b"));
        f.key("Ctrl+U");
        // b has not been visited before, so it opens at its first image.
        QCOMPARE(w->file_path(), b[0]);
        f.key("d");
        QVERIFY(w->close()); // the settings file is written at close

        w = f.open(f.path("a"), QString(), f.path("ann"));
        QCOMPARE(w->file_path(), a[2]);
        // The title counts from 1 and the list from 0: the third of four images is [3 / 4] in the
        // title and row 2 in the list.
        QCOMPARE(w->windowTitle(), QString("Boxwright %1 [3 / 4]").arg(a[2]));
        QCOMPARE(w->parts().file_list_panel->current_row(), 2);
        f.dialogs->on_directory(f.path("b"));
        f.key("Ctrl+U");
        // Open Dir goes back to the remembered image just as the start with a folder does.
        QCOMPARE(w->file_path(), b[1]);
        QVERIFY(w->close());

        // Removed while no window is open, so the next start finds a remembered path that no
        // longer exists.
        QVERIFY(QFile::remove(a[2]));
        w = f.open(f.path("a"), QString(), f.path("ann"));
        QCOMPARE(w->file_path(), a[0]);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // First start with a folder on the command line, Auto Save on and no annotation
    // folder: one chooser; after Cancel the first image is shown all the same and
    // annotations go beside each image.
    void first_start_asks_for_the_annotation_folder_once()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        MainWindow* w = f.open_folder(f.path("imgs"));
        // Exactly one title: the chooser must not come up a second time for the same start.
        QCOMPARE(captions(*f.dialogs, "directory"), QStringList(SAVE_DIR_CAPTION));
        QCOMPARE(f.dialogs->server_dialogs, 1);
        QCOMPARE(w->file_path(), images[0]);
        QCOMPARE(w->windowTitle(), QString("Boxwright %1 [1 / 3]").arg(images[0]));
        // With no folder chosen, the status bar names the place in words instead of giving a path.
        QVERIFY2(f.status_text().contains("Annotation will be saved to (beside each image)"),
                 qPrintable(f.status_text()));
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        // Nothing was drawn on the first image, yet leaving it with Auto Save on writes its file,
        // and the file lies beside the image.
        QVERIFY(QFileInfo::exists(f.path("imgs/img0001.xml")));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // "Show at every start": on by default; turned off (whichever button closes the
    // dialog) start-up goes straight to the window, and "Server settings..." still shows it.
    void server_dialog_show_at_every_start()
    {
        WindowFixture f;
        // Starts as false, so the check after the first start also proves that the script below
        // ran and found the box ticked.
        bool shown_checked = false;
        f.dialogs->server_answer = [&](QDialog& dialog) {
            auto* server = qobject_cast<ServerConfigDialog*>(&dialog);
            shown_checked = server->show_at_start_check->isChecked();
            // The box is unticked and the dialog is then rejected, which shows that the choice is
            // kept even when the rest is not accepted.
            server->show_at_start_check->setChecked(false);
            return int(QDialog::Rejected);
        };
        MainWindow* w = f.open();
        QCOMPARE(f.dialogs->server_dialogs, 1);
        QVERIFY(shown_checked);
        QVERIFY(w->close());

        w = f.open();
        // Still 1: the second start did not show the dialog, and with no dialog there is no server
        // configuration either.
        QCOMPARE(f.dialogs->server_dialogs, 1);
        QVERIFY(!w->parts().sync->config());
        f.dialogs->server_answer = [&](QDialog& dialog) {
            auto* server = qobject_cast<ServerConfigDialog*>(&dialog);
            shown_checked = server->show_at_start_check->isChecked();
            server->show_at_start_check->setChecked(true);
            return int(QDialog::Rejected);
        };
        // The menu command opens the dialog in spite of the saved choice. The script reads the
        // box, now unticked, and ticks it again.
        QVERIFY(f.trigger(w->actions().server_settings));
        QCOMPARE(f.dialogs->server_dialogs, 2);
        QVERIFY(!shown_checked);
        QVERIFY(w->close());

        f.open();
        // One from the first start, one from the menu command and one from this start, which shows
        // the dialog again because the box was ticked. The second script answers it too.
        QCOMPARE(f.dialogs->server_dialogs, 3);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // The server set-up asks for each folder once (no second labels chooser from the
    // images folder's auto-save), then opens the images folder.
    void server_set_up_asks_for_each_folder_once()
    {
        WindowFixture f;
        const QString image = f.make_image("images/a.png");
        QDir().mkpath(f.path("labels"));
        f.answer_server_dialog(DEFAULTS);
        // Queued in the order the set-up asks: images first, then labels.
        f.dialogs->on_directory(f.path("images"));
        f.dialogs->on_directory(f.path("labels"));
        MainWindow* w = f.open(f.path("images"));
        // Two titles and no more. A third would mean that opening the images folder with Auto Save
        // on had asked for the labels folder again.
        QCOMPARE(captions(*f.dialogs, "directory"), QStringList({OPEN_DIR_CAPTION, SAVE_DIR_CAPTION}));
        QVERIFY(w->parts().sync->config());
        QCOMPARE(w->workspace().dataset().folder(), f.path("images"));
        QCOMPARE(w->workspace().dataset().annotation_folder(), f.path("labels"));
        QCOMPARE(w->file_path(), image);
        f.discard();
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // A labels folder inside the images folder is refused by the set-up with the sync's
    // own message; the images folder still opens, annotations beside the images.
    void server_set_up_refuses_nested_folders()
    {
        WindowFixture f;
        const QString image = f.make_image("images/a.png");
        // The labels folder lies inside the images folder, which the sync does not allow.
        QDir().mkpath(f.path("images/labels"));
        f.answer_server_dialog(DEFAULTS);
        f.dialogs->on_directory(f.path("images"));
        f.dialogs->on_directory(f.path("images/labels"));
        f.dialogs->on_message(QMessageBox::Ok);
        // No folder is passed this time, so the images folder can only have come from the set-up.
        MainWindow* w = f.open();
        QCOMPARE(captions(*f.dialogs, "message"), QStringList("Sync"));
        QVERIFY(f.dialogs->calls.last().text.contains("lies inside the other"));
        QCOMPARE(w->workspace().dataset().folder(), f.path("images"));
        // The refused folder must not be kept. A null annotation folder is the state in which
        // annotations go beside the images.
        QVERIFY(w->workspace().dataset().annotation_folder().isNull());
        QCOMPARE(w->file_path(), image);
        f.discard();
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }
};

BW_TEST_MAIN(TestMainWindowFolders)
#include "test_main_window_folders.moc"
