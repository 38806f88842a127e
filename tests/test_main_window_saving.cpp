/*
 * Drives a main window with key presses, drawn boxes and scripted dialog answers, then checks what
 * reached the disk and how the window reports it. A test builds its own WindowFixture, creates the
 * images and folders below it, and then opens the window, since the annotation folder given at
 * open decides whether a save asks for a file name. Dialog answers have to be queued before the
 * action that raises the dialog, in the order the dialogs appear. A final all_answered() check
 * then catches a dialog that was expected but did not come up.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/image_walker.h"
#include "app/main_window.h"
#include "canvas/canvas.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QStatusBar>

#include <csignal>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

// Saving annotations, the save format and the unsaved-changes question.
class TestMainWindowSaving : public QObject {
    Q_OBJECT

private:
    // A path that cannot be opened gives an empty array, just as an empty file does, so a
    // comparison means something where the path is known to hold a file with text.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QString settings_file() { return QDir(bw_test::home_dir()).filePath(".BoxwrightSettings.pkl"); }

private Q_SLOTS:
    // The image is a.b.png, so the expected names show that just the last suffix is replaced:
    // a.b.xml, where cutting at the first dot would give a.xml.
    void save_into_the_annotation_folder_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("file");
        QTest::newRow("voc") << "PascalVOC"
                             << "a.b.xml";
        QTest::newRow("yolo") << "YOLO"
                              << "a.b.txt";
        QTest::newRow("createml") << "CreateML"
                                  << "a.b.json";
    }

    void save_into_the_annotation_folder()
    {
        QFETCH(QString, format);
        QFETCH(QString, file);
        WindowFixture f;
        const QString image = f.make_image("imgs/a.b.png");
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(image, QString(), f.path("ann"));
        w->workspace().store().set_format(format);
        f.dialogs->label("cat");
        // The corners (10,20) and (60,70) give a width of 60 - 10 = 50 and a height of 70 - 20 =
        // 50, read back as "10,20 50x50" in the three formats.
        QVERIFY(f.draw_box(QPointF(10, 20), QPointF(60, 70)));
        f.key("Ctrl+S");
        QVERIFY(!w->dirty());
        QVERIFY(!w->actions().save->isEnabled());
        const QString saved = f.path("ann/" + file);
        QVERIFY2(QFileInfo::exists(saved), qPrintable(saved));
        QCOMPARE(f.status_text(), QString("Saved locally to %1").arg(saved));
        if (format == "YOLO") {
            // YOLO lines hold a class number in place of a name, so reading back "cat" depends on
            // the class list written beside them.
            QVERIFY(QFileInfo::exists(f.path("ann/classes.txt")));
            QCOMPARE(read_yolo(saved, image), QStringList{"cat 10,20 50x50"});
        } else if (format == "CreateML") {
            QCOMPARE(read_createml(saved, image), QStringList{"cat 10,20 50x50"});
        } else {
            QCOMPARE(read_voc(saved), QStringList{"cat 10,20 50x50"});
        }
        // With an annotation folder set nothing may be written beside the image, so its folder
        // still holds the one file.
        QCOMPARE(QDir(f.path("imgs")).entryList(QDir::Files), QStringList{"a.b.png"});
        QVERIFY(f.dialogs->all_answered());
    }

    void save_without_annotation_folder_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("save_as");
        QTest::addColumn<QString>("written");
        // Save appends the suffix to the typed name, so foo.txt becomes foo.txt.xml; Save As puts
        // it in place of the typed suffix, so foo.txt becomes foo.xml. A name without a suffix
        // ends the same way on both paths.
        QTest::newRow("save foo") << "foo" << false << "foo.xml";
        QTest::newRow("save foo.txt") << "foo.txt" << false << "foo.txt.xml";
        QTest::newRow("save as foo.txt") << "foo.txt" << true << "foo.xml";
        QTest::newRow("save as foo") << "foo" << true << "foo.xml";
    }

    void save_without_annotation_folder()
    {
        QFETCH(QString, typed);
        QFETCH(bool, save_as);
        QFETCH(QString, written);
        WindowFixture f;
        const QString image = f.make_image("imgs/a.b.png");
        MainWindow* w = f.open(image);
        QVERIFY(w->workspace().dataset().annotation_folder().isNull());
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 20), QPointF(60, 70)));
        f.dialogs->save_as(f.path("imgs/" + typed));
        f.key(save_as ? "Ctrl+Shift+S" : "Ctrl+S");
        QCOMPARE(f.dialogs->save_dialog_titles, QStringList{"Boxwright - Choose File"});
        QStringList files = QDir(f.path("imgs")).entryList(QDir::Files);
        files.removeOne("a.b.png");
        QCOMPARE(files, QStringList{written});
        QCOMPARE(read_voc(f.path("imgs/" + written)), QStringList{"cat 10,20 50x50"});
        QVERIFY(!w->dirty());
        // The next Save writes beside the image under its own name, without asking.
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(100, 20), QPointF(150, 70)));
        f.key("Ctrl+S");
        QCOMPARE(f.dialogs->save_dialog_titles.size(), 1);
        // The file holds the earlier box as well, because a save writes the whole set of boxes and
        // not just those added since the last one.
        QCOMPARE(read_voc(f.path("imgs/a.b.xml")), (QStringList{"cat 10,20 50x50", "dog 100,20 50x50"}));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void image_without_boxes_saves_an_empty_annotation()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(image, QString(), f.path("ann"));
        QVERIFY(!w->actions().save->isEnabled());
        // The action is disabled on an unchanged image, so Ctrl+S would do nothing here; the
        // direct call goes past it to the save itself.
        w->save_file();
        QVERIFY(QFileInfo::exists(f.path("ann/a.xml")));
        QCOMPARE(read_voc(f.path("ann/a.xml")), QStringList());
        QVERIFY(contents(f.path("ann/a.xml")).contains("<filename>a.png</filename>"));
    }

    void change_format_cycles()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        MainWindow* w = f.open(image);
        QCOMPARE(w->actions().save_format->text(), QString("&PascalVOC"));
        // The window starts at PascalVOC, so the lists begin with the format after it, and the
        // third press has to wrap round to the start.
        const QStringList expected = {"YOLO", "CreateML", "PascalVOC"};
        const QStringList suffixes = {".txt", ".json", ".xml"};
        for (int i = 0; i < 3; ++i) {
            // Without this the changed state left by the previous round would satisfy the dirty()
            // check below even if the press did not set it.
            w->set_clean();
            f.key("Ctrl+Y");
            QCOMPARE(w->actions().save_format->text(), expected[i]);
            QCOMPARE(w->workspace().store().format().suffix(), suffixes[i]);
            QVERIFY(w->dirty());
            QVERIFY(w->actions().save->isEnabled());
            QVERIFY(!w->actions().save_format->icon().isNull());
        }
        QCOMPARE(w->workspace().store().format().id(), QString("PascalVOC"));
        // An unknown name changes nothing.
        w->workspace().store().set_format("Other");
        QCOMPARE(w->actions().save_format->text(), QString("PascalVOC"));
    }

    void format_change_without_image_asks_at_close_and_saves_nothing()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        w->actions().save_format->trigger();
        QVERIFY(w->dirty());
        f.dialogs->on_message(QMessageBox::Yes);
        // Yes leads to a save with no image to write for; that must not count as a failure, or the
        // close would be refused.
        QVERIFY(w->close());
        QCOMPARE(f.dialogs->calls.last().title, QString("Attention"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // The format chosen is kept for the next start.
        QVERIFY(QFileInfo::exists(settings_file()));
        f.open();
        QCOMPARE(f.window->workspace().store().format().id(), QString("YOLO"));
        f.window->workspace().store().set_format("PascalVOC");
    }

    void a_failed_save_of_an_image_gone_since_does_not_hold_up_the_question()
    {
        WindowFixture f;
        f.make_image("imgs/a.png");
        QDir().mkpath(f.path("ann/a.xml")); // a folder where the file should go
        QDir().mkpath(f.path("empty"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        f.dialogs->on_message(QMessageBox::Ok);
        // The save fails on the folder and shows an error box, answered with the Ok queued above;
        // the changes stay unsaved, so opening another folder has to ask.
        f.key("Ctrl+S");
        QVERIFY(w->dirty());
        // The changes are given up for a folder without images: nothing is open now.
        f.dialogs->on_message(QMessageBox::No);
        f.dialogs->on_directory(f.path("empty"));
        w->actions().open_dir->trigger();
        QVERIFY(w->file_path().isEmpty());
        // Only the format changed since; Yes has nothing to save, and the window closes.
        w->actions().save_format->trigger();
        f.dialogs->on_message(QMessageBox::Yes);
        QVERIFY(w->close());
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Just Cancel stops the move to the other image. Yes followed by a cancelled save dialog still
    // moves on, with nothing written, so moved and saved are separate columns.
    void save_question_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("cancel_save_dialog");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("saved");
        QTest::newRow("yes") << int(QMessageBox::Yes) << false << true << true;
        QTest::newRow("yes with cancelled save dialog") << int(QMessageBox::Yes) << true << true << false;
        QTest::newRow("no") << int(QMessageBox::No) << false << true << false;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false << false;
    }

    void save_question()
    {
        QFETCH(int, answer);
        QFETCH(bool, cancel_save_dialog);
        QFETCH(bool, moved);
        QFETCH(bool, saved);
        WindowFixture f;
        const QString first = f.make_image("imgs/a.png");
        const QString second = f.make_image("other/b.png");
        MainWindow* w = f.open(first);
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        // The answers are queued in the order the window asks: the question, then the save dialog
        // if Yes was given, and last the file chooser.
        f.dialogs->on_message(QMessageBox::StandardButton(answer));
        if (answer == QMessageBox::Yes) {
            if (cancel_save_dialog)
                f.dialogs->cancel_save();
            else
                f.dialogs->save_as(f.path("imgs/a.xml"));
        }
        f.dialogs->on_open_file(second);
        w->parts().walker->open_file();
        ScriptedDialogs::Call question;
        for (const ScriptedDialogs::Call& call : f.dialogs->calls)
            if (call.kind == "message")
                question = call;
        QCOMPARE(question.title, QString("Attention"));
        QCOMPARE(question.text, QString("You have unsaved changes, would you like to save them and proceed?\n"
                                        "Click \"No\" to undo all changes."));
        if (!moved) {
            // Cancel: the file chooser never opens; the scripted answer is left over.
            QCOMPARE(f.dialogs->pending(), 1);
            QCOMPARE(w->file_path(), first);
            QCOMPARE(f.rows(), QStringList{"cat"});
            QVERIFY(w->dirty());
            // Leaves before all_answered(), which the unused file answer would fail.
            return;
        }
        QCOMPARE(w->file_path(), second);
        QCOMPARE(QFileInfo::exists(f.path("imgs/a.xml")), saved);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void failed_save_keeps_the_image_changed_and_the_old_file_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("read-only folder") << "read-only";
        QTest::newRow("full disk") << "full";
        QTest::newRow("folder in the way") << "folder";
    }

    void failed_save_keeps_the_image_changed_and_the_old_file()
    {
        QFETCH(QString, fault);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        const QString target = f.path("ann/img0001.xml");
        QDir().mkpath(f.path("ann"));
        // A folder under the target name cannot be replaced by a file, so this row has no old
        // annotation; the other two start with one box to be kept.
        if (fault == "folder")
            QDir().mkpath(target);
        else
            write_voc(target, images[0], {{"old", QRect(1, 1, 5, 5)}});
        const QByteArray before = contents(target);
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        QCOMPARE(f.rows(), fault == "folder" ? QStringList() : QStringList{"old"});
        f.dialogs->label("new");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(150, 120)));

        struct rlimit saved_limit { };
        getrlimit(RLIMIT_FSIZE, &saved_limit);
        // The superuser ignores permissions; it checks them again under another file-system
        // user id (this thread only, until it is set back).
        const bool as_other_user = fault == "read-only" && ::geteuid() == 0;
        if (fault == "read-only") {
            // Another user has to pass through the fixture folder to reach ann, so others get read
            // and execute there, while write stays with the owner.
            const auto open_to_all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadOther | QFileDevice::ExeOther;
            QFile::setPermissions(f.dir.path(), open_to_all);
            QFile::setPermissions(f.path("ann"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                     QFileDevice::ReadOther | QFileDevice::ExeOther);
            if (as_other_user)
                ::setfsuid(65534);
        }
        if (fault == "full") {
            // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored,
            // it lets the write fail with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = saved_limit;
            // Just the soft limit drops, to 64 bytes, less than the annotation needs. The hard
            // limit stays, so the soft one can be raised again without privileges.
            small.rlim_cur = 64;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        f.dialogs->on_message(QMessageBox::Ok);
        f.key("Ctrl+S");
        // With Auto Save on, "d" tries again, fails again and then asks before dropping.
        f.dialogs->on_message(QMessageBox::Ok);
        f.dialogs->on_message(QMessageBox::Cancel);
        f.key("d");
        // Yes at the question tries once more; that fails too, so the image stays.
        f.dialogs->on_message(QMessageBox::Ok);
        // Answers are used in order: Ok for the failed auto-save, Yes for the question, Ok for the
        // save that Yes starts.
        f.dialogs->on_message(QMessageBox::Yes);
        f.dialogs->on_message(QMessageBox::Ok);
        f.key("d");
        // The limit, the user id and the folder rights go back before the next check, because a
        // failed QVERIFY returns at once and would leave them in force for the rest of the run.
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        if (as_other_user)
            ::setfsuid(0);
        QFile::setPermissions(f.path("ann"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        QStringList messages;
        for (const ScriptedDialogs::Call& call : f.dialogs->calls)
            if (call.kind == "message")
                messages.append(call.title);
        const QString error = "Error saving label data";
        // One error from Ctrl+S, an error and the question from the first "d", then error,
        // question and error from the second: 1 + 2 + 3 = 6 titles.
        QCOMPARE(messages, (QStringList{error, error, "Attention", error, "Attention", error}));
        QVERIFY(w->dirty());
        QVERIFY(w->actions().save->isEnabled());
        QCOMPARE(w->file_path(), images[0]);
        QVERIFY(!f.status_text().startsWith("Saved locally"));
        if (fault == "folder")
            QVERIFY(QFileInfo(target).isDir());
        else
            QCOMPARE(contents(target), before);
        // Hidden files are counted as well, so a temporary file left behind by a failed save would
        // show. The old annotation accounts for the 1; a folder is not counted under QDir::Files.
        QCOMPARE(QDir(f.path("ann")).entryList(QDir::Files | QDir::Hidden).size(), fault == "folder" ? 0 : 1);
        // Once the fault is gone, saving works and "d" moves on.
        if (fault == "folder")
            QDir().rmdir(target);
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        // The corners (10,10) and (150,120) give a box 140 wide and 110 high. The old box comes
        // first because it was loaded before the new one was drawn.
        QStringList expected = {"new 10,10 140x110"};
        if (fault != "folder")
            expected.prepend("old 1,1 5x5");
        QCOMPARE(read_voc(target), expected);
    }

    // An annotation file that cannot be read whole is not overwritten by auto-save with the
    // part that could be read, in each format, while the boxes stay as loaded; a change
    // to the boxes is saved as always.
    void auto_save_leaves_an_unreadable_annotation_alone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("format_presses"); // Ctrl+Y presses from Pascal VOC
        // A CreateML file holds the boxes of every image of its folder: its writer refuses
        // to replace one it cannot read, changed boxes or not.
        QTest::addColumn<bool>("edit_replaces");
        // The first box is complete and the second breaks off inside its name, so at best one box
        // of two can be read; saving that would lose the rest.
        QTest::newRow("Pascal VOC cut short")
            << "img0001.xml"
            << QByteArray("<annotation><object><name>dog</name><bndbox><xmin>1</xmin><ymin>1</ymin>"
                          "<xmax>20</xmax><ymax>20</ymax></bndbox></object><object><name>ca")
            << 0 << true;
        // The first line is valid; the second has a word where a number belongs and stops short,
        // so again one box of two can be read.
        QTest::newRow("YOLO with a broken line")
            << "img0001.txt" << QByteArray("0 0.5 0.5 0.2 0.2\n0 0.5 zz\n") << 1 << true;
        QTest::newRow("CreateML cut short")
            << "img0001.json" << QByteArray("[{\"image\": \"img0001.png\", \"annot") << 2 << false;
    }
    void auto_save_leaves_an_unreadable_annotation_alone()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, format_presses);
        QFETCH(bool, edit_replaces);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        // Class 0 of the YOLO row gets its name from this list; the other two formats carry names
        // themselves.
        f.write_file("ann/classes.txt", "dog\n");
        const QString target = f.write_file("ann/" + name, content);
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        // A press moves on by one format: none stays at Pascal VOC, one gives YOLO, two give
        // CreateML. It also marks the window as changed, which the load below has to clear.
        for (int i = 0; i < format_presses; ++i)
            f.key("Ctrl+Y");
        w->load_file(images[0]); // read in the format of the file
        QCOMPARE(w->file_path(), images[0]);
        QVERIFY(!w->dirty());
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        QCOMPARE(contents(target), content);
        // Chosen in the file list, the same.
        w->parts().walker->open_row(0);
        QCOMPARE(w->file_path(), images[0]);
        w->parts().walker->open_row(1);
        QCOMPARE(contents(target), content);
        // Left alone, not tried and refused: no error box on the way.
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
        if (!edit_replaces)
            return;

        // Changed boxes are the user's to keep: saved as always.
        w->parts().walker->open_row(0);
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(150, 120)));
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        QVERIFY(contents(target) != content);
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
    }

    void close_asks_first_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("no") << int(QMessageBox::No) << true << false;
        QTest::newRow("yes") << int(QMessageBox::Yes) << true << true;
    }

    void close_asks_first()
    {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(image, QString(), f.path("ann"));
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        f.dialogs->on_message(QMessageBox::StandardButton(answer));
        // QWidget::close() returns false when the window refuses the close event, so Cancel shows
        // both here and in the window still being visible.
        QCOMPARE(w->close(), closed);
        QCOMPARE(w->isVisible(), !closed);
        QCOMPARE(QFileInfo::exists(f.path("ann/a.xml")), saved);
        // The settings are written by a close that goes through, not by one that was cancelled.
        QCOMPARE(QFileInfo::exists(settings_file()), closed);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void reset_all_cancelled_keeps_the_window()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        MainWindow* w = f.open(image);
        w->close(); // writes a settings file
        QVERIFY(QFileInfo::exists(settings_file()));
        w = f.open(image);
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        f.dialogs->on_message(QMessageBox::Cancel);
        QVERIFY(f.trigger(w->actions().resetAll));
        QCOMPARE(f.dialogs->calls.last().title, QString("Attention"));
        QVERIFY(w->isVisible());
        QCOMPARE(f.rows(), QStringList{"cat"});
        // Cancel keeps the window and its boxes, but the settings file is already gone: the reset
        // removes it even when the window stays.
        QVERIFY(!QFileInfo::exists(settings_file()));
        // Nothing more is saved during this run.
        f.dialogs->on_message(QMessageBox::No);
        QVERIFY(w->close());
        // An ordinary close wrote the file at the start of this test; after the reset the same
        // close must not bring it back.
        QVERIFY(!QFileInfo::exists(settings_file()));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }
};

BW_TEST_MAIN(TestMainWindowSaving)
#include "test_main_window_saving.moc"
