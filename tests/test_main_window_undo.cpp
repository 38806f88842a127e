/*
 * Drives a real main window through a fixture that supplies image files, scripted dialog answers
 * and simulated input, then checks that the undo history restores both what is shown and what is
 * saved. The helpers take two kinds of reading: a snapshot of the views that can be compared
 * before and after an edit, and a cross-check of label list and canvas against the document. The
 * tests make edits, step the history back and forward, and repeat these readings at each stop.
 * Dialog answers have to be queued before the action that asks for them, and the tests that queue
 * them end by checking that all were used. Every test builds its own fixture, so no window or
 * history passes from one to the next.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/box_commands.h"
#include "app/main_window.h"
#include "ui/label_panel.h"
#include "canvas/canvas.h"
#include "document/annotation_document.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QRandomGenerator>
#include <QUndoStack>

// Undo and redo in the window: every kind of edit taken back and forth through the views,
// random edit sequences that must come back to the very bytes of the file, and the
// history's life with saving and changing images.
namespace {

// Gives the raw bytes so that two saves can be compared exactly. A file that cannot be opened
// gives an empty array, the same result as an empty file.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Everything a user sees of the boxes: label-list rows (text, check state, order), boxes
// on the canvas, and the selection.
struct Seen {
    QStringList rows;
    QStringList boxes;
    // One digit per canvas shape in canvas order: three boxes with only the second difficult give
    // "010".
    QString difficult;
    bool verified = false;
    bool operator==(const Seen& o) const
    {
        return rows == o.rows && boxes == o.boxes && difficult == o.difficult && verified == o.verified;
    }
};

// Text for failure messages, so that a failed comparison shows both states and not just "false".
QString describe(const Seen& seen)
{
    return QStringLiteral("rows [%1] boxes [%2] difficult %3 verified %4")
        .arg(seen.rows.join(QStringLiteral(", ")), seen.boxes.join(QStringLiteral(", ")), seen.difficult)
        .arg(seen.verified);
}

// Rows come from the label list, while the difficult digits and the verified flag come from the
// canvas, so an undo that refreshes just one of the two views shows up as a difference.
Seen seen_in(const WindowFixture& f)
{
    MainWindow* w = f.window.get();
    Seen seen;
    for (int i = 0; i < w->parts().label_panel->list()->count(); ++i) {
        const QListWidgetItem* row = w->parts().label_panel->list()->item(i);
        // The check state is folded into the text: an unchecked "cat" row becomes "cat (hidden)",
        // so comparing the strings also compares visibility.
        seen.rows.append(row->text() + (row->checkState() == Qt::Checked ? QString() : QStringLiteral(" (hidden)")));
    }
    seen.boxes = f.boxes();
    for (const ShapePtr& shape : w->parts().canvas->shapes())
        seen.difficult += shape->difficult ? QLatin1Char('1') : QLatin1Char('0');
    seen.verified = w->parts().canvas->verified();
    return seen;
}

// The views agree with the document and with each other, and the selection is valid.
QString views_disagree(const MainWindow* w)
{
    const AnnotationDocument& doc = w->workspace().document();
    // The counts have to be compared first: the loop below uses the document's index on the list
    // and the canvas, and would reach past their ends if either were shorter.
    if (w->parts().label_panel->list()->count() != doc.count() || w->parts().canvas->shapes().size() != doc.count())
        return QStringLiteral("counts: list %1, canvas %2, document %3")
            .arg(w->parts().label_panel->list()->count())
            .arg(w->parts().canvas->shapes().size())
            .arg(doc.count());
    for (int i = 0; i < doc.count(); ++i) {
        const ShapePtr& shape = w->parts().canvas->shapes().at(i);
        if (shape->label != doc.box(i).label || w->parts().label_panel->list()->item(i)->text() != doc.box(i).label)
            return QStringLiteral("label of box %1").arg(i);
        if (shape->points != doc.box(i).points || shape->difficult != doc.box(i).difficult)
            return QStringLiteral("points or difficult of box %1").arg(i);
        // A checked row has to mean a visible shape and an unchecked row a hidden one; a mismatch
        // either way is reported.
        if ((w->parts().label_panel->list()->item(i)->checkState() == Qt::Checked) !=
            w->parts().canvas->is_shape_visible(shape))
            return QStringLiteral("visibility of box %1").arg(i);
    }
    // A selected shape with a negative index is one still held by the canvas after it has left the
    // shown shapes, as could happen when undo removes or replaces the selected box.
    if (w->parts().canvas->selected_shape() && w->parts().canvas->selected_index() < 0)
        return QStringLiteral("the canvas selects a box it does not show");
    // The list is compared only when the canvas has a selection: then exactly one row must be
    // selected, and at the same index. With nothing selected on the canvas, the selected rows are
    // not looked at.
    const QList<QListWidgetItem*> rows = w->parts().label_panel->list()->selectedItems();
    if (w->parts().canvas->selected_shape() &&
        (rows.size() != 1 || w->parts().label_panel->list()->row(rows.first()) != w->parts().canvas->selected_index()))
        return QStringLiteral("the list selects another box than the canvas: %1 rows, first %2, canvas %3")
            .arg(rows.size())
            .arg(rows.isEmpty() ? -1 : w->parts().label_panel->list()->row(rows.first()))
            .arg(w->parts().canvas->selected_index());
    if (w->parts().canvas->verified() != doc.verified())
        return QStringLiteral("verified");
    return QString();
}

// A right-drag of the selected box by `by` image pixels, as the user makes it; the menu
// at release is answered without running a choice, so the dragged copy waits for the
// caller's copy_dragged_box() or move_dragged_box().
void right_drag_selected(WindowFixture& f, const QPointF& by)
{
    Canvas* c = f.window->parts().canvas;
    const QPointF from = f.to_widget(c->selected_shape()->bounding_rect().center());
    // Image pixels become widget pixels by the canvas scale: at scale 2, a drag by (30, 40) moves
    // the pointer by (60, 80).
    const QPointF to = from + by * c->scale();
    // Replaces the call that would show the menu and wait for a user, and hands back the menu's
    // first action, or null if the menu is empty. It must be set before the release and is cleared
    // afterwards so that later menus are not answered this way.
    c->exec_menu = [](QMenu* menu, const QPoint&) { return menu->actions().value(0); };
    f.send_mouse(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
    // The pointer travels in four equal parts, at 1/4, 2/4, 3/4 and 4/4 of the way, with the right
    // button held, so the canvas sees a drag and not a jump from press to release.
    for (int i = 1; i <= 4; ++i)
        f.send_mouse(QEvent::MouseMove, from + (to - from) * i / 4.0, Qt::NoButton, Qt::RightButton);
    f.send_mouse(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
    c->exec_menu = nullptr;
}

// Corner order is top left, top right, bottom right, bottom left, with y growing downwards. The
// comparison of points depends on order, so edits made with this helper keep to one order.
QVector<QPointF> corners(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name ending
// in _data, which supplies its rows. The static helpers above the slots are not run as tests.
class TestMainWindowUndo : public QObject {
    Q_OBJECT

    // A 200 x 150 image with three boxes in a Pascal VOC file beside it; saving goes
    // there too.
    static MainWindow* open_three(WindowFixture& f)
    {
        const QString image = f.make_image("imgs/a.png");
        write_voc(
            f.path("imgs/a.xml"), image,
            {{"cat", QRect(10, 10, 40, 30)}, {"dog", QRect(60, 20, 50, 40), true}, {"cat", QRect(120, 70, 30, 30)}});
        return f.open(image, QString(), f.path("imgs"));
    }

    // Selects through the label list, as a click on a row would, so the canvas selection has to
    // follow by the window's own connections.
    static void select(MainWindow* w, int index)
    {
        w->parts().label_panel->list()->setCurrentRow(index);
        WindowFixture::settle();
    }

private slots:
    // Each kind of edit: done, undone (what the user saw before comes back, with valid
    // selections), redone (the result comes back).
    void each_kind_of_edit_goes_back_and_forth_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("undo_text");
        // Each name is both the row's title and the key for the chain of branches in the test. A
        // name added here needs a branch there; without one nothing is edited and the test fails
        // because nothing changed.
        for (const char* kind :
             {"create", "delete", "move", "resize", "nudge", "relabel", "difficult", "duplicate", "copy by right-drag",
              "move by right-drag", "merge", "fix duplicates", "line colour", "verify"}) {
            QTest::newRow(kind) << QString::fromLatin1(kind);
        }
    }
    void each_kind_of_edit_goes_back_and_forth()
    {
        QFETCH(QString, kind);
        WindowFixture f;
        MainWindow* w = open_three(f);
        w->actions().auto_saving->setChecked(false);
        // A hidden row must stay hidden through edits of other boxes.
        w->parts().label_panel->list()->item(2)->setCheckState(Qt::Unchecked);
        WindowFixture::settle();
        // Hiding a row is not an edit, so it must leave the history empty. The snapshot is taken
        // after it, which makes the hidden third row part of what undo has to restore.
        QVERIFY(!w->actions().undo->isEnabled());
        Seen before = seen_in(f);

        Canvas* c = w->parts().canvas;
        if (kind == "create") {
            f.dialogs->label("bird");
            QVERIFY(f.draw_box(QRectF(20, 80, 30, 30)));
        } else if (kind == "delete") {
            select(w, 1);
            f.key("Delete");
        } else if (kind == "move") {
            // Emits the signal the canvas sends at the end of a drag, without mouse events. The
            // first box goes from (10, 10)-(50, 40) to (15, 12)-(55, 42): shifted by (5, 2), still
            // 40 x 30.
            emit c->box_moved(0, corners(15, 12, 55, 42));
        } else if (kind == "resize") {
            // The top left corner stays at (60, 20) while the size grows from 50 x 40 to 70 x 70.
            emit c->box_resized(1, corners(60, 20, 130, 90));
        } else if (kind == "nudge") {
            // Three key presses, yet the test undoes only once and expects the starting state, so
            // the presses must have been joined into one step.
            select(w, 0);
            c->setFocus();
            f.key("Right");
            f.key("Right");
            f.key("Down");
        } else if (kind == "relabel") {
            select(w, 0);
            f.dialogs->label("lion");
            QVERIFY(f.trigger(w->actions().edit));
        } else if (kind == "difficult") {
            select(w, 0);
            w->parts().label_panel->difficult()->setChecked(true);
        } else if (kind == "duplicate") {
            select(w, 1);
            f.key("Ctrl+D");
        } else if (kind == "copy by right-drag" || kind == "move by right-drag") {
            // The drag only prepares a copy of the first box, which the check below confirms; the
            // document changes when one of the two commands is called.
            select(w, 0);
            right_drag_selected(f, QPointF(30, 40));
            QVERIFY(c->selected_shape_copy());
            kind == "copy by right-drag" ? w->parts().box_commands->copy_dragged_box()
                                         : w->parts().box_commands->move_dragged_box();
        } else if (kind == "merge") {
            // The same record is passed twice in one call. However many boxes that adds, a single
            // undo has to remove them all.
            ShapeRecord record;
            record.label = QStringLiteral("server");
            record.points = corners(5, 5, 25, 25);
            w->parts().box_commands->merge_server_boxes({record, record});
        } else if (kind == "fix duplicates") {
            // Shifted by one pixel from the first box: the overlap is 39 x 29 = 1131 of a joint
            // area of 1269, about 89 percent, so it is a near duplicate without being equal.
            ShapeRecord near_copy;
            near_copy.label = QStringLiteral("cat");
            near_copy.points = corners(11, 11, 51, 41);
            w->parts().box_commands->merge_server_boxes({near_copy});
            w->set_clean();
            // The merge was only preparation. The snapshot is taken anew so that the one undo
            // below is measured against the state with the near copy in it, not against the three
            // original boxes.
            before = seen_in(f);
            QVERIFY(f.trigger(w->actions().fix_duplicates));
        } else if (kind == "line colour") {
            select(w, 0);
            f.dialogs->colour(QColor(1, 2, 3));
            QVERIFY(f.trigger(w->actions().shapeLineColor));
        } else if (kind == "verify") {
            QVERIFY(f.trigger(w->actions().verify));
        }
        WindowFixture::settle();
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        const Seen after = seen_in(f);
        // A snapshot holds no colours, so this kind cannot show a difference here; it is covered
        // by comparing the record of the first box after redo.
        if (kind != "line colour")
            QVERIFY2(!(after == before), qPrintable(describe(after)));
        QVERIFY2(views_disagree(w).isEmpty(), qPrintable(views_disagree(w)));
        QVERIFY(w->actions().undo->isEnabled());
        QVERIFY(w->actions().undo->text().startsWith("Undo "));
        // The whole record is kept, not just what the views show. Index 0 is valid after every
        // kind, since the delete case removes index 1 and leaves two boxes.
        const ShapeRecord first_after = w->workspace().document().box(0);

        QVERIFY(f.trigger(w->actions().undo));
        QVERIFY2(seen_in(f) == before, qPrintable(describe(seen_in(f)) + " / " + describe(before)));
        QVERIFY2(views_disagree(w).isEmpty(), qPrintable(views_disagree(w)));

        QVERIFY(f.trigger(w->actions().redo));
        QVERIFY2(seen_in(f) == after, qPrintable(describe(seen_in(f)) + " / " + describe(after)));
        QVERIFY2(views_disagree(w).isEmpty(), qPrintable(views_disagree(w)));
        QCOMPARE(w->workspace().document().box(0), first_after); // colours too
        // The edit was a single step, so after one redo nothing may be left to redo.
        QVERIFY(!w->actions().redo->isEnabled());
    }

    void menu_texts_name_the_command()
    {
        WindowFixture f;
        MainWindow* w = open_three(f);
        QCOMPARE(w->actions().undo->text(), QString("Undo"));
        QVERIFY(!w->actions().undo->isEnabled() && !w->actions().redo->isEnabled());
        QCOMPARE(w->actions().undo->shortcut(), QKeySequence("Ctrl+Z"));
        QCOMPARE(w->actions().redo->shortcut(), QKeySequence("Ctrl+Shift+Z"));
        // Moves the second box right by 2, from x 60 to x 62, at the same size; the texts and
        // positions below follow this one step back and forward.
        emit w->parts().canvas->box_moved(1, corners(62, 20, 112, 60));
        QCOMPARE(w->actions().undo->text(), QString("Undo Move Box 'dog'"));
        f.key("Ctrl+Z");
        QCOMPARE(w->actions().redo->text(), QString("Redo Move Box 'dog'"));
        QCOMPARE(f.boxes().at(1), QString("dog 60,20 50x40"));
        f.key("Ctrl+Shift+Z");
        QCOMPARE(f.boxes().at(1), QString("dog 62,20 50x40"));
        // Ctrl+Y stays the format switch.
        f.key("Ctrl+Y");
        QCOMPARE(w->workspace().store().format().id(), QString("YOLO"));
        QCOMPARE(f.boxes().at(1), QString("dog 62,20 50x40"));
        // Consecutive nudges of one box are one step.
        select(w, 0);
        f.key("Left");
        f.key("Left");
        f.key("Up");
        // Without joining, one undo would take back just the "Up" press and the menu would still
        // offer a nudge. Instead the box returns to 10,10 and the earlier move is next in line.
        QCOMPARE(w->actions().undo->text(), QString("Undo Nudge Box 'cat'"));
        f.key("Ctrl+Z");
        QCOMPARE(f.boxes().at(0), QString("cat 10,10 40x30"));
        QCOMPARE(w->actions().undo->text(), QString("Undo Move Box 'dog'"));
        // The History dock is there, hidden, and switched from the View menu.
        QVERIFY(w->actions().history && !w->actions().history->isChecked());
        QVERIFY(f.trigger(w->actions().history));
        QVERIFY(w->actions().history->isChecked());
    }

    // Saving marks the history clean; stepping back past a save makes the image changed
    // again, and the unsaved-changes question comes as it should.
    void save_then_undo_asks_before_leaving()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        MainWindow* w = f.open(images[0], QString(), f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QRectF(10, 10, 40, 30)));
        QVERIFY(w->dirty());
        f.key("Ctrl+S");
        QVERIFY(!w->dirty());
        QVERIFY(!w->actions().save->isEnabled());
        f.key("Ctrl+Z");
        QVERIFY(w->dirty());
        QVERIFY(w->actions().save->isEnabled());
        f.key("Ctrl+Shift+Z");
        QVERIFY(!w->dirty()); // back at the saved state
        // Steps off the saved state once more, so that there are unsaved changes to ask about.
        f.key("Ctrl+Z");
        w->workspace().dataset().set_images(images);
        // Cancel has to stop the move: may_continue() returns false and the same image stays open.
        f.dialogs->on_message(QMessageBox::Cancel);
        QVERIFY(!w->may_continue());
        QCOMPARE(f.dialogs->calls.last().title, QString("Attention"));
        QCOMPARE(w->file_path(), images[0]);
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Opening another image, reading the file again or closing starts a new history.
    void the_history_belongs_to_one_opening()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 2);
        write_voc(f.path("imgs/img0002.xml"), images[1], {{"old", QRect(5, 5, 20, 20)}});
        MainWindow* w = f.open_folder(f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        QVERIFY(!w->actions().undo->isEnabled());
        f.dialogs->label("cat");
        QVERIFY(f.draw_box(QRectF(10, 10, 40, 30)));
        QVERIFY(w->actions().undo->isEnabled());
        // Queued ahead of the key press, because going to the next image with an unsaved box
        // raises the question.
        f.dialogs->on_message(QMessageBox::No); // leave without saving
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        QVERIFY(!w->actions().undo->isEnabled());
        // A disabled undo could still leave undone commands waiting for redo; a count of 0 shows
        // that the stack holds no commands at all.
        QCOMPARE(w->workspace().document().undo_stack()->count(), 0);
        QCOMPARE(f.rows(), QStringList{"old"});
        select(w, 0);
        f.key("Delete");
        QVERIFY(w->actions().undo->isEnabled());
        // The deletion was never saved, so reading the file brings "old" back, and the image
        // counts as unchanged even though an edit was pending.
        w->show_bounding_box_from_annotation_file(w->file_path()); // read again
        QVERIFY(!w->actions().undo->isEnabled());
        QCOMPARE(f.rows(), QStringList{"old"});
        QVERIFY(!w->dirty());
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    // Random sequences of every kind of edit on boxes read from a file: undoing all of
    // them and saving writes the original bytes; redoing all of them and saving writes
    // the bytes saved at the end of the sequence.
    void random_edits_come_back_to_the_same_bytes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<quint32>("seed");
        // Three formats by four seeds make twelve rows. The seeds are fixed, so a failing row
        // repeats the same sequence of edits on every run.
        for (const char* format : {"voc", "yolo", "createml"})
            for (quint32 seed : {1u, 7u, 42u, 1234u})
                QTest::newRow(qPrintable(QStringLiteral("%1, seed %2").arg(format).arg(seed)))
                    << QString::fromLatin1(format) << seed;
    }
    void random_edits_come_back_to_the_same_bytes()
    {
        QFETCH(QString, format);
        QFETCH(quint32, seed);
        WindowFixture f;
        const QString image = f.make_image("imgs/a.png", QSize(300, 200));
        const QList<TestBox> boxes = {{"cat", QRect(10, 10, 40, 30)},
                                      {"dog", QRect(60, 20, 50, 40), true},
                                      {"cat", QRect(120, 70, 30, 30)},
                                      {"bird", QRect(200, 100, 60, 50)}};
        QString file;
        if (format == "voc") {
            file = f.path("imgs/a.xml");
            write_voc(file, image, boxes);
        } else if (format == "yolo") {
            file = f.path("imgs/a.txt");
            write_yolo(file, image, boxes, {"cat", "dog", "bird"});
        } else {
            file = f.path("imgs/a.json");
            write_createml(file, image, boxes);
        }
        // Read before the window opens the image, because the run itself saves to this file and
        // the reference must be older than all of those saves.
        const QByteArray original = file_bytes(file);
        MainWindow* w = f.open(image, format == "yolo" ? f.path("imgs/classes.txt") : QString(), f.path("imgs"));
        w->actions().auto_saving->setChecked(false);
        QCOMPARE(w->workspace().document().count(), 4);

        QRandomGenerator random(seed);
        // "fox" is in none of the starting boxes, so drawing or relabelling can bring in a label
        // the file did not have, and undo must leave no trace of it in the saved boxes.
        const QStringList labels = {"cat", "dog", "bird", "fox"};
        int steps = 0;
        for (int i = 0; i < 40; ++i) {
            AnnotationDocument& doc = w->workspace().document();
            const int count = doc.count();
            // -1 stands for "no box" once everything has been deleted; the cases that need a box
            // then do nothing in that round.
            const int any = count > 0 ? int(random.bounded(count)) : -1;
            // The four numbers are drawn in every round, used or not. Adding, removing or
            // reordering draws changes the rest of the sequence for every seed.
            const double x = random.bounded(200), y = random.bounded(120);
            // The rectangle always fits the 300 x 200 image: the right edge is at most 199 + 84 =
            // 283 and the bottom edge at most 119 + 74 = 193.
            const double wd = 5 + random.bounded(80), ht = 5 + random.bounded(70);
            // The bound is exclusive, giving 0 to 10, and must grow with the cases below or a new
            // case would never be picked.
            const quint32 kind = random.bounded(11);
            switch (kind) {
            case 0:
                f.dialogs->label(labels.at(int(random.bounded(labels.size()))));
                f.draw_box(QRectF(x, y, wd, ht));
                break;
            case 1:
                if (any >= 0) {
                    select(w, any);
                    w->parts().box_commands->delete_selected_box();
                }
                break;
            case 2:
                if (any >= 0)
                    emit w->parts().canvas->box_moved(any, corners(x, y, x + wd, y + ht));
                break;
            case 3:
                if (any >= 0) {
                    select(w, any);
                    w->parts().canvas->setFocus();
                    f.key(random.bounded(2) ? "Right" : "Down");
                }
                break;
            case 4:
                if (any >= 0) {
                    select(w, any);
                    // The drawn label can be the one the box already has, so confirming the dialog
                    // without a real change is exercised too.
                    f.dialogs->label(labels.at(int(random.bounded(labels.size()))));
                    w->parts().box_commands->edit_label();
                }
                break;
            case 5:
                if (any >= 0) {
                    select(w, any);
                    w->parts().label_panel->difficult()->setChecked(!w->parts().label_panel->difficult()->isChecked());
                }
                break;
            case 6:
                if (any >= 0) {
                    select(w, any);
                    w->parts().box_commands->duplicate_selected_box();
                }
                break;
            case 7: {
                // With boxes present, an exact copy of one is merged in; with none, the record
                // becomes a "cat" at the drawn rectangle. The index must not be used when it is
                // -1, hence the repeated tests of the count.
                ShapeRecord record = count > 0 ? doc.box(any) : ShapeRecord();
                record.points = count > 0 ? record.points : corners(x, y, x + wd, y + ht);
                record.label = count > 0 ? record.label : QStringLiteral("cat");
                w->parts().box_commands->merge_server_boxes({record});
                break;
            }
            case 8:
                // Works on whatever overlaps earlier rounds have left, such as those from
                // duplicating, and can also run when there are no boxes.
                w->parts().box_commands->auto_fix_duplicate_boxes();
                break;
            case 9:
                if (any >= 0) {
                    select(w, any);
                    // A short drag of 5 image pixels (3 across, 4 down) keeps the result close to
                    // its source; one more draw then decides between copying and moving.
                    right_drag_selected(f, QPointF(3, 4));
                    random.bounded(2) ? w->parts().box_commands->copy_dragged_box()
                                      : w->parts().box_commands->move_dragged_box();
                }
                break;
            case 10:
                // Overwrites the file in the middle of the sequence, so the original bytes can
                // come back later only through the history and a new save.
                w->verify_image(); // saves
                break;
            }
            WindowFixture::settle();
            // Checked after every round, so that a failure names the step that caused it and not
            // just the end of the sequence.
            QVERIFY2(views_disagree(w).isEmpty(), qPrintable(QString("step %1: %2").arg(i).arg(views_disagree(w))));
            ++steps;
        }
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        w->save_file();
        const QByteArray at_end = file_bytes(file);
        QUndoStack* stack = w->workspace().document().undo_stack();
        // With an empty history both loops below would do nothing and the comparisons would prove
        // nothing about undo.
        QVERIFY(stack->count() > 0);

        // Works on the stack itself and not through the menu action, so the views have to follow
        // changes of the stack whoever makes them.
        while (stack->canUndo())
            stack->undo();
        QVERIFY2(views_disagree(w).isEmpty(), qPrintable(views_disagree(w)));
        // This save must leave the undone commands on the stack, since the next loop redoes them
        // all to get back to the bytes in at_end.
        w->save_file();
        QCOMPARE(file_bytes(file), original);

        while (stack->canRedo())
            stack->redo();
        w->save_file();
        QCOMPARE(file_bytes(file), at_end);
        QVERIFY(steps > 0);
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so its generated moc
// code has to be included below the class.
BW_TEST_MAIN(TestMainWindowUndo)
#include "test_main_window_undo.moc"
