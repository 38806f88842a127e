/*
 * Opens images through a MainWindow and checks what arrives: which annotation file is picked, how
 * its boxes become canvas shapes and list rows, and what the window shows while loading, after a
 * failed read and after closing. The tests write images and annotation files first and open the
 * window afterwards, because the lookup happens as an image is loaded. Rows and shapes are paired
 * by index, so several tests compare both sides in order. The dirty flag tells whether the loaded
 * boxes still match the file they came from.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/image_walker.h"
#include "app/main_window.h"
#include "ui/file_list_panel.h"
#include "ui/label_panel.h"
#include "document/annotation_document.h"
#include "canvas/canvas.h"
#include "ui/combo_box.h"
#include "ui/utils.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QStatusBar>

// Loading an image with its annotation boxes, and the pairing of rows and boxes.
class TestMainWindowLoading : public QObject {
    Q_OBJECT

private:
    // Writes an annotation of `ext` for `image` at `stem` + ext, with one box labelled
    // `label`.
    static void write_annotation(const QString& stem, const QString& ext, const QString& image, const QString& label)
    {
        // The box is the same for the three formats, so a test can tell by the label alone which
        // file was read.
        const QList<TestBox> boxes = {{label, QRect(10, 10, 40, 30)}};
        if (ext == ".xml")
            write_voc(stem + ext, image, boxes);
        else if (ext == ".txt")
            write_yolo(stem + ext, image, boxes);
        else
            write_createml(stem + ext, image, boxes);
    }

private Q_SLOTS:
    // One row for each case of the search: the order xml, txt, json beside the image, the
    // annotation folder against the image's folder, and a base name with a dot in it.
    void annotation_lookup_data()
    {
        QTest::addColumn<QString>("image_name");
        QTest::addColumn<QStringList>("beside");    // extensions written beside the image
        QTest::addColumn<QStringList>("in_folder"); // extensions written in the annotation folder
        QTest::addColumn<bool>("use_folder");
        QTest::addColumn<QString>("expected_label"); // empty: no box
        QTest::addColumn<QString>("expected_format");

        QTest::newRow("xml before txt") << "a.png" << QStringList{".xml", ".txt"} << QStringList() << false
                                        << "beside.xml"
                                        << "PascalVOC";
        QTest::newRow("txt before json") << "a.png" << QStringList{".txt", ".json"} << QStringList() << false
                                         << "beside.txt"
                                         << "YOLO";
        QTest::newRow("json alone") << "a.png" << QStringList{".json"} << QStringList() << false << "beside.json"
                                    << "CreateML";
        QTest::newRow("folder overrides beside")
            << "a.png" << QStringList{".xml"} << QStringList{".json"} << true << "folder.json"
            << "CreateML";
        // No annotation is read here, so the menu entry is expected as "&PascalVOC" with its
        // shortcut sign, unlike in the rows where a file is found.
        QTest::newRow("beside ignored when a folder is set")
            << "a.png" << QStringList{".txt"} << QStringList() << true << ""
            << "&PascalVOC";
        QTest::newRow("a.b candidates") << "a.b.png" << QStringList{".txt"} << QStringList() << false << "beside.txt"
                                        << "YOLO";
    }

    // Writes the files a row asks for, each labelled with its place and extension, and opens the
    // image. The label that shows up, such as "folder.json", names the file that won.
    void annotation_lookup()
    {
        QFETCH(QString, image_name);
        QFETCH(QStringList, beside);
        QFETCH(QStringList, in_folder);
        QFETCH(bool, use_folder);
        QFETCH(QString, expected_label);
        QFETCH(QString, expected_format);

        WindowFixture f;
        const QString image = f.make_image("imgs/" + image_name);
        // completeBaseName() cuts off the last suffix alone, so a.b.png gives a.b. baseName()
        // would stop at the first dot and give a, the name of the decoy below.
        const QString stem = QFileInfo(image).absolutePath() + "/" + QFileInfo(image).completeBaseName();
        for (const QString& ext : beside)
            write_annotation(stem, ext, image, "beside" + ext);
        // For a.b.png, a decoy named after the first dot only: never read.
        if (image_name == "a.b.png")
            write_annotation(f.path("imgs/a"), ".xml", image, "wrong stem");
        // The folder is made for each row, even an unused one, so its mere existence must not
        // affect the result.
        QDir().mkpath(f.path("ann"));
        for (const QString& ext : in_folder)
            write_annotation(f.path("ann/") + QFileInfo(image).completeBaseName(), ext, image, "folder" + ext);

        MainWindow* w = f.open(image, QString(), use_folder ? f.path("ann") : QString());
        QCOMPARE(w->file_path(), image);
        QCOMPARE(f.boxes(), expected_label.isEmpty() ? QStringList() : QStringList{expected_label + " 10,10 40x30"});
        QCOMPARE(f.rows(), expected_label.isEmpty() ? QStringList() : QStringList{expected_label});
        QCOMPARE(w->actions().save_format->text(), expected_format);
        // The name of the format has no shortcut sign, so the & is taken out of the expected menu
        // text first.
        QCOMPARE(w->workspace().store().format().display_name(), QString(expected_format).remove(QLatin1Char('&')));
        QVERIFY(!w->dirty());
    }

    void boxes_take_their_label_colour_and_the_last_is_selected()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        // The third value marks the cat as difficult; the dog keeps the default.
        write_voc(f.path("imgs/a.xml"), image, {{"dog", QRect(5, 5, 20, 20)}, {"cat", QRect(50, 50, 30, 30), true}});
        MainWindow* w = f.open(image);
        QCOMPARE(f.rows(), (QStringList{"dog", "cat"}));
        const ShapePtr cat = w->parts().canvas->shapes().at(1);
        QCOMPARE(*cat->line_color, generate_color_by_text("cat"));
        QCOMPARE(*cat->fill_color, generate_color_by_text("cat"));
        // The mark has to survive the load on the shape, and further down in the check box, which
        // shows the state of the selected box.
        QVERIFY(cat->difficult);
        QListWidgetItem* row = w->parts().label_panel->list()->item(1);
        QCOMPARE(row->background().color(), generate_color_by_text("cat"));
        QCOMPARE(row->checkState(), Qt::Checked);
        QVERIFY(row->flags() & Qt::ItemIsUserCheckable);
        // The last row is current and its box selected on the canvas.
        QCOMPARE(w->parts().label_panel->list()->currentRow(), 1);
        QCOMPARE(w->parts().canvas->selected_shape(), cat);
        QVERIFY(w->parts().label_panel->difficult()->isChecked());
        QVERIFY(w->actions().delete_->isEnabled());
        QVERIFY(w->actions().saveAs->isEnabled());
        // Filter entries: the empty text first, then the labels sorted.
        QStringList filter;
        for (int i = 0; i < w->parts().label_panel->filter()->cb->count(); ++i)
            filter.append(w->parts().label_panel->filter()->cb->itemText(i));
        // The file lists dog first, so this order shows that the entries are sorted and not taken
        // as they come.
        QCOMPARE(filter, (QStringList{"", "cat", "dog"}));
        QVERIFY(w->windowTitle().startsWith("Boxwright " + image));
    }

    void corner_outside_the_image_is_snapped_and_marks_the_image_changed()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png", QSize(200, 150));
        write_voc(f.path("imgs/a.xml"), image, {{"big", QRect(150, 100, 100, 80)}});
        MainWindow* w = f.open(image);
        // The box reaches from 150,100 to 250,180, but the image ends at 200,150. Moving the far
        // corner there leaves 200 - 150 = 50 by 150 - 100 = 50.
        QCOMPARE(f.boxes(), QStringList{"big 150,100 50x50"});
        // The box now differs from the one in the file, so the image counts as changed although
        // the user did nothing, and the correction can be saved.
        QVERIFY(w->dirty());
        QVERIFY(w->actions().save->isEnabled());
    }

    // Loading must replace the boxes and not add to them. Three boxes read twice would otherwise
    // give six rows.
    void one_row_per_box_after_repeated_loads()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        write_voc(f.path("imgs/img0001.xml"), images[0],
                  {{"a", QRect(1, 1, 10, 10)}, {"b", QRect(20, 20, 10, 10)}, {"c", QRect(40, 40, 10, 10)}});
        // The command-line folder is opened at once and imported again by the queued load.
        MainWindow* w = f.open_folder(f.path("imgs"));
        QCOMPARE(w->file_path(), images[0]);
        QCOMPARE(f.rows(), (QStringList{"a", "b", "c"}));
        QCOMPARE(w->parts().canvas->shapes().size(), 3);
        QCOMPARE(w->workspace().document().count(), 3);
        // Reads the same file once more on purpose, now without loading the image again.
        w->show_bounding_box_from_annotation_file(w->file_path());
        QCOMPARE(f.rows(), (QStringList{"a", "b", "c"}));
        QCOMPARE(w->parts().canvas->shapes().size(), 3);
        // Equal counts are not enough: row i must belong to shape i, since the tests pair the two
        // by index.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w->parts().canvas->shapes().at(i)->label, w->parts().label_panel->list()->item(i)->text());
        // Reading the file again is not an edit: there is nothing to take back.
        QVERIFY(!w->actions().undo->isEnabled());
        QVERIFY(f.dialogs->all_answered());
    }

    // Files that break in different ways, from a missing class list to text that doesn't parse.
    // `reason` is checked for the rows that give one; the others check just that the image opens
    // without boxes.
    void unreadable_annotations_keep_the_image_open_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // part of the status text; empty: no message
        // The line itself is well formed, but class number 0 means nothing without the list of
        // names, so the message has to point to classes.txt.
        QTest::newRow("yolo without classes.txt") << "a.txt" << QByteArray("0 0.5 0.5 0.2 0.2\n") << "classes.txt";
        QTest::newRow("yolo garbage") << "a.txt" << QByteArray("zero point five\n") << "a.txt";
        QTest::newRow("createml wrong structure") << "a.json" << QByteArray("{\"image\": 3}") << "a.json";
        QTest::newRow("createml not json") << "a.json" << QByteArray("[{]") << "";
        QTest::newRow("voc garbage") << "a.xml" << QByteArray("<annotation><object>") << "";
    }

    void unreadable_annotations_keep_the_image_open()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        f.write_file("imgs/" + file, content);
        MainWindow* w = f.open(image);
        QCOMPARE(w->file_path(), image);
        // The image must be there although its annotation could not be read.
        QVERIFY(!w->workspace().store().image().isNull());
        QCOMPARE(f.rows(), QStringList());
        if (!reason.isEmpty()) {
            // On failure the actual status text is printed, which a plain QVERIFY would not show.
            QVERIFY2(f.status_text().contains(reason), qPrintable(f.status_text()));
            QVERIFY2(f.status_text().contains(file), qPrintable(f.status_text()));
        }
        QVERIFY(f.dialogs->all_answered());
        // The window keeps working: a box can be drawn and saved.
        f.dialogs->label("ok");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(50, 50)));
        QCOMPARE(f.rows(), QStringList{"ok"});
    }

    // An image that was not decoded ahead: before the decode holds the window, the status
    // bar says what is loading, the title names no image, and the old image's boxes are
    // gone from the canvas, which takes no input.
    void loading_an_image_not_decoded_ahead()
    {
        WindowFixture f;
        const QString a = f.make_image("imgs/a.png");
        // By name the folder sorts as a, m0, m1, m2, z, so this image is fifth and far from the
        // first one, which is opened at the start.
        const QString far = f.make_image("imgs/z.png", QSize(2500, 1700)); // large enough to say so
        for (int i = 0; i < 3; ++i)
            f.make_image(QString("imgs/m%1.png").arg(i));
        QDir().mkpath(f.path("ann"));
        write_voc(f.path("ann/a.xml"), a, {{"cat", QRect(10, 10, 40, 30)}});
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        QCOMPARE(w->file_path(), a);
        QCOMPARE(f.boxes().size(), 1);
        // The starting values are the opposite of what is expected later, so a field that was not
        // filled in could not pass by accident.
        struct Seen {
            QString title;
            bool canvas_enabled = true;
            int shapes = -1;
        };
        QList<Seen> seen;
        // The state is recorded inside the signal, at the moment the message appears. Once
        // open_row() has returned, the new image is in place and the state in between can no
        // longer be seen.
        connect(w->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& text) {
            if (text.startsWith("Loading "))
                seen.append(
                    {w->windowTitle(), w->parts().canvas->isEnabled(), int(w->parts().canvas->shapes().size())});
        });
        QStringList messages;
        connect(w->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& text) { messages << text; });
        w->parts().walker->open_row(w->workspace().dataset().images().indexOf(far));
        QCOMPARE(w->file_path(), far);
        const int loading = messages.indexOf("Loading z.png...");
        // indexOf() gives -1 for a text that is not there, hence the first condition; the second
        // makes sure the loading message came before the final one.
        QVERIFY2(loading >= 0 && loading < messages.indexOf("Loaded z.png"), qPrintable(messages.join(" / ")));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0].title, QString("Boxwright"));
        QVERIFY(!seen[0].canvas_enabled);
        QCOMPARE(seen[0].shapes, 0);
        QCOMPARE(messages.last(), QString("Loaded z.png"));
        // The five images are a, the three m files and z, and z is the last of them.
        QCOMPARE(w->windowTitle(), QString("Boxwright %1 [5 / 5]").arg(far));
    }

    // Closes the same unsaved image twice: Cancel must keep the image and its box, No must drop
    // both without writing a file.
    void close_asks_first_and_keeps_the_list()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        MainWindow* w = f.open_folder(f.path("imgs"));
        // Keeps the box drawn below unsaved, so that closing has something to ask about.
        w->actions().auto_saving->setChecked(false);
        f.key("d");
        f.dialogs->label("x");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(50, 50)));
        const QString title = w->windowTitle();

        f.dialogs->on_message(QMessageBox::Cancel);
        QVERIFY(f.trigger(w->actions().close));
        QCOMPARE(w->file_path(), images[1]);
        QCOMPARE(f.rows(), QStringList{"x"});

        f.dialogs->on_message(QMessageBox::No);
        QVERIFY(f.trigger(w->actions().close));
        QVERIFY(w->file_path().isNull());
        QCOMPARE(f.rows(), QStringList());
        QVERIFY(!w->dirty());
        QVERIFY(!w->actions().close->isEnabled());
        QVERIFY(!w->actions().saveAs->isEnabled());
        QVERIFY(!w->actions().zoomIn->isEnabled());
        QVERIFY(!w->parts().canvas->isEnabled());
        // Closing leaves the title as it was before, unlike the start of a slow load, where the
        // title names no image.
        QCOMPARE(w->windowTitle(), title);
        QCOMPARE(w->parts().file_list_panel->count(), 2);
        QVERIFY(!QFileInfo::exists(f.path("imgs/img0002.xml")));
        // "Next Image" then opens the first image of the list.
        f.key("d");
        // Without an open image there is no position to go on from, so the walk starts at the
        // first image and not behind the one just closed.
        QCOMPARE(w->file_path(), images[0]);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void missing_path_loads_nothing_quietly()
    {
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        MainWindow* w = f.open(image);
        // A failed load also lets go of the image that was open, so the window ends up with no
        // path and a disabled canvas.
        QVERIFY(!w->load_file(f.path("imgs/none.png")));
        QVERIFY(w->file_path().isNull());
        QVERIFY(!w->parts().canvas->isEnabled());
        QVERIFY(f.dialogs->all_answered());
        // Relative paths are taken from the working folder.
        const QString old = QDir::currentPath();
        // The working folder belongs to the whole process. It is put back straight after the load
        // and before the result is checked, because a failing QVERIFY leaves the function at once.
        QDir::setCurrent(f.path("imgs"));
        const bool loaded = w->load_file("../imgs/./a.png");
        QDir::setCurrent(old);
        QVERIFY(loaded);
        // The stored path is the absolute and tidied one, while the title below keeps the path as
        // it was given.
        QCOMPARE(w->file_path(), image);
        QVERIFY(w->windowTitle().startsWith("Boxwright ../imgs/./a.png "));
    }
};

BW_TEST_MAIN(TestMainWindowLoading)
#include "test_main_window_loading.moc"
