/*
 * Drives a MainWindow from the outside and checks that the rows of the label list, the shapes on
 * the canvas and the boxes in the document stay in step. A test starts with its own WindowFixture,
 * opens an image with optional classes and annotation, acts through menu actions, keys or mouse
 * drags, and then compares both sides and the dirty flag. Dialog answers have to be queued on
 * f.dialogs before the action that opens the dialog, because the dialog runs inside that action.
 * Functions ending in _data supply the rows that the function of the same name fetches by column
 * name.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/box_commands.h"
#include "app/main_window.h"
#include "ui/label_panel.h"
#include "document/annotation_document.h"
#include "canvas/canvas.h"
#include "ui/combo_box.h"
#include "ui/label_dialog.h"
#include "ui/utils.h"

#include <QAction>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QMouseEvent>

// The label list and the box commands.
class TestMainWindowLabels : public QObject {
    Q_OBJECT

private:
    // The text the label list draws for row `i`.
    static QString shown(const MainWindow* w, int i)
    {
        // `i` must be an existing row: item() gives null outside the range, and the result is
        // dereferenced below.
        QListWidgetItem* item = w->parts().label_panel->list()->item(i);
        // The delegate is asked rather than the item because the class number is added while
        // drawing. An item whose own text is "cat" can come out here as "1: cat".
        auto* delegate = qobject_cast<QStyledItemDelegate*>(w->parts().label_panel->list()->itemDelegate());
        return delegate->displayText(item->data(Qt::DisplayRole), QLocale());
    }

    // A window on one 200 x 150 image with the given classes (one per line).
    static MainWindow* open_with_classes(WindowFixture& f, const QByteArray& classes, const QList<TestBox>& boxes = {})
    {
        // The annotation shares the image's folder and base name, a.png and a.xml, so the window
        // finds it without being given an annotation folder.
        const QString image = f.make_image("imgs/a.png");
        if (!boxes.isEmpty())
            write_voc(f.path("imgs/a.xml"), image, boxes);
        // Null and empty differ here: a null QByteArray opens the window with no classes file,
        // while "" writes a file that has no lines. The tests that pass "" therefore start with a
        // classes file but no classes.
        const QString classes_file = classes.isNull() ? QString() : f.write_file("classes.txt", classes);
        return f.open(image, classes_file);
    }

    // Goes through the list and leaves the canvas alone, so that what a test then reads from the
    // canvas shows whether it followed the list. settle() runs before the caller looks.
    static void select_row(MainWindow* w, int row)
    {
        w->parts().label_panel->list()->setCurrentRow(row);
        WindowFixture::settle();
    }

    // The plain texts of the ticked rows, in row order and with duplicates kept. Compared with
    // visible_boxes() it shows whether the check boxes and the canvas agree.
    static QStringList checked_rows(const MainWindow* w)
    {
        QStringList out;
        for (int i = 0; i < w->parts().label_panel->list()->count(); ++i)
            if (w->parts().label_panel->list()->item(i)->checkState() == Qt::Checked)
                out.append(w->parts().label_panel->list()->item(i)->text());
        return out;
    }

    // Asks the canvas itself which shapes it shows, not the check boxes, and returns their labels
    // in the canvas's own order.
    static QStringList visible_boxes(const MainWindow* w)
    {
        QStringList out;
        for (const ShapePtr& s : w->parts().canvas->shapes())
            if (w->parts().canvas->is_shape_visible(s))
                out.append(s->label);
        return out;
    }

private Q_SLOTS:
    // The number before a label is its zero-based position in the class list. With dog, cat,
    // person the label cat is 1, and truck has no number until it joins the list as the fourth
    // entry, number 3.
    void class_index_display()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "dog\ncat\nperson\n",
                                          {{"cat", QRect(5, 5, 20, 20)}, {"truck", QRect(40, 40, 20, 20)}});
        // rows() gives the labels without numbers, so the drawn text is compared separately
        // through shown().
        QCOMPARE(f.rows(), (QStringList{"cat", "truck"}));
        QCOMPARE(shown(w, 0), QString("1: cat"));
        QCOMPARE(shown(w, 1), QString("truck"));
        // Labelling a new box "truck" adds it to the history; the old row follows.
        f.dialogs->label("truck");
        // The answer "truck" was queued above because the label dialog opens while this drag is
        // being finished.
        QVERIFY(f.draw_box(QPointF(100, 80), QPointF(150, 120)));
        QCOMPARE(w->workspace().labels().classes(), (QStringList{"dog", "cat", "person", "truck"}));
        // Row 1 was made when the file was loaded and nobody touched it since; its number has to
        // come from the current class list, not from a text stored at load time.
        QCOMPARE(shown(w, 1), QString("3: truck"));
        QCOMPARE(shown(w, 2), QString("3: truck"));
        // The item keeps its plain text.
        QCOMPARE(w->parts().label_panel->list()->item(2)->text(), QString("truck"));
    }

    // Loading and saving treat an unknown label differently: loading leaves the class list alone,
    // saving as YOLO extends it. The row is read before and after the save to catch both.
    void yolo_save_numbers_the_labels_it_adds()
    {
        // A box read from a file may carry a label the classes never had; saving as YOLO
        // gives it a class number, and the label list shows that number from then on.
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png");
        // Writing any file there makes sure the ann folder exists before the annotation is put
        // into it.
        f.write_file("ann/keep", "");
        write_voc(f.path("ann/a.xml"), image, {{"cat", QRect(5, 5, 20, 20)}});
        MainWindow* w = f.open(image, f.write_file("classes.txt", "dog\n"), f.path("ann"));
        QCOMPARE(f.rows(), QStringList{"cat"});
        // No number yet, since the class list still holds dog alone.
        QCOMPARE(shown(w, 0), QString("cat"));
        // The box came from a Pascal VOC file, so the format has to be switched before saving;
        // otherwise the save would have no need of class numbers.
        w->workspace().store().set_format("YOLO");
        w->save_file();
        QVERIFY2(f.dialogs->unexpected.isEmpty(), qPrintable(f.dialogs->report()));
        // The new class goes to the end, so dog keeps number 0 and cat becomes 1. Putting it
        // elsewhere would change the meaning of numbers already written to other YOLO files.
        QCOMPARE(w->workspace().labels().classes(), (QStringList{"dog", "cat"}));
        QCOMPARE(shown(w, 0), QString("1: cat"));
    }

    // Pairs the raw bytes of a classes file with the class list expected from them.
    void classes_file_lines_become_the_history_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("history");
        // The blank line has to keep its place: dropping it would move cat from position 2 to 1
        // and so change its class number.
        QTest::newRow("blank line stays") << QByteArray("dog\n\ncat\n") << QStringList{"dog", "", "cat"};
        QTest::newRow("trimmed and duplicates kept")
            << QByteArray("  dog \ncat\ndog") << QStringList{"dog", "cat", "dog"};
        // The two bytes c3 a9 are the UTF-8 form of one character, é. Reading them as Latin-1
        // would give two characters and fail the comparison.
        QTest::newRow("utf-8") << QByteArray("chien\nchat \xc3\xa9\n") << QStringList{"chien", "chat é"};
        // An empty file and a missing one are separate rows because open_with_classes() tells them
        // apart; both must end in an empty class list.
        QTest::newRow("empty file") << QByteArray("") << QStringList();
        QTest::newRow("no file") << QByteArray() << QStringList();
    }

    void classes_file_lines_become_the_history()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, history);
        WindowFixture f;
        MainWindow* w = open_with_classes(f, content);
        QCOMPARE(w->workspace().labels().classes(), history);
        // Without classes there is no default label to dereference, so its absence is checked
        // instead. Otherwise the default is the first line of the file.
        if (history.isEmpty())
            QVERIFY(!w->workspace().labels().default_label());
        else
            QCOMPARE(*w->workspace().labels().default_label(), history.first());
    }

    // Follows one label from the dialog to the places that take it up: the shape, its colours, the
    // row, the class list and the preset of the next dialog.
    void new_box_is_labelled_by_the_dialog()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "dog\ncat\n");
        QVERIFY(w->actions().create->isEnabled());
        // The dialog offers the history, with the previous label preset.
        QStringList offered;
        QString preset;
        // The handler stands in for the user: it receives the dialog that the window opened and
        // returns the result code the window acts on. It captures locals by reference, so it has
        // to run before this function ends, which the drag below brings about.
        f.dialogs->on_run([&](QDialog& d) {
            auto* dialog = qobject_cast<LabelDialog*>(&d);
            for (int i = 0; dialog && dialog->list_widget && i < dialog->list_widget->count(); ++i)
                offered.append(dialog->list_widget->item(i)->text());
            // The spaces are there to be trimmed; the box is later expected to carry "zebra"
            // without them.
            dialog->edit->setText("  zebra ");
            // validate() is what accepts the text, and result() then reports what it decided, so
            // the handler doesn't claim an acceptance of its own.
            dialog->validate();
            return dialog->result();
        });
        const ShapePtr box = f.draw_box(QPointF(10, 20), QPointF(60, 80));
        QVERIFY(box);
        // The offer was recorded before zebra was accepted, so the new label is not in it yet.
        QCOMPARE(offered, (QStringList{"dog", "cat"}));
        QCOMPARE(box->label, QString("zebra"));
        // Both colours are computed from the label text, so boxes with equal labels get equal
        // colours without a stored table in the test.
        QCOMPARE(*box->line_color, generate_color_by_text("zebra"));
        QCOMPARE(*box->fill_color, generate_color_by_text("zebra"));
        // The box is written as label, top left corner and size. The drag from 10,20 to 60,80
        // gives a width of 60 - 10 = 50 and a height of 80 - 20 = 60.
        QCOMPARE(f.boxes(), QStringList{"zebra 10,20 50x60"});
        QCOMPARE(f.rows(), QStringList{"zebra"});
        QVERIFY(w->dirty());
        QVERIFY(w->actions().save->isEnabled());
        QVERIFY(w->actions().create->isEnabled());
        // Outside advanced mode a finished box returns the canvas to editing, and the create
        // action is available again for the next one.
        QVERIFY(w->parts().canvas->editing());
        QCOMPARE(w->workspace().labels().previous_label(), QString("zebra"));
        // The new label is offered from the next box on, and preset.
        offered.clear();
        f.dialogs->on_run([&](QDialog& d) {
            auto* dialog = qobject_cast<LabelDialog*>(&d);
            for (int i = 0; dialog && dialog->list_widget && i < dialog->list_widget->count(); ++i)
                offered.append(dialog->list_widget->item(i)->text());
            // The preset is read before anything is typed, and then accepted as it stands. That is
            // why the second box ends up as zebra too.
            preset = dialog->edit->text();
            dialog->validate();
            return dialog->result();
        });
        QVERIFY(f.draw_box(QPointF(100, 20), QPointF(150, 80)));
        QCOMPARE(offered, (QStringList{"dog", "cat", "zebra"}));
        QCOMPARE(preset, QString("zebra"));
        QCOMPARE(f.rows(), (QStringList{"zebra", "zebra"}));
        QVERIFY(f.dialogs->all_answered());
    }

    // Types "Ca" in the wrong case and presses Return. The class cat must be taken from the list,
    // and the two typed letters must not become a class of their own.
    void enter_accepts_the_class_a_few_letters_find()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "dog\ncat\nperson\n");
        int result = -1;
        QRect dialog_rect;
        f.dialogs->on_run([&](QDialog& d) {
            auto* dialog = qobject_cast<LabelDialog*>(&d);
            // Starts from Rejected, so an Accepted read later can have come from the Return key
            // alone.
            dialog->setResult(QDialog::Rejected);
            // The dialog is really shown, since keyboard focus and its place on the screen are
            // both under test.
            dialog->show();
            // Taken while the dialog is open and with its window frame included, for the
            // comparison with the box further down.
            dialog_rect = dialog->frameGeometry();
            dialog->edit->setFocus();
            QTest::keyClicks(dialog->edit, "Ca");
            QTest::keyClick(dialog->edit, Qt::Key_Return);
            result = dialog->result();
            dialog->hide();
            return result;
        });
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(60, 60)));
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(f.rows(), QStringList{"cat"});
        // The class list is unchanged: neither "Ca" nor a second cat was added.
        QCOMPARE(w->workspace().labels().classes(), (QStringList{"dog", "cat", "person"}));
        // The question opened beside the box, not over it.
        Canvas* canvas = w->parts().canvas;
        // The dialog's rectangle is in screen coordinates, so the box corners are taken from image
        // to widget to screen coordinates before the two are compared.
        const QRect box_on_screen(canvas->mapToGlobal(f.to_widget(QPointF(10, 10)).toPoint()),
                                  canvas->mapToGlobal(f.to_widget(QPointF(60, 60)).toPoint()));
        QVERIFY2(!dialog_rect.intersects(box_on_screen), qPrintable(QString("dialog %1,%2 %3x%4, box %5,%6 %7x%8")
                                                                        .arg(dialog_rect.x())
                                                                        .arg(dialog_rect.y())
                                                                        .arg(dialog_rect.width())
                                                                        .arg(dialog_rect.height())
                                                                        .arg(box_on_screen.x())
                                                                        .arg(box_on_screen.y())
                                                                        .arg(box_on_screen.width())
                                                                        .arg(box_on_screen.height())));
        QVERIFY(w->dirty());
    }

    // Three ways to end a drag without a box: a cancelled dialog, a drag without height, and
    // Escape. After each one the canvas must be back in editing with the create action enabled.
    void cancelled_dialog_and_empty_drags_leave_no_box()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "dog\n");
        // One cancel is queued for the first drag. The later drags have no answer waiting, because
        // they must not open a dialog at all.
        f.dialogs->cancel_label();
        // draw_box() gives a null shape when no box came out of the drag.
        QVERIFY(!f.draw_box(QPointF(10, 10), QPointF(50, 50)));
        QCOMPARE(w->parts().canvas->shapes().size(), 0);
        QCOMPARE(f.rows(), QStringList());
        QVERIFY(!w->dirty());
        QVERIFY(w->parts().canvas->editing());
        QVERIFY(w->actions().create->isEnabled());
        // A zero-height drag gives no box and no question.
        QVERIFY(!f.draw_box(QPointF(10, 10), QPointF(50, 10)));
        // Both ends of the drag lie at y = 10, so the height is 0 and the shape is dropped before
        // the label question.
        QCOMPARE(w->parts().canvas->shapes().size(), 0);
        QVERIFY(w->parts().canvas->editing());
        QVERIFY(w->actions().create->isEnabled());
        // Escape during a drag gives the box up.
        QVERIFY(f.trigger(w->actions().create));
        // A disabled create action is the sign that the canvas is now drawing.
        QVERIFY(!w->actions().create->isEnabled());
        QTest::mousePress(w->parts().canvas, Qt::LeftButton, Qt::NoModifier, f.to_widget(QPointF(20, 20)).toPoint());
        // The key is sent while the left button is still down, so the box is given up half drawn.
        QTest::keyClick(w->parts().canvas, Qt::Key_Escape);
        QVERIFY(w->parts().canvas->editing());
        QVERIFY(w->actions().create->isEnabled());
        QCOMPARE(w->parts().canvas->shapes().size(), 0);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // In this mode a new box takes the last label given, and the dialog opens just when there is
    // none yet.
    void single_class_mode()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "dog\n");
        w->actions().single_class_mode->setChecked(true);
        // No earlier answer: the first box asks; a cancelled dialog means the next asks too.
        f.dialogs->cancel_label();
        QVERIFY(!f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        // A cancelled dialog gives no label to remember, so the last label must still be unset.
        QVERIFY(!w->workspace().labels().last_label());
        f.dialogs->label("cat");
        // One answer, "cat", is queued for three boxes. This drag uses it up; the two below have
        // to take the label from the first.
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        // From now on no dialog.
        QVERIFY(f.draw_box(QPointF(50, 50), QPointF(90, 90)));
        QVERIFY(f.draw_box(QPointF(100, 50), QPointF(140, 90)));
        QCOMPARE(f.rows(), (QStringList{"cat", "cat", "cat"}));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // The key toggles the mode (Ctrl+Shift+S belongs to Save As).
        QCOMPARE(w->actions().single_class_mode->shortcut(), QKeySequence("Ctrl+Shift+C"));
    }

    // The column `asks` tells whether the label dialog is expected although the default label is
    // switched on.
    void default_label_data()
    {
        QTest::addColumn<QByteArray>("classes");
        QTest::addColumn<bool>("asks");
        QTest::newRow("default dog") << QByteArray("dog\ncat\n") << false;
        // The first line is blank, so a default exists but is the empty text. It cannot name a
        // box, and the dialog has to open as if there were no default.
        QTest::newRow("empty default asks") << QByteArray("\ncat\n") << true;
        QTest::newRow("no classes asks") << QByteArray() << true;
    }

    // With the default label on, a box is named without a question, and the last label given in a
    // dialog is neither used nor replaced.
    void default_label()
    {
        QFETCH(QByteArray, classes);
        QFETCH(bool, asks);
        WindowFixture f;
        MainWindow* w = open_with_classes(f, classes);
        w->parts().label_panel->use_default_label()->setChecked(true);
        // A last label that differs from the default makes a mix-up visible: a box named "earlier"
        // would mean the wrong one was taken.
        w->workspace().labels().set_last_label(QString("earlier"));
        // The answer is queued just for the rows that ask, so a dialog that opens for the dog row
        // finds no answer.
        if (asks)
            f.dialogs->label("asked");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        QCOMPARE(f.rows(), QStringList{asks ? "asked" : "dog"});
        // A box named by the default doesn't count as an answer, so the remembered label stays as
        // it was set above.
        if (!asks)
            QCOMPARE(*w->workspace().labels().last_label(), QString("earlier"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // Choosing another default in the combo box.
        if (!asks) {
            // The entries follow the classes file, so index 1 is the second line, cat.
            w->parts().label_panel->default_label_combo()->cb->setCurrentIndex(1);
            QVERIFY(f.draw_box(QPointF(50, 50), QPointF(90, 90)));
            QCOMPARE(f.rows(), (QStringList{"dog", "cat"}));
        }
    }

    // The line colour and the row's background follow the new label, while the fill keeps the
    // colour of the label the box was loaded with.
    void rename_changes_line_colour_not_fill()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "dog\ncat\n", {{"dog", QRect(10, 10, 30, 30)}});
        // Keeping the shape's pointer shows that renaming changes the box in place; a replacement
        // object would leave this one labelled dog.
        const ShapePtr box = w->parts().canvas->shapes().first();
        select_row(w, 0);
        f.dialogs->label("cat");
        QVERIFY(f.trigger(w->actions().edit));
        QCOMPARE(box->label, QString("cat"));
        QCOMPARE(*box->line_color, generate_color_by_text("cat"));
        QCOMPARE(*box->fill_color, generate_color_by_text("dog"));
        QCOMPARE(w->parts().label_panel->list()->item(0)->background().color(), generate_color_by_text("cat"));
        QVERIFY(w->dirty());
        QStringList filter;
        for (int i = 0; i < w->parts().label_panel->filter()->cb->count(); ++i)
            filter.append(w->parts().label_panel->filter()->cb->itemText(i));
        // The entries come from the labels of the boxes present, after an empty entry that stands
        // for no filter. Dog is gone because its one box was renamed, though it is still in the
        // classes file.
        QCOMPARE(filter, (QStringList{"", "cat"}));
        // Cancel renames nothing; double-click opens the same dialog.
        f.dialogs->cancel_label();
        // The signal is emitted by hand, so the test depends on no pixel position of the row.
        emit w->parts().label_panel->list()->itemDoubleClicked(w->parts().label_panel->list()->item(0));
        QCOMPARE(box->label, QString("cat"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // The filter works through the check boxes: matching rows stay ticked, the others are
    // unticked, and the canvas shows the boxes of the ticked rows. None of this is an edit, so the
    // image stays clean throughout.
    void filter_and_hide_show()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(
            f, "", {{"dog", QRect(5, 5, 20, 20)}, {"cat", QRect(40, 40, 20, 20)}, {"dog", QRect(80, 80, 20, 20)}});
        QComboBox* filter = w->parts().label_panel->filter()->cb;
        // Cat is the middle one of three boxes, so a filter that kept the first or last row by
        // mistake would be noticed.
        filter->setCurrentIndex(filter->findText("cat"));
        QCOMPARE(checked_rows(w), QStringList{"cat"});
        QCOMPARE(visible_boxes(w), QStringList{"cat"});
        // Entry 0 is the empty text, which brings back the rows the filter had unticked.
        filter->setCurrentIndex(0);
        QCOMPARE(checked_rows(w), (QStringList{"dog", "cat", "dog"}));
        QCOMPARE(visible_boxes(w), (QStringList{"dog", "cat", "dog"}));
        QVERIFY(!w->dirty());

        f.key("Ctrl+H");
        QCOMPARE(checked_rows(w), QStringList());
        QCOMPARE(visible_boxes(w), QStringList());
        f.key("Ctrl+A");
        QCOMPARE(visible_boxes(w), (QStringList{"dog", "cat", "dog"}));
        // A row's check box hides its box alone.
        w->parts().label_panel->list()->item(1)->setCheckState(Qt::Unchecked);
        // Row 1 is the cat. Both dogs remain, so visibility goes by the row and not by its
        // position among equal labels.
        QCOMPARE(visible_boxes(w), (QStringList{"dog", "dog"}));
        QVERIFY(!w->dirty());
    }

    // The list and the canvas each hold a selection, and a change on either side must reach the
    // other. The test goes from canvas to list, then from list to canvas, then clears both from
    // the canvas.
    void selection_in_step()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "", {{"a", QRect(10, 10, 30, 30)}, {"b", QRect(100, 60, 40, 40)}});
        // Clicking a box selects its row.
        f.click_image(QPointF(20, 20));
        // The point 20,20 lies in box a, which covers 10,10 to 40,40.
        QCOMPARE(w->parts().canvas->selected_shape(), w->parts().canvas->shapes().at(0));
        QCOMPARE(w->parts().label_panel->list()->selectedItems(),
                 QList<QListWidgetItem*>{w->parts().label_panel->list()->item(0)});
        QVERIFY(w->actions().copy->isEnabled());
        // Choosing a row selects its box.
        select_row(w, 1);
        QCOMPARE(w->parts().canvas->selected_shape(), w->parts().canvas->shapes().at(1));
        // Comparing the whole list, not just its first entry, shows that row 0 is no longer
        // selected.
        QCOMPARE(w->parts().label_panel->list()->selectedItems(),
                 QList<QListWidgetItem*>{w->parts().label_panel->list()->item(1)});
        // Clicking empty space clears both.
        f.click_image(QPointF(190, 5));
        // The point 190,5 is outside both boxes, which end at 40,40 and 140,100. Commands that
        // need a chosen box must then be disabled.
        QVERIFY(!w->parts().canvas->selected_shape());
        QVERIFY(w->parts().label_panel->list()->selectedItems().isEmpty());
        QVERIFY(!w->actions().delete_->isEnabled());
        QVERIFY(!w->actions().edit->isEnabled());
    }

    // The check box writes to the selected box, or to the last box in the list when nothing is
    // selected.
    void difficult_acts_on_the_selected_or_the_last_box()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "", {{"a", QRect(10, 10, 30, 30)}, {"b", QRect(100, 60, 40, 40)}});
        const ShapePtr a = w->parts().canvas->shapes().at(0);
        const ShapePtr b = w->parts().canvas->shapes().at(1);
        select_row(w, 0);
        w->parts().label_panel->difficult()->setChecked(true);
        QVERIFY(a->difficult);
        QVERIFY(!b->difficult);
        QVERIFY(w->dirty());
        // Nothing selected: the last box.
        w->parts().label_panel->list()->clearSelection();
        // The canvas has a selection of its own, so it is cleared along with the list's; the
        // command must find no chosen box.
        w->parts().canvas->de_select_shape();
        // A check box signals just when its state changes, so it is switched off first to make
        // sure that switching it on has an effect.
        w->parts().label_panel->difficult()->setChecked(false);
        w->parts().label_panel->difficult()->setChecked(true);
        QVERIFY(b->difficult);
        // Box a was marked while selected and keeps its mark: switching the check box off went to
        // b, the last box, and not to a.
        QVERIFY(a->difficult);
    }

    // Goes from one box to two and down to none, and checks at both ends the commands that need at
    // least one box on the image.
    void delete_duplicate_and_the_shapes_present_commands()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "", {{"a", QRect(10, 10, 30, 30)}});
        QVERIFY(w->actions().saveAs->isEnabled());
        QVERIFY(w->actions().hide_all->isEnabled());
        // Nothing selected: nothing happens, and the image stays unchanged.
        w->parts().label_panel->list()->clearSelection();
        w->parts().canvas->de_select_shape();
        // Called directly, because the delete action is disabled while nothing is selected and
        // could not be triggered.
        w->parts().box_commands->delete_selected_box();
        QVERIFY(!w->dirty());
        QCOMPARE(w->parts().canvas->shapes().size(), 1);
        w->parts().box_commands->duplicate_selected_box();
        QCOMPARE(w->parts().canvas->shapes().size(), 1);

        select_row(w, 0);
        f.key("Ctrl+D");
        QCOMPARE(f.rows(), (QStringList{"a", "a"}));
        QCOMPARE(w->parts().canvas->shapes().size(), 2);
        // The copy is added behind the original and takes over the selection on the canvas and in
        // the list.
        QCOMPARE(w->parts().canvas->selected_shape(), w->parts().canvas->shapes().at(1));
        QCOMPARE(w->parts().label_panel->list()->selectedItems(),
                 QList<QListWidgetItem*>{w->parts().label_panel->list()->item(1)});
        // The copy must not lie exactly over the original, where it would hide it from the user.
        QVERIFY(w->parts().canvas->shapes().at(1)->points != w->parts().canvas->shapes().at(0)->points);

        // The selected copy is what goes, so the original is left.
        f.key("Delete");
        QCOMPARE(f.rows(), QStringList{"a"});
        QVERIFY(w->dirty());
        QVERIFY(w->actions().saveAs->isEnabled());
        select_row(w, 0);
        f.key("Delete");
        QCOMPARE(f.rows(), QStringList());
        QCOMPARE(w->parts().canvas->shapes().size(), 0);
        // With the last box gone there is nothing to save, hide or show, so these three actions
        // are disabled.
        QVERIFY(!w->actions().saveAs->isEnabled());
        QVERIFY(!w->actions().hide_all->isEnabled());
        QVERIFY(!w->actions().show_all->isEnabled());
    }

    // The choices are the menu texts with their & signs, since the test looks the entry up by its
    // full text. The empty text stands for closing the menu without a choice.
    void copy_and_move_by_right_drag_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::newRow("copy here") << "&Copy here";
        QTest::newRow("move here") << "&Move here";
        QTest::newRow("dismissed") << "";
    }

    // Dragging with the right button moves a copy of the box, and the menu at the end decides what
    // becomes of it: a second box, a new place for the first, or nothing.
    void copy_and_move_by_right_drag()
    {
        QFETCH(QString, choice);
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "", {{"a", QRect(10, 10, 30, 30)}});
        // Replaces the step that shows the menu, which would otherwise wait for a user. `choice`
        // is captured by value because the canvas stores the function and calls it later, on the
        // release.
        w->parts().canvas->exec_menu = [choice](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* action : menu->actions()) {
                if (!choice.isEmpty() && action->text() == choice) {
                    action->trigger();
                    return action;
                }
            }
            // Null is also what QMenu::exec gives when a menu is closed without a choice.
            return nullptr;
        };
        Canvas* c = w->parts().canvas;
        const QPointF from = f.to_widget(QPointF(20, 20));
        const QPointF to = f.to_widget(QPointF(120, 70));
        QTest::mousePress(c, Qt::RightButton, Qt::NoModifier, from.toPoint());
        // Five moves in quarter steps: i = 0 is the point of the press and i = 4 the point of the
        // release, so the canvas sees a gradual drag and not a single jump.
        for (int i = 0; i <= 4; ++i) {
            const QPointF p = from + (to - from) * i / 4.0;
            // A move event names no button of its own, but it carries the right button as held
            // down; that is what makes it part of a drag.
            QMouseEvent move(QEvent::MouseMove, p, c->mapToGlobal(p.toPoint()), Qt::NoButton, Qt::RightButton,
                             Qt::NoModifier);
            QApplication::sendEvent(c, &move);
        }
        QTest::mouseRelease(c, Qt::RightButton, Qt::NoModifier, to.toPoint());
        WindowFixture::settle();
        if (choice == "&Copy here") {
            QCOMPARE(f.rows(), (QStringList{"a", "a"}));
            QCOMPARE(c->shapes().size(), 2);
            // Copying leaves the original first and in place, and the new box comes last at
            // another position.
            QCOMPARE(f.boxes().first(), QString("a 10,10 30x30"));
            QVERIFY(f.boxes().last() != f.boxes().first());
            QVERIFY(w->dirty());
        } else if (choice == "&Move here") {
            QCOMPARE(f.rows(), QStringList{"a"});
            QCOMPARE(c->shapes().size(), 1);
            QVERIFY(f.boxes().first() != QString("a 10,10 30x30"));
            QVERIFY(w->dirty());
        } else {
            // A dismissed menu must discard the dragged copy and leave the box and the dirty flag
            // as they were.
            QCOMPARE(f.boxes(), QStringList{"a 10,10 30x30"});
            QVERIFY(!w->dirty());
        }
        // Holds for the three choices alike: 2 boxes after a copy, 1 after a move or a dismissal,
        // in the document as on the canvas.
        QCOMPARE(w->workspace().document().count(), c->shapes().size());
        // Without a dragged copy the two commands change nothing.
        w->set_clean();
        // The window was set clean first, so a dirty flag after these calls could come from
        // nothing but them.
        w->parts().box_commands->copy_dragged_box();
        w->parts().box_commands->move_dragged_box();
        QCOMPARE(w->workspace().document().count(), c->shapes().size());
        QCOMPARE(w->parts().label_panel->list()->count(), c->shapes().size());
        QVERIFY(!w->dirty());
    }

    // The two shape colours belong to the selected box and are changed one at a time; the line
    // colour of the window is a preference that the canvas takes over for drawing.
    void colour_commands()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "", {{"a", QRect(10, 10, 30, 30)}});
        const ShapePtr box = w->parts().canvas->shapes().first();
        select_row(w, 0);
        f.dialogs->colour(QColor(1, 2, 3));
        QVERIFY(f.trigger(w->actions().shapeLineColor));
        QCOMPARE(*box->line_color, QColor(1, 2, 3));
        f.dialogs->colour(QColor(4, 5, 6));
        QVERIFY(f.trigger(w->actions().shapeFillColor));
        QCOMPARE(*box->fill_color, QColor(4, 5, 6));
        QVERIFY(w->dirty());
        // Clears the mark left by the two changes above, so that the check after the cancelled
        // dialog has something to show.
        w->set_clean();
        // A cancelled dialog changes nothing.
        f.dialogs->on_run([](QDialog&) { return int(QDialog::Rejected); });
        QVERIFY(f.trigger(w->actions().shapeLineColor));
        QCOMPARE(*box->line_color, QColor(1, 2, 3));
        QVERIFY(!w->dirty());
        // The window's line colour.
        f.dialogs->colour(QColor(7, 8, 9));
        QVERIFY(f.trigger(w->actions().lineColor));
        QCOMPARE(w->workspace().preferences().line_color(), QColor(7, 8, 9));
        QCOMPARE(w->parts().canvas->drawing_line_color(), QColor(7, 8, 9));
        QVERIFY(w->dirty());
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // class_line_color belongs to the Shape class and outlives this window, so it is put back
        // for the tests that run after this one.
        Shape::class_line_color = DEFAULT_LINE_COLOR;
    }

    void display_labels_option_paints_the_labels()
    {
        // The option, or its preference set from elsewhere, decides whether the canvas
        // writes each box's label beside it.
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "", {{"zebra", QRect(40, 40, 60, 40)}});
        // Renders the canvas into an image. Comparing pixels shows that the label is really
        // painted, which a flag on the shape could not.
        const auto frame = [w] { return w->parts().canvas->grab().toImage(); };
        const QImage plain = frame();
        QVERIFY(f.trigger(w->actions().display_label_option));
        QVERIFY(w->workspace().preferences().paint_labels());
        QVERIFY(frame() != plain);
        // Changes the preference and not the action, so the menu entry has to follow by itself.
        w->workspace().preferences().set_paint_labels(false);
        QVERIFY(!w->actions().display_label_option->isChecked());
        // Without the label the picture must match the first one pixel for pixel.
        QCOMPARE(frame(), plain);
    }

    // The command takes the boxes of the image before this one in the folder, read from that
    // image's annotation file, and saves the result at once. It does nothing where there is no
    // such image.
    void copy_previous_bounding_boxes()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        write_voc(f.path("imgs/img0001.xml"), images[0], {{"prev", QRect(10, 10, 30, 30)}});
        MainWindow* w = f.open_folder(f.path("imgs"));
        // With auto-saving off, a file that appears for the second image was written by the
        // command itself.
        w->actions().auto_saving->setChecked(false);
        // On the first image: nothing.
        QVERIFY(f.trigger(w->actions().copy_prev_bounding));
        QCOMPARE(f.rows(), QStringList{"prev"});
        QVERIFY(!w->dirty());
        f.key("d");
        QCOMPARE(f.rows(), QStringList());
        f.key("Ctrl+V");
        QCOMPARE(f.rows(), QStringList{"prev"});
        // Read from the disk and not from the window, to show that the copy was saved.
        QCOMPARE(read_voc(f.path("imgs/img0002.xml")), QStringList{"prev 10,10 30x30"});
        QVERIFY(!w->dirty());
        // One step back: the copied boxes go, and the image differs from its saved file.
        QCOMPARE(w->actions().undo->text(), QString("Undo Copy Previous Boxes"));
        f.key("Ctrl+Z");
        // The file still holds the box while the window does not, so undoing makes the image
        // dirty. Redoing brings the two together again and clears the mark.
        QCOMPARE(f.rows(), QStringList());
        QVERIFY(w->dirty());
        f.key("Ctrl+Shift+Z");
        QCOMPARE(f.rows(), QStringList{"prev"});
        QVERIFY(!w->dirty());
        // The third image's predecessor now has a file too.
        f.key("d");
        f.key("Ctrl+V");
        // The box comes from img0002.xml, which the first copy wrote; in this way boxes can be
        // handed on from image to image.
        QCOMPARE(f.rows(), QStringList{"prev"});
        // An image opened outside a folder: nothing.
        const QString lone = f.make_image("else/x.png");
        w->load_file(lone);
        QVERIFY(f.trigger(w->actions().copy_prev_bounding));
        // The action is enabled here too, but a single image has no predecessor, so neither a row
        // nor an annotation file may appear.
        QCOMPARE(f.rows(), QStringList());
        QVERIFY(!QFileInfo::exists(f.path("else/x.xml")));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // A previous annotation that cannot be read gives nothing to copy: the image's own
    // boxes stay, and so does its file.
    void copy_previous_from_an_unreadable_file_keeps_the_boxes_data()
    {
        // The suffix selects the format for both images: the broken file of the first and the good
        // file of the second.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("broken");
        QTest::newRow("voc") << ".xml" << QByteArray("not xml");
        // The third value is no number, so the line fails while being parsed.
        QTest::newRow("yolo") << ".txt" << QByteArray("0 0.5 zz\n");
        QTest::newRow("createml") << ".json" << QByteArray("[{");
    }
    void copy_previous_from_an_unreadable_file_keeps_the_boxes()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, broken);
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        f.write_file("imgs/img0001" + suffix, broken);
        const QString own = f.path("imgs/img0002" + suffix);
        const QList<TestBox> mine{{"mine", QRect(10, 10, 30, 30)}};
        // A YOLO file holds class numbers and no names, so its writer is also given the class
        // list.
        if (suffix == ".xml")
            write_voc(own, images[1], mine);
        else if (suffix == ".txt")
            write_yolo(own, images[1], mine, {"mine"});
        else
            write_createml(own, images[1], mine);
        MainWindow* w = f.open_folder(f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        // Opens the second image directly; its predecessor in the folder is then the image with
        // the broken file.
        w->load_file(images[1]);
        QCOMPARE(f.rows(), QStringList{"mine"});
        f.key("Ctrl+V");
        QCOMPARE(f.rows(), QStringList{"mine"});
        // YOLO stores positions relative to the image size, so reading them back in pixels needs
        // the image as well.
        const QStringList saved = suffix == ".xml"   ? read_voc(own)
                                  : suffix == ".txt" ? read_yolo(own, images[1])
                                                     : read_createml(own, images[1]);
        // The file must still hold the image's own box. An empty result would mean that the failed
        // read was treated as "no boxes" and saved.
        QCOMPARE(saved, QStringList{"mine 10,10 30x30"});
    }

    // Advanced mode differs from the normal one in what follows a finished box: the canvas stays
    // in drawing until the user switches back.
    void advanced_mode_keeps_drawing()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "dog\n");
        QVERIFY(f.trigger(w->actions().advancedMode));
        QVERIFY(w->parts().commands->advanced());
        // Of the two mode actions, the enabled one is the mode that can be switched to, so the
        // pair changes places whenever the mode changes.
        QVERIFY(w->actions().createMode->isEnabled());
        QVERIFY(!w->actions().editMode->isEnabled());
        f.key("w");
        QVERIFY(w->parts().canvas->drawing());
        QVERIFY(!w->actions().createMode->isEnabled());
        QVERIFY(w->actions().editMode->isEnabled());
        // Two answers for the two boxes drawn below, since this mode still asks for a label each
        // time.
        f.dialogs->label("dog");
        f.dialogs->label("dog");
        QVERIFY(f.draw_box(QPointF(10, 10), QPointF(40, 40)));
        QVERIFY(w->parts().canvas->drawing());
        QVERIFY(f.draw_box(QPointF(50, 50), QPointF(90, 90)));
        QVERIFY(w->actions().editMode->isEnabled());
        f.key("Ctrl+J");
        QVERIFY(w->parts().canvas->editing());
        // Back in editing, the selected row's box is selected.
        select_row(w, 0);
        QCOMPARE(w->parts().canvas->selected_shape(), w->parts().canvas->shapes().at(0));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Checks the flag on the shapes, where the test above checks the picture: switching the option
    // on must reach boxes already there and also boxes drawn later.
    void display_labels_option()
    {
        WindowFixture f;
        MainWindow* w = open_with_classes(f, "", {{"a", QRect(10, 10, 30, 30)}});
        QVERIFY(!w->parts().canvas->shapes().first()->paint_label);
        f.key("Ctrl+Shift+P");
        QVERIFY(w->actions().display_label_option->isChecked());
        QVERIFY(w->parts().canvas->shapes().first()->paint_label);
        f.dialogs->label("b");
        QVERIFY(f.draw_box(QPointF(50, 50), QPointF(90, 90)));
        QVERIFY(w->parts().canvas->shapes().last()->paint_label);
        // Set from elsewhere, the option moves the menu entry and the canvas alike.
        w->workspace().preferences().set_paint_labels(false);
        QVERIFY(!w->actions().display_label_option->isChecked());
        QVERIFY(!w->parts().canvas->shapes().first()->paint_label);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc file has to be
// included below it; without that its meta-object code would be missing when linking.
BW_TEST_MAIN(TestMainWindowLabels)
#include "test_main_window_labels.moc"
