/*
 * Opens a window on one image, changes two view settings through their menu actions, then closes
 * it and opens a second window to see that they last. Each setting is checked on the menu action,
 * which shows the choice, and on the canvas, which draws with it. The close has to come before the
 * second open.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "app/window_commands.h"
#include "canvas/canvas.h"
#include "workspace/preferences.h"

#include <QAction>
#include <QMenu>

// The View menu's choices of how boxes look reach the canvas and are remembered.
class TestMainWindowBoxLook : public QObject {
    Q_OBJECT

private slots:
    void outline_width_and_guide_lines_are_chosen_and_remembered()
    {
        WindowFixture f;
        const QString image = f.make_image(QStringLiteral("images/a.png"));
        MainWindow* w = f.open(image);
        Canvas* canvas = w->parts().canvas;
        const WindowActions& a = w->actions();
        // The list position stands for the width: index 1 is 2 px and index 2 is 3 px.
        QCOMPARE(a.outline_width_options.size(), 3);
        QVERIFY(a.outline_width_options.at(1)->isChecked()); // 2 px at first start
        QCOMPARE(canvas->outline_width(), 2);
        QVERIFY(a.guide_lines_option->isChecked());
        QVERIFY(canvas->guide_lines());
        // Both are in the View menu.
        const WindowMenus& menus = w->parts().commands->menus();
        QVERIFY(menus.view->actions().contains(menus.outlineWidth->menuAction()));
        QCOMPARE(menus.outlineWidth->actions(), a.outline_width_options);
        QVERIFY(menus.view->actions().contains(a.guide_lines_option));

        QVERIFY(f.trigger(a.outline_width_options.at(2)));
        QCOMPARE(canvas->outline_width(), 3);
        // The widths exclude one another, so choosing 3 px has to clear the mark at 2 px.
        QVERIFY(!a.outline_width_options.at(1)->isChecked());
        QVERIFY(f.trigger(a.guide_lines_option));
        QVERIFY(!canvas->guide_lines());
        QVERIFY(!w->workspace().preferences().guide_lines());

        // A new session starts with them.
        QVERIFY(w->close());
        // The checks below go through the new w, because canvas and a were taken from the first
        // window.
        w = f.open(image);
        QCOMPARE(w->parts().canvas->outline_width(), 3);
        QVERIFY(w->actions().outline_width_options.at(2)->isChecked());
        QVERIFY(!w->parts().canvas->guide_lines());
        QVERIFY(!w->actions().guide_lines_option->isChecked());
    }
};

BW_TEST_MAIN(TestMainWindowBoxLook)
#include "test_main_window_box_look.moc"
