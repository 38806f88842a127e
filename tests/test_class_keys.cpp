#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"
#include "workspace/label_policy.h"
#include "workspace/preferences.h"
#include "workspace/workspace.h"

#include <QAction>
#include <QUndoStack>

// Keyboard-first labelling: the class keys 1-9 and 0 give the selected box a class or
// choose the class of the boxes drawn next, each key press one step of the history, and
// "Keep Drawing" lets a whole image be labelled with drags alone.
class TestClassKeys : public QObject {
    Q_OBJECT

private:
    // A window on one 200 x 150 image, classes dog, cat, person, with the given boxes.
    static MainWindow* open(WindowFixture& f, const QList<TestBox>& boxes = {})
    {
        const QString image = f.make_image("imgs/a.png");
        if (!boxes.isEmpty())
            write_voc(f.path("ann/a.xml"), image, boxes);
        return f.open(image, f.write_file("classes.txt", "dog\ncat\nperson\n"), f.path("ann"));
    }

    static int history(MainWindow* w) { return w->workspace().document().undo_stack()->count(); }

private Q_SLOTS:
    void key_relabels_the_selected_box_as_one_step()
    {
        WindowFixture f;
        MainWindow* w = open(f, {{"cat", QRect(10, 10, 40, 40)}, {"dog", QRect(100, 50, 40, 40)}});
        f.click_image(QPointF(30, 30));
        QCOMPARE(w->parts().canvas->selected_index(), 0);
        const int before = history(w);
        f.key("3");
        QCOMPARE(f.rows(), (QStringList{"person", "dog"}));
        QCOMPARE(history(w), before + 1);
        QVERIFY(f.status_text().contains("person"));
        // The box's own class again, or a key past the list, changes nothing.
        f.key("3");
        f.key("7");
        QCOMPARE(history(w), before + 1);
        QVERIFY(f.trigger(w->actions().undo));
        QCOMPARE(f.rows(), (QStringList{"cat", "dog"}));
        QVERIFY(f.dialogs->all_answered());
        QCOMPARE(w->workspace().labels().classes(), (QStringList{"dog", "cat", "person"}));
    }

    void key_without_selection_chooses_the_class_of_new_boxes()
    {
        WindowFixture f;
        MainWindow* w = open(f);
        f.key("2");
        QCOMPARE(w->workspace().labels().chosen_class().value_or(""), QString("cat"));
        QVERIFY(f.status_text().contains("cat"));
        // No question: the box is a cat at once, one step of the history.
        const int before = history(w);
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 60)));
        QCOMPARE(history(w), before + 1);
        f.key("1");
        QVERIFY(f.draw_box(QPointF(100, 10), QPointF(150, 60)));
        QCOMPARE(f.rows(), (QStringList{"cat", "dog"}));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // The same key again lets the question back in.
        f.key("1");
        QVERIFY(!w->workspace().labels().chosen_class());
        f.dialogs->label("person");
        QVERIFY(f.draw_box(QPointF(100, 80), QPointF(150, 120)));
        QCOMPARE(f.rows(), (QStringList{"cat", "dog", "person"}));
        QVERIFY(f.dialogs->all_answered());
    }

    void key_changes_the_single_class()
    {
        WindowFixture f;
        MainWindow* w = open(f);
        QVERIFY(f.trigger(w->actions().single_class_mode));
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 60)));
        f.key("3");
        QVERIFY(f.status_text().contains("person"));
        const int before = history(w);
        QVERIFY(f.draw_box(QPointF(100, 10), QPointF(150, 60)));
        QVERIFY(f.draw_box(QPointF(100, 80), QPointF(150, 120)));
        QCOMPARE(history(w), before + 2);
        QCOMPARE(f.rows(), (QStringList{"dog", "person", "person"}));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void keep_drawing_labels_an_image_with_drags_alone()
    {
        WindowFixture f;
        MainWindow* w = open(f);
        QAction* keep = w->actions().keep_drawing_option;
        QVERIFY(!keep->isChecked());
        QVERIFY(f.trigger(keep));
        QVERIFY(w->workspace().preferences().keep_drawing());
        Canvas* canvas = w->parts().canvas;
        f.key("w");
        f.key("2");
        QVERIFY(canvas->drawing());
        // Each box is one drag: the fixture would press "Create" first if drawing had ended.
        int creates = 0;
        connect(w->actions().create, &QAction::triggered, this, [&creates] { ++creates; });
        for (int i = 0; i < 3; ++i) {
            QVERIFY(f.draw_box(QPointF(10 + 60 * i, 10), QPointF(50 + 60 * i, 60)));
            QVERIFY(canvas->drawing());
        }
        QCOMPARE(creates, 0);
        QCOMPARE(f.rows(), (QStringList{"cat", "cat", "cat"}));
        // Escape between boxes leaves drawing.
        f.key("Escape");
        QVERIFY(canvas->editing());
        QVERIFY(w->actions().create->isEnabled());
        QVERIFY(f.dialogs->all_answered());
    }

    void a_class_typed_and_taken_back_is_forgotten()
    {
        WindowFixture f;
        MainWindow* w = open(f);
        const LabelPolicy& labels = w->workspace().labels();
        const QStringList file_classes{"dog", "cat", "person"};
        f.dialogs->label("pe");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 60)));
        QCOMPARE(labels.classes(), file_classes + QStringList{"pe"});
        QVERIFY(f.trigger(w->actions().undo));
        QCOMPARE(labels.classes(), file_classes);
        QVERIFY(f.trigger(w->actions().redo));
        QCOMPARE(labels.classes(), file_classes + QStringList{"pe"});
        QVERIFY(f.trigger(w->actions().undo));
        QCOMPARE(labels.classes(), file_classes);
        // Once saved with the image, a new class stays, whatever is undone after.
        f.dialogs->label("zebra");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 60)));
        w->save_file();
        QVERIFY2(!w->dirty(), qPrintable(f.dialogs->report()));
        QVERIFY(f.trigger(w->actions().undo));
        QCOMPARE(labels.classes().join(","), (file_classes + QStringList{"zebra"}).join(","));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }
};

BW_TEST_MAIN(TestClassKeys)
#include "test_class_keys.moc"
