/*
 * Checks the main window from outside: what it starts with, which saved settings it takes up or
 * drops, what it writes back on closing, and how the command line is parsed before a window
 * exists. The window tests share one settings file on disk, which init() removes before a test
 * runs. A test that needs saved state writes it through Settings first and then builds the window,
 * since the expected values are read straight after construction. Tests of saving go the other
 * way: they close the window and load a new Settings object to see what reached the disk.
 */
#include "support/scripted_dialogs.h"
#include "support/test_main.h"

#include "app/app_main.h"
#include "app/main_window.h"
#include "document/annotation_document.h"
#include "formats/label_file_format.h"
#include "ui/constants.h"
#include "workspace/settings.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextStream>

class TestMainWindowFrame : public QObject {
    Q_OBJECT

private:
    // The path lies under the home folder supplied by the test support code, and it is the file
    // that init() deletes to get first-run conditions.
    static QString settings_file() { return QDir(bw_test::home_dir()).filePath(".BoxwrightSettings.pkl"); }

    // Writes to the same classes.txt in the folder on each call, and WriteOnly truncates, so a
    // later call replaces the earlier content. The QFile destructor flushes and closes the file on
    // return, so the path can be read at once.
    static QString write_classes(QTemporaryDir& dir, const QByteArray& content)
    {
        const QString path = dir.filePath("classes.txt");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // A null string stands for an argument that was not given. The window gets its own
    // ScriptedDialogs with no answers queued, because these tests drive it without going through
    // dialogs.
    std::unique_ptr<MainWindow> make_window(const QString& image = QString(), const QString& classes = QString(),
                                            const QString& save_dir = QString())
    {
        return std::make_unique<MainWindow>(image, classes, save_dir, std::make_shared<ScriptedDialogs>());
    }

private Q_SLOTS:
    // Qt Test calls init() before each test function and each data row, so settings saved by one
    // test can't leak into the next. It does not run between two windows built inside one test.
    void init() { QFile::remove(settings_file()); }

    void first_run_defaults()
    {
        auto window = make_window();
        QCOMPARE(window->windowTitle(), QString("Boxwright"));
        // Most of the available screen, all of the window on it.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // The product is taken before the division, so integer arithmetic keeps the share: a
        // height of 1080 gives 8640 / 10 = 864. Written as 8 / 10 first, it would be 0 and the
        // check would pass for a window of any size.
        QVERIFY2(window->width() >= available.width() * 8 / 10 && window->height() >= available.height() * 8 / 10,
                 qPrintable(QString("%1x%2").arg(window->width()).arg(window->height())));
        QVERIFY(available.contains(window->geometry()));
        QCOMPARE(window->statusBar()->currentMessage(), QString("Boxwright started."));
        QVERIFY(window->parts().commands->beginner());
        QCOMPARE(window->workspace().store().format().id(), QString("PascalVOC"));
        // isNull() is stricter than isEmpty(): an empty but non-null string would fail here, so
        // "no folder" has to stay a null QString.
        QVERIFY(window->workspace().dataset().annotation_folder().isNull());
        QVERIFY(window->workspace().dataset().last_images_folder().isNull());
        QCOMPARE(window->dockWidgetArea(window->parts().dock), Qt::RightDockWidgetArea);
        QCOMPARE(window->dockWidgetArea(window->parts().file_dock), Qt::RightDockWidgetArea);
        QCOMPARE(window->parts().dock->windowTitle(), QString("Box Labels"));
        QCOMPARE(window->parts().dock->objectName(), QString("Labels"));
        QCOMPARE(window->parts().file_dock->objectName(), QString("Files"));
        // An exact comparison: the file dock may float, but may be neither closed nor moved. For
        // the label dock below, just the closable and floatable bits are required to be off.
        QCOMPARE(window->parts().file_dock->features(), QDockWidget::DockWidgetFloatable);
        QVERIFY(!(window->parts().dock->features() & QDockWidget::DockWidgetClosable));
        QVERIFY(!(window->parts().dock->features() & QDockWidget::DockWidgetFloatable));
        QCOMPARE(window->parts().sync_button->text(), QString("Sync with server"));
        QCOMPARE(window->centralWidget(), window->parts().scroll_area);
        QCOMPARE(window->workspace().preferences().line_color(), QColor(0, 255, 0, 128));
        QCOMPARE(window->workspace().preferences().fill_color(), QColor(255, 0, 0, 128));
    }

    void saved_state_is_restored()
    {
        // Declared ahead of the window so that the folder still exists when the window reads its
        // path; a saved folder that is gone is ignored, as the next test shows.
        QTemporaryDir save_dir;
        {
            // The values have to be saved before make_window() runs, because the window is
            // expected to show them as soon as it is built.
            Settings s;
            s.set(SETTING_WIN_SIZE, QSize(700, 520));
            s.set(SETTING_WIN_POSE, QPoint(5, 6));
            s.set(SETTING_SAVE_DIR, save_dir.path());
            s.set(SETTING_LAST_OPEN_DIR, "/some/where");
            // The enum has no QVariant constructor of its own, so it is wrapped with fromValue()
            // and comes back out through value<LabelFileFormat>().
            s.set(SETTING_LABEL_FILE_FORMAT, QVariant::fromValue(LabelFileFormat::YOLO));
            s.set(SETTING_RECENT_FILES, QStringList{"/a.png"});
            s.set(SETTING_LINE_COLOR, QColor(1, 2, 3, 4));
            QVERIFY(s.save());
        }
        auto window = make_window();
        QCOMPARE(window->size(), QSize(700, 520));
        QCOMPARE(window->pos(), QPoint(5, 6));
        QCOMPARE(window->workspace().dataset().annotation_folder(), save_dir.path());
        QCOMPARE(window->workspace().dataset().last_images_folder(), QString("/some/where"));
        QCOMPARE(window->workspace().store().format().id(), QString("YOLO"));
        QCOMPARE(window->workspace().recent_files().paths(), QStringList{"/a.png"});
        QCOMPARE(window->workspace().preferences().line_color(), QColor(1, 2, 3, 4));
        // A restored folder is named in the start message. With none restored, or with one given
        // on the command line, the shorter text is expected.
        QCOMPARE(window->statusBar()->currentMessage(),
                 QString("Boxwright started. Annotation will be saved to %1").arg(save_dir.path()));
    }

    void saved_position_off_screen_and_vanished_save_dir_are_ignored()
    {
        {
            Settings s;
            s.set(SETTING_WIN_SIZE, QSize(640, 480));
            // Position and size are judged separately: this point is off the screen and is
            // replaced by (0, 0), while the 640x480 stored beside it is kept.
            s.set(SETTING_WIN_POSE, QPoint(-50000, -50000));
            s.set(SETTING_SAVE_DIR, "/no/such/folder/anywhere");
            QVERIFY(s.save());
        }
        auto window = make_window();
        QCOMPARE(window->pos(), QPoint(0, 0));
        QCOMPARE(window->size(), QSize(640, 480));
        QVERIFY(window->workspace().dataset().annotation_folder().isNull());
        QCOMPARE(window->statusBar()->currentMessage(), QString("Boxwright started."));
        // Closing writes the settings again, so the vanished folder is replaced in the file and
        // does not come back at the next start.
        window->close();
        Settings after;
        QVERIFY(after.load());
        QCOMPARE(after.get(SETTING_SAVE_DIR).toString(), QString(""));
    }

    void command_line_save_dir_wins_over_saved_one()
    {
        // Both folders exist, so the result shows precedence and not the fallback for a missing
        // folder.
        QTemporaryDir saved, given;
        {
            Settings s;
            s.set(SETTING_SAVE_DIR, saved.path());
            QVERIFY(s.save());
        }
        auto window = make_window(QString(), QString(), given.path());
        QCOMPARE(window->workspace().dataset().annotation_folder(), given.path());
        QCOMPARE(window->statusBar()->currentMessage(), QString("Boxwright started."));
    }

    void predefined_classes()
    {
        QTemporaryDir dir;
        // Lines are trimmed, so "  dog " becomes "dog". The blank line in the middle stays as an
        // empty class, which keeps "cat" at index 2, and the final newline adds no entry. The
        // first class becomes the default label.
        auto window = make_window(QString(), write_classes(dir, "  dog \n\ncat\n"));
        QCOMPARE(window->workspace().labels().classes(), (QStringList{"dog", "", "cat"}));
        QCOMPARE(window->workspace().labels().default_label().value_or("<unset>"), QString("dog"));

        // A class file that does not exist and one that is empty end alike: no classes and no
        // default label, with the window still built.
        auto without = make_window(QString(), dir.filePath("missing.txt"));
        QVERIFY(without->workspace().labels().classes().isEmpty());
        QVERIFY(!without->workspace().labels().default_label());
        auto empty = make_window(QString(), write_classes(dir, ""));
        QVERIFY(empty->workspace().labels().classes().isEmpty());
        QVERIFY(!empty->workspace().labels().default_label());
    }

    void close_writes_the_window_keys_once()
    {
        QTemporaryDir save_dir;
        {
            // The inner scope destroys the window before the file is read back, so the checks
            // below see what was stored and not live state.
            auto window = make_window(QString(), QString(), save_dir.path());
            window->resize(610, 510);
            // No image is needed at this path: the document's path is what the SETTING_FILENAME
            // check below looks at.
            window->workspace().document().open("/images/one.png", QSize());
            window->workspace().recent_files().add("/images/one.png");
            window->parts().commands->set_advanced(true);
            window->workspace().store().set_format("CreateML");
            // The option toggles, flipped from their first-start state through the menu.
            for (QAction* option : {window->actions().auto_saving, window->actions().single_class_mode,
                                    window->actions().display_label_option, window->actions().draw_squares_option})
                option->trigger();
            window->close();
        }
        Settings s;
        QVERIFY(s.load());
        QCOMPARE(s.get(SETTING_FILENAME).toString(), QString("/images/one.png"));
        QCOMPARE(s.get(SETTING_WIN_SIZE).toSize(), QSize(610, 510));
        // The test sets a size but no position, so there is no fixed value to compare and the
        // key's presence is what counts.
        QVERIFY(s.contains(SETTING_WIN_POSE));
        QVERIFY(!s.get(SETTING_WIN_STATE).toByteArray().isEmpty());
        QCOMPARE(s.get(SETTING_LINE_COLOR).value<QColor>(), QColor(0, 255, 0, 128));
        QCOMPARE(s.get(SETTING_FILL_COLOR).value<QColor>(), QColor(255, 0, 0, 128));
        QCOMPARE(s.get(SETTING_RECENT_FILES).toStringList(), QStringList{"/images/one.png"});
        QCOMPARE(s.get(SETTING_ADVANCE_MODE).toBool(), true);
        QCOMPARE(s.get(SETTING_SAVE_DIR).toString(), save_dir.path());
        QCOMPARE(s.get(SETTING_LAST_OPEN_DIR).toString(), QString(""));
        QCOMPARE(s.get(SETTING_LABEL_FILE_FORMAT).value<LabelFileFormat>(), LabelFileFormat::CREATE_ML);
        for (const char* key : {SETTING_SINGLE_CLASS, SETTING_PAINT_LABEL, SETTING_DRAW_SQUARE})
            QCOMPARE(s.get(key), QVariant(true));
        QCOMPARE(s.get(SETTING_AUTO_SAVE), QVariant(false));

        // With a folder open, "filename" is written empty.
        {
            // This window starts from the settings saved above, since init() has not run in
            // between. The same image path is open as before; the folder set on the dataset is
            // what makes the difference to the stored name.
            auto window = make_window();
            window->workspace().dataset().set_folder("/images");
            window->workspace().document().open("/images/one.png", QSize());
            window->close();
        }
        Settings again;
        QVERIFY(again.load());
        QCOMPARE(again.get(SETTING_FILENAME).toString(), QString(""));
    }

    void command_line_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<int>("exit_code"); // -1: starts
        QTest::addColumn<QString>("image_dir");
        QTest::addColumn<QString>("save_dir");
        QTest::newRow("none") << QStringList{"boxwright"} << -1 << ""
                              << "";
        // Cleaning "a//b/./c/../d/" merges the double slash, drops ".", cancels "c/.." and strips
        // the trailing slash, leaving "a/b/d". The empty third item holds the class file's place
        // so that "x/../y" lands as the save folder, cleaned to "y".
        QTest::newRow("normalised") << QStringList{"boxwright", "a//b/./c/../d/", "", "x/../y"} << -1 << "a/b/d"
                                    << "y";
        QTest::newRow("relative stays relative") << QStringList{"boxwright", "../imgs"} << -1 << "../imgs"
                                                 << "";
        QTest::newRow("help") << QStringList{"boxwright", "--help"} << 0 << ""
                              << "";
        QTest::newRow("version") << QStringList{"boxwright", "--version"} << 0 << ""
                                 << "";
        // Three positional arguments are accepted: image folder, class file and save folder. A
        // fourth is a usage error with exit code 2, as is an unknown option.
        QTest::newRow("fourth positional") << QStringList{"boxwright", "a", "b", "c", "d"} << 2 << ""
                                           << "";
        QTest::newRow("unknown option") << QStringList{"boxwright", "--nope"} << 2 << ""
                                        << "";
    }
    void command_line()
    {
        QFETCH(QStringList, argv);
        QFETCH(int, exit_code);
        QFETCH(QString, image_dir);
        QFETCH(QString, save_dir);
        // The second argument is the base folder under which the default class file is looked for.
        const CommandLineResult result = parse_command_line(argv, "/opt/bw");
        if (exit_code < 0) {
            QVERIFY(result.args);
            QCOMPARE(result.args->image_dir, image_dir);
            QCOMPARE(result.args->save_dir, save_dir);
            // The size test comes first because at(2) asserts on a shorter list. A class file left
            // out and one given as "" both fall back to the default; the "normalised" row covers
            // the second case.
            if (argv.size() < 3 || argv.at(2).isEmpty())
                QCOMPARE(result.args->class_file, QString("/opt/bw/data/predefined_classes.txt"));
        } else {
            QVERIFY(!result.args);
            QCOMPARE(result.exit_code, exit_code);
            // The conditional covers the whole && expression: "--version" must print the program
            // name, while "--help" and both errors with code 2 must print usage text.
            QVERIFY(result.output.contains(exit_code == 0 && argv.last() == "--version" ? "Boxwright" : "usage:"));
        }
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it; without
// that the Q_OBJECT class has no meta-object and the program does not link.
BW_TEST_MAIN(TestMainWindowFrame)
#include "test_main_window_frame.moc"
