/*
 * Sends key presses to a real main window and checks which command or widget receives them. The
 * shared fixture builds the window, draws boxes and sends keys, while a script of dialog answers
 * stands in for the user. Answers are queued before the key or action that opens the dialog,
 * because the dialog is answered while that call is still running. A new script is set before a
 * test and the fixture's state is discarded after it, so neither answers nor focus carry over.
 * Focus is part of the subject: the same key may type a letter, step through boxes or run a
 * command, depending on who holds it.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "app/view_control.h"
#include "app/window_commands.h"
#include "canvas/canvas.h"
#include "ui/file_list_panel.h"
#include "ui/shortcut_sheet.h"
#include "ui/spin_widgets.h"
#include "ui/tool_bar.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QWidgetAction>

// The window from the keyboard: where the focus goes, which keys reach which command,
// and the shortcut sheet.
class TestMainWindowKeyboard : public QObject {
    Q_OBJECT

private:
    // One fixture serves the whole class, so init() and cleanup() have to renew its state around
    // each test.
    WindowFixture f;

    // Every command whose keys work now: enabled and in the menu bar, the tool bar or the
    // window itself. A command nowhere on show has no live shortcut.
    static QList<QAction*> live_actions(const MainWindow* w)
    {
        QList<QAction*> out = menu_bar_commands(w);
        for (QAction* entry : w->parts().commands->tool_bar()->actions()) {
            // A tool button placed in the bar is wrapped in a QWidgetAction, which is not the
            // command itself. The command is the button's default action; that may be null, which
            // the filter below drops.
            auto* holder = qobject_cast<QWidgetAction*>(entry);
            auto* button = holder ? qobject_cast<QToolButton*>(holder->defaultWidget()) : nullptr;
            out.append(button ? button->defaultAction() : entry);
        }
        // MainWindow has its own actions(), which hides the one in QWidget. The cast reaches the
        // list of actions attached to the window itself.
        out += static_cast<const QWidget*>(w)->actions();
        QList<QAction*> unique;
        // One action may sit in both the menu and the tool bar; it is kept once, at its first
        // place in the list.
        for (QAction* a : out)
            if (a && a->isEnabled() && !a->isSeparator() && !unique.contains(a))
                unique.append(a);
        return unique;
    }

    // A window on a folder of three images with one selected box.
    MainWindow* open_with_a_box()
    {
        f.make_images(QStringLiteral("imgs"), 3);
        MainWindow* w = f.open_folder(f.path(QStringLiteral("imgs")));
        // The label is queued before the box is drawn, because finishing a box asks for one. The
        // corners (20, 20) and (60, 50) give a box of 40x30, which the duplicate test relies on.
        f.dialogs->label(QStringLiteral("cat"));
        const ShapePtr shape = f.draw_box(QPointF(20, 20), QPointF(60, 50));
        w->parts().canvas->select_shape(shape);
        FixtureSettle();
        return w;
    }
    static void FixtureSettle() { WindowFixture::settle(); }

private slots:
    // Runs before each data row too, so an answer left unused by one row can't be taken by the
    // next.
    void init() { f.dialogs = std::make_shared<WindowDialogs>(); }
    void cleanup() { f.discard(); }

    void ctrl_u_opens_the_chooser_from_a_start_without_a_folder()
    {
        f.make_images(QStringLiteral("imgs"), 2);
        MainWindow* w = f.open();
        QLineEdit* filter = w->parts().file_list_panel->filter_field();
        QVERIFY(QApplication::focusWidget() != filter);
        // The canvas has the focus from the start, so single-letter commands work without a click
        // first.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->parts().canvas));
        // From the filter field too: Ctrl+U is the window's, not the field's "clear".
        filter->setFocus();
        filter->setText(QStringLiteral("img"));
        // Ctrl+U asks for two folders in turn, images and then annotations, so the order of these
        // two answers matters.
        f.dialogs->on_directory(f.path(QStringLiteral("imgs")));
        f.dialogs->on_directory(QString()); // no annotation folder: beside the images
        f.key(QStringLiteral("Ctrl+U"));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        // The unchanged text shows that the field did not act on the key; the first image being
        // open shows that the window did.
        QCOMPARE(filter->text(), QStringLiteral("img"));
        QVERIFY(w->file_path().endsWith(QStringLiteral("img0001.png")));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->parts().canvas));
    }

    void leaving_the_filter_hands_the_keys_back_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::newRow("Escape") << QStringLiteral("Escape");
        QTest::newRow("Enter") << QStringLiteral("Return");
    }
    void leaving_the_filter_hands_the_keys_back()
    {
        QFETCH(QString, leave);
        f.make_images(QStringLiteral("imgs"), 3);
        MainWindow* w = f.open_folder(f.path(QStringLiteral("imgs")));
        QLineEdit* filter = w->parts().file_list_panel->filter_field();
        filter->setFocus();
        // The same letter is used on both sides of the focus change: here "d" goes into the field
        // and the image stays, while further down "d" from the canvas moves to the second image
        // and the field keeps its "i".
        f.key(QStringLiteral("i"));
        f.key(QStringLiteral("d")); // a letter in the field is typed, not a command
        QCOMPARE(filter->text(), QStringLiteral("id"));
        QVERIFY(w->file_path().endsWith(QStringLiteral("img0001.png")));
        f.key(QStringLiteral("Backspace"));
        f.key(leave);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->parts().canvas));
        f.key(QStringLiteral("d"));
        QCOMPARE(filter->text(), QStringLiteral("i"));
        QVERIFY(w->file_path().endsWith(QStringLiteral("img0002.png")));
        // A Ctrl key the field has no use for reaches the window from the field.
        filter->setFocus();
        // No folder answer is queued: it is enough that the last recorded call was a request for a
        // directory.
        f.key(QStringLiteral("Ctrl+R"));
        QVERIFY(f.dialogs->calls.last().kind == QStringLiteral("directory"));
    }

    void no_two_live_commands_share_a_key_and_every_key_can_be_typed()
    {
        // live_actions() skips disabled commands, so the check covers those enabled while a box is
        // selected.
        MainWindow* w = open_with_a_box();
        // Symbols typed with Shift on a main keyboard: "Ctrl+Shift++" reaches the program as
        // "Ctrl++", and so never on its own.
        const QString shifted = QStringLiteral("~!@#$%^&*()_+{}|:\"<>?");
        // The owner map is new for each mode, so two commands may share a key as long as they are
        // not live in the same mode.
        for (const bool advanced : {false, true}) {
            w->parts().commands->set_advanced(advanced);
            FixtureSettle();
            QMap<QString, QAction*> owner;
            for (QAction* action : live_actions(w)) {
                for (const QKeySequence& sequence : action->shortcuts()) {
                    const QString text = sequence.toString();
                    // The fallback is the action itself, so the first claim on a key passes, as
                    // does the same action listing it twice. A different action found under the
                    // key is a clash.
                    const QAction* before = owner.value(text, action);
                    QVERIFY2(
                        before == action,
                        qPrintable(
                            QStringLiteral("%1 on both \"%2\" and \"%3\"").arg(text, before->text(), action->text())));
                    owner.insert(text, action);
                    // One chord per shortcut is required, which also makes it enough to look at
                    // sequence[0] below.
                    QCOMPARE(sequence.count(), 1);
                    // Qt packs the key and its modifiers into one integer. For "Ctrl+Shift++" the
                    // mask leaves '+' (0x2B) with the Shift bit set, which is refused;
                    // "Ctrl+Shift+D" leaves 'D', which is not in the list and passes.
                    const int chord = sequence[0];
                    const int key = chord & ~int(Qt::KeyboardModifierMask);
                    const bool shift = chord & Qt::ShiftModifier;
                    // Keys such as Tab or the arrows have codes far above 0x80. The range test
                    // keeps them away from QChar, which holds 16 bits and would turn them into
                    // some other character.
                    QVERIFY2(!(shift && key < 0x80 && shifted.contains(QChar(key))),
                             qPrintable(QStringLiteral("%1 (%2) cannot be typed").arg(text, action->text())));
                }
            }
            // Guards against an empty pass: if live_actions() found next to nothing, the loops
            // above would have nothing to fail on.
            QVERIFY(owner.size() > 20);
        }
    }

    void zoom_keys_from_the_main_keyboard()
    {
        MainWindow* w = open_with_a_box();
        ZoomWidget* zoom = w->parts().view->zoom_widget();
        // Ctrl+0 gives a known start of 100, and a step is 10. Both "=" and "+" must zoom in,
        // since on many keyboards they share a key and differ by Shift.
        f.key(QStringLiteral("Ctrl+0"));
        QCOMPARE(zoom->value(), 100);
        f.key(QStringLiteral("Ctrl+="));
        QCOMPARE(zoom->value(), 110);
        f.key(QStringLiteral("Ctrl++"));
        QCOMPARE(zoom->value(), 120);
        f.key(QStringLiteral("Ctrl+-"));
        QCOMPARE(zoom->value(), 110);
        QVERIFY(w->parts().commands->actions().zoomIn->shortcuts().contains(QKeySequence(QKeySequence::ZoomIn)));
    }

    void duplicate_lands_ten_screen_pixels_away_and_is_selected()
    {
        MainWindow* w = open_with_a_box();
        Canvas* canvas = w->parts().canvas;
        f.key(QStringLiteral("Ctrl+0"));
        f.key(QStringLiteral("Ctrl+0")); // 100 %: 10 image pixels
        canvas->select_shape(canvas->shapes().at(0));
        f.key(QStringLiteral("Ctrl+D"));
        // The copy is shifted by 10 in x and y and keeps its size, so 20,20 becomes 30,30. It is
        // added at the end of the list, hence index 1.
        QCOMPARE(f.boxes(), QStringList({QStringLiteral("cat 20,20 40x30"), QStringLiteral("cat 30,30 40x30")}));
        QCOMPARE(canvas->selected_index(), 1);
        // Ten screen pixels at 200 % are 10 / 2 = 5 image pixels. The result 35,35 also shows that
        // the selected copy at 30,30 was duplicated; the first box would have given 25,25.
        w->parts().view->set_zoom(200); // 5 image pixels
        f.key(QStringLiteral("Ctrl+D"));
        QCOMPARE(f.boxes().last(), QStringLiteral("cat 35,35 40x30"));
        QCOMPARE(canvas->selected_index(), 2);
    }

    void tab_steps_boxes_only_from_the_canvas()
    {
        MainWindow* w = open_with_a_box();
        Canvas* canvas = w->parts().canvas;
        f.dialogs->label(QStringLiteral("dog"));
        f.draw_box(QPointF(100, 20), QPointF(140, 60));
        canvas->setFocus();
        canvas->select_shape(canvas->shapes().at(0));
        // With two boxes the steps wrap at both ends: Tab goes 0 to 1 and back to 0, and Shift+Tab
        // goes from 0 back to 1.
        f.key(QStringLiteral("Tab"));
        QCOMPARE(canvas->selected_index(), 1);
        f.key(QStringLiteral("Tab"));
        QCOMPARE(canvas->selected_index(), 0);
        f.key(QStringLiteral("Shift+Tab"));
        QCOMPARE(canvas->selected_index(), 1);
        // In a side panel Tab moves the focus, as ever.
        QLineEdit* filter = w->parts().file_list_panel->filter_field();
        filter->setFocus();
        f.key(QStringLiteral("Tab"));
        // The selection must stay put while the focus leaves the field, so Tab is not a command of
        // the whole window.
        QCOMPARE(canvas->selected_index(), 1);
        QVERIFY(QApplication::focusWidget() != filter);
    }

    void the_shortcut_sheet_lists_every_command_and_searches()
    {
        MainWindow* w = open_with_a_box();
        QStringList rows;
        QStringList zoom_rows;
        // Runs while the sheet is open and fills the two lists by reference, so they are declared
        // first. QVERIFY can't be used inside, as it returns nothing from a lambda that must
        // return int; with the wrong dialog the lists stay empty and the checks below fail.
        f.dialogs->on_run([&](QDialog& dialog) {
            auto* sheet = qobject_cast<ShortcutSheet*>(&dialog);
            if (!sheet)
                return int(QDialog::Rejected);
            rows = sheet->shown_rows();
            // Searched in capitals although rows are matched below without regard to case, so a
            // case-sensitive search would show up as too few rows.
            sheet->search_field()->setText(QStringLiteral("ZOOM"));
            zoom_rows = sheet->shown_rows();
            return int(QDialog::Rejected);
        });
        QVERIFY(f.trigger(w->parts().commands->actions().show_shortcut));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
        const QString all = rows.join(QLatin1Char('\n'));
        // Searches the window's whole object tree, disabled commands included, unlike
        // live_actions(). The native text form is compared because that is how the sheet is
        // expected to show a key.
        for (QAction* action : w->findChildren<QAction*>()) {
            for (const QKeySequence& sequence : action->shortcuts())
                QVERIFY2(all.contains(sequence.toString(QKeySequence::NativeText)),
                         qPrintable(action->text() + QLatin1Char(' ') + sequence.toString()));
        }
        QVERIFY(all.contains(QStringLiteral("Open Dir\tCtrl+U")));
        // The upper bound proves that the search narrowed the list, and the lower one that the
        // loop below has rows to check.
        QVERIFY(zoom_rows.size() >= 2 && zoom_rows.size() < rows.size());
        for (const QString& row : zoom_rows)
            QVERIFY(row.contains(QStringLiteral("zoom"), Qt::CaseInsensitive));
        // A key changed anywhere shows the next time.
        w->parts().commands->actions().verify->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
        // The sheet is opened a second time and rows is overwritten, so finding Ctrl+K shows that
        // the keys are read at opening and not kept from the first time.
        f.dialogs->on_run([&](QDialog& dialog) {
            rows = static_cast<ShortcutSheet&>(dialog).shown_rows();
            return int(QDialog::Rejected);
        });
        QVERIFY(f.trigger(w->parts().commands->actions().show_shortcut));
        QVERIFY(rows.join(QLatin1Char('\n')).contains(QStringLiteral("Ctrl+K")));
    }
};

BW_TEST_MAIN(TestMainWindowKeyboard)
#include "test_main_window_keyboard.moc"
