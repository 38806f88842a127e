/*
 * Runs complete sessions in a main window: open a folder, draw and label boxes, move on with the
 * keys, then check the files on disk with independent read calls. The dialogs of the fixture hold
 * prepared answers, so a label has to be queued before the action that asks for it. The boxes read
 * back are compared as text of the form "label x,y WxH", with "difficult" added where it applies.
 * One test covers each format in a short session, the other covers automatic saving over a long
 * folder.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "ui/label_panel.h"
#include "canvas/canvas.h"
#include "formats/format_registry.h"
#include "ui/combo_box.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>

// Whole annotation sessions, driven as a user drives them, read back with the readers.
class TestMainWindowWorkflow : public QObject {
    Q_OBJECT

private:
    // Returns the boxes of one annotation file as text lines. YOLO stores coordinates relative to
    // the image size, so its reader needs the image to get back to pixels. A format name other
    // than the first two is read as Pascal VOC.
    static QStringList read_back(const QString& format, const QString& file, const QString& image)
    {
        if (format == "YOLO")
            return read_yolo(file, image);
        if (format == "CreateML")
            return read_createml(file, image);
        return read_voc(file);
    }

private Q_SLOTS:
    void end_to_end_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("ext");
        // Only the Pascal VOC row expects the difficult flag to survive; the other two rows expect
        // the same box without it.
        QTest::addColumn<bool>("keeps_difficult");
        QTest::newRow("pascal voc") << "PascalVOC"
                                    << ".xml" << true;
        QTest::newRow("yolo") << "YOLO"
                              << ".txt" << false;
        QTest::newRow("createml") << "CreateML"
                                  << ".json" << false;
    }

    void end_to_end()
    {
        QFETCH(QString, format);
        QFETCH(QString, ext);
        QFETCH(bool, keeps_difficult);
        WindowFixture f;
        const QStringList images = f.make_images("data/images", 3, QSize(320, 240));
        const QString classes = f.write_file("classes.txt", "dog\ncat\n");
        // The save folder is created before the window opens with it as its third argument.
        QDir().mkpath(f.path("data/labels"));
        MainWindow* w = f.open(f.path("data/images"), classes, f.path("data/labels"));
        QCOMPARE(w->file_path(), images[0]);
        // Switch the format with Ctrl+Y until it is the one wanted.
        while (w->actions().save_format->text().remove('&') != format)
            f.key("Ctrl+Y");

        // Image 1: a dog, a new label "bird" renamed to "cat", the dog made difficult.
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(10, 20), QPointF(110, 100)));
        f.dialogs->label("bird");
        QVERIFY(f.draw_box(QPointF(150, 60), QPointF(300, 220)));
        QCOMPARE(f.rows(), (QStringList{"dog", "bird"}));
        // The edit key works on the current row, so the second box is selected and the new label
        // queued before Ctrl+E.
        w->parts().label_panel->list()->setCurrentRow(1);
        f.dialogs->label("cat");
        f.key("Ctrl+E");
        QCOMPARE(f.rows(), (QStringList{"dog", "cat"}));
        // The point 50,50 lies inside the first box (10,20 to 110,100) and outside the second, so
        // the click selects the dog. The difficult box below then applies to that shape.
        f.click_image(QPointF(50, 50));
        QCOMPARE(w->parts().canvas->selected_shape(), w->parts().canvas->shapes().at(0));
        w->parts().label_panel->difficult()->setChecked(true);
        // The filter hides, then shows again; it changes nothing saved.
        w->parts().label_panel->filter()->cb->setCurrentIndex(w->parts().label_panel->filter()->cb->findText("cat"));
        QCOMPARE(w->parts().canvas->is_shape_visible(w->parts().canvas->shapes().at(0)), false);
        w->parts().label_panel->filter()->cb->setCurrentIndex(0);
        f.key("Ctrl+S");
        QVERIFY(!w->dirty());
        const QString first = f.path("data/labels/img0001" + ext);
        QVERIFY(QFileInfo::exists(first));
        QCOMPARE(f.status_text(), QString("Saved locally to %1").arg(first));

        // Image 2: one cat, saved by "d"; image 3: nothing, saved by "d" on the last image.
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QPointF(5, 5), QPointF(45, 35)));
        f.key("d");
        QCOMPARE(w->file_path(), images[2]);
        f.key("d");
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));

        // Sizes follow from the drawn corners: 10,20 to 110,100 is 100x80, and 150,60 to 300,220
        // is 150x160.
        const QString dog = keeps_difficult ? "dog 10,20 100x80 difficult" : "dog 10,20 100x80";
        QCOMPARE(read_back(format, first, images[0]), (QStringList{dog, "cat 150,60 150x160"}));
        QCOMPARE(read_back(format, f.path("data/labels/img0002" + ext), images[1]), QStringList{"cat 5,5 40x30"});
        // An image without boxes still gets its own file; the count of three below confirms that
        // it exists, since an empty list alone would not.
        QCOMPARE(read_back(format, f.path("data/labels/img0003" + ext), images[2]), QStringList());
        QStringList files = QDir(f.path("data/labels")).entryList(QDir::Files);
        // YOLO keeps its class list beside the annotations, so it is left out of the count. For
        // the other formats removeOne() finds nothing and changes nothing.
        files.removeOne("classes.txt");
        QCOMPARE(files.size(), 3);
        QCOMPARE(QDir(f.path("data/images")).entryList(QDir::Files).size(), 3);
        // The list starts with the given classes in their order and then adds "bird", which stays
        // even though its only box was renamed to "cat".
        if (format == "YOLO") {
            QFile list(f.path("data/labels/classes.txt"));
            QVERIFY(list.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(list.readAll()).split('\n', Qt::SkipEmptyParts),
                     (QStringList{"dog", "cat", "bird"}));
        }

        // A new session shows the same boxes, in the format of the files found.
        f.open(f.path("data/images"), classes, f.path("data/labels"));
        w = f.window.get();
        QCOMPARE(w->file_path(), images[0]);
        QCOMPARE(f.rows(), (QStringList{"dog", "cat"}));
        QCOMPARE(w->actions().save_format->text().remove('&'), format);
        QCOMPARE(w->parts().canvas->shapes().at(0)->difficult, keeps_difficult);
        QVERIFY(!w->dirty());
        f.window->workspace().store().set_format("PascalVOC");
    }

    void auto_save_walk_through_500_images()
    {
        const int count = 500;
        WindowFixture f;
        const QStringList images = f.make_images("imgs", count, QSize(64, 48));
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        QCOMPARE(w->workspace().dataset().count(), count);
        // Which images got which box: the label names the image, the place varies.
        QHash<int, QString> drawn;
        for (int i = 0; i < count; ++i) {
            QCOMPARE(w->file_path(), images[i]);
            if (i % 3 == 0 || i % 7 == 0) {
                const QString label = QStringLiteral("img%1").arg(i);
                // The left edge runs from 2 to 31, so with a width of 20 the box ends at 51 at
                // most, inside the 64 pixel image. For i = 21 the expected line is "img21 23,4
                // 20x26".
                const int x = 2 + i % 30;
                f.dialogs->label(label);
                QVERIFY(f.draw_box(QPointF(x, 4), QPointF(x + 20, 30)));
                drawn.insert(i, QStringLiteral("%1 %2,4 20x26").arg(label).arg(x));
            }
            // Picks 5, 102, 199, 296, 393 and 490. Three of them have a box and three have none,
            // so both cases go through the return trip, and none is the last image, where "d"
            // could not move on.
            if (i % 97 == 5) {
                // Back and forth: the previous image is shown with its saved boxes, and
                // saved again unchanged.
                f.key("d");
                f.key("a");
                QCOMPARE(w->file_path(), images[i]);
                QCOMPARE(f.rows().size(), drawn.contains(i) ? 1 : 0);
            }
            // Moving on is what saves the image. On the last one the key saves but the window
            // stays there, which is why the path is checked against images.last() after the loop.
            f.key("d");
        }
        QCOMPARE(w->file_path(), images.last());
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));

        // Hidden files are counted too, so a leftover temporary file would break the one file per
        // image rule.
        const QStringList files = QDir(f.path("ann")).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), count);
        for (int i = 0; i < count; ++i) {
            const QString file = f.path("ann/") + QFileInfo(images[i]).completeBaseName() + ".xml";
            const QStringList boxes = read_voc(file);
            const QStringList expected = drawn.contains(i) ? QStringList{drawn.value(i)} : QStringList();
            if (boxes != expected)
                QFAIL(qPrintable(
                    QStringLiteral("%1: %2 instead of %3").arg(file, boxes.join("; "), expected.join("; "))));
            QFile xml(file);
            QVERIFY(xml.open(QIODevice::ReadOnly));
            // The name inside the file must match as well, which catches boxes written to the
            // right path but with the data of a neighbouring image.
            QVERIFY(xml.readAll().contains("<filename>" + QFileInfo(images[i]).fileName().toUtf8() + "</filename>"));
        }
    }
};

BW_TEST_MAIN(TestMainWindowWorkflow)
#include "test_main_window_workflow.moc"
