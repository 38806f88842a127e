/*
 * Opens the main window through WindowFixture and checks what it offers the user: the text, key
 * and state of its commands, the order of its menus and tool bar, and how these change between
 * beginner and advanced mode. The static helpers flatten a bar or menu into a list of action
 * pointers, with null for a separator, so one comparison covers content and order together.
 * Commands are mostly driven by key presses, and the result is read from the actions, the canvas,
 * the dock or the files on disk. Each test builds its own fixture, so modes and options set in one
 * do not carry over through the window.
 */
#include "support/test_main.h"
#include "support/window_fixture.h"

#include "app/main_window.h"
#include "ui/label_panel.h"
#include "canvas/canvas.h"
#include "ui/constants.h"
#include "workspace/settings.h"
#include "ui/spin_widgets.h"
#include "ui/tool_bar.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QWidgetAction>

// The commands, menus, tool bar and the two modes.
class TestMainWindowActions : public QObject {
    Q_OBJECT

private:
    // The tool bar's entries as the actions they stand for (null: separator).
    static QList<QAction*> tool_bar_entries(const MainWindow* w)
    {
        QList<QAction*> out;
        for (QAction* entry : w->parts().commands->tool_bar()->actions()) {
            if (entry->isSeparator()) {
                out.append(nullptr);
                continue;
            }
            // Tool bar buttons sit inside a QWidgetAction, so the entry itself is only a wrapper.
            // The command is the default action of the QToolButton it holds.
            auto* holder = qobject_cast<QWidgetAction*>(entry);
            auto* button = holder ? qobject_cast<QToolButton*>(holder->defaultWidget()) : nullptr;
            // An entry without a QToolButton stands for itself. That is how the zoom and light
            // entries, which hold other widgets, still appear in the list as a.zoom and a.light.
            out.append(button ? button->defaultAction() : entry);
        }
        return out;
    }

    static QList<QAction*> menu_entries(QMenu* menu)
    {
        // Keeps the order of the menu. A submenu shows up as its menuAction, so the expected lists
        // name that action and the submenu's own entries are compared separately.
        QList<QAction*> out;
        for (QAction* entry : menu->actions())
            out.append(entry->isSeparator() ? nullptr : entry);
        return out;
    }

    static QAction* by_text(const MainWindow* w, const QString& text)
    {
        // The search covers nested children and compares the whole text, including an ampersand,
        // and the first match wins. It suits only texts that belong to a single action: "Create
        // RectBox" is carried by two, which is why those are checked through actions() instead.
        for (QAction* a : w->findChildren<QAction*>())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // Every command the user can reach in the current mode: the menus of the menu bar
    // (with their submenus) and the visible tool bar and dock buttons.
    static QList<QAction*> reachable(const MainWindow* w)
    {
        // The result can name an action more than once, as with save, which is in both the File
        // menu and the tool bar. Callers that look for clashes have to skip repeats.
        QList<QAction*> out = menu_bar_commands(w);
        for (QAction* a : tool_bar_entries(w))
            if (a)
                out.append(a);
        // The dock button counts only while it is shown, which is the case in beginner mode and
        // not in advanced mode.
        if (w->parts().label_panel->edit_button()->isVisible())
            out.append(w->parts().label_panel->edit_button()->defaultAction());
        return out;
    }

private Q_SLOTS:
    void command_table_data()
    {
        // The rows describe a window just opened in beginner mode with no image loaded, so
        // "enabled" is the state at that moment: Save and the zoom commands are off, Open and Quit
        // are on. An empty shortcut means that the action must have no key, while an empty tip
        // means that the tips are not checked.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("has_icon");
        QTest::newRow("quit") << "Quit"
                              << "Ctrl+Q"
                              << "Quit application" << true << true;
        QTest::newRow("open") << "Open"
                              << "Ctrl+O"
                              << "Open image or label file" << true << true;
        QTest::newRow("open annotation") << "Open Annotation"
                                         << "Ctrl+Shift+O"
                                         << "Open an annotation file" << true << true;
        QTest::newRow("copy previous") << "Copy previous Bounding Boxes in the current image"
                                       << "Ctrl+V"
                                       << "Copy previous Bounding Boxes in the current image" << true << true;
        QTest::newRow("next") << "Next Image"
                              << "D"
                              << "Open the next Image" << true << true;
        QTest::newRow("prev") << "Prev Image"
                              << "A"
                              << "Open the previous Image" << true << true;
        QTest::newRow("verify") << "Verify Image"
                                << "Space"
                                << "Verify Image" << true << true;
        QTest::newRow("save") << "Save"
                              << "Ctrl+S"
                              << "Save the labels to a file" << false << true;
        // The ampersand marks the mnemonic letter and is part of the action's text, so the row has
        // to include it for by_text to find the action.
        QTest::newRow("save format") << "&PascalVOC"
                                     << "Ctrl+Y"
                                     << "Change save format" << true << true;
        QTest::newRow("save as") << "Save As"
                                 << "Ctrl+Shift+S"
                                 << "Save the labels to a different file" << false << true;
        QTest::newRow("close") << "Close"
                               << "Ctrl+W"
                               << "Close the current file" << true << true;
        QTest::newRow("delete image") << "Delete current image"
                                      << "Ctrl+Shift+Del"
                                      << "Delete the current image" << true << true;
        QTest::newRow("reset all") << "Reset All"
                                   << ""
                                   << "Reset All" << true << true;
        QTest::newRow("line color") << "Box Line Color"
                                    << "Ctrl+L"
                                    << "Choose Box line color" << true << true;
        QTest::newRow("edit mode") << "&Edit RectBox"
                                   << "Ctrl+J"
                                   << "Move and edit Boxs" << false << true;
        QTest::newRow("delete box") << "Delete RectBox"
                                    << "Del"
                                    << "Remove the box" << false << true;
        QTest::newRow("duplicate") << "Duplicate RectBox"
                                   << "Ctrl+D"
                                   << "Create a duplicate of the selected box" << false << true;
        QTest::newRow("fix duplicates") << "Fix duplicate boxes"
                                        << "Ctrl+Shift+D"
                                        << "Remove near-duplicate boxes on the current image (e.g. after a Merge)"
                                        << true << true;
        QTest::newRow("advanced") << "Advanced Mode"
                                  << "Ctrl+Shift+A"
                                  << "Swtich to advanced mode" << true << true;
        QTest::newRow("hide") << "&Hide RectBox"
                              << "Ctrl+H"
                              << "Hide all bounding boxes" << false << true;
        QTest::newRow("show") << "&Show RectBox"
                              << "Ctrl+A"
                              << "Show all bounding boxes" << false << true;
        QTest::newRow("tutorial") << "Tutorial"
                                  << ""
                                  << "Show demo" << true << true;
        QTest::newRow("info") << "Information"
                              << ""
                              << "Information" << true << true;
        QTest::newRow("shortcuts") << "Keyboard shortcuts"
                                   << ""
                                   << "Keyboard shortcuts" << true << true;
        // The last plus is the key itself, so the sequence is Ctrl with the plus key.
        QTest::newRow("zoom in") << "Zoom In"
                                 << "Ctrl++"
                                 << "Increase zoom level" << false << true;
        QTest::newRow("zoom out") << "Zoom Out"
                                  << "Ctrl+-"
                                  << "Decrease zoom level" << false << true;
        QTest::newRow("original size") << "Original size"
                                       << "Ctrl+0"
                                       << "Zoom to original size" << false << true;
        QTest::newRow("fit window") << "Fit Window"
                                    << "Ctrl+F"
                                    << "Zoom follows window size" << false << true;
        QTest::newRow("fit width") << "Fit Width"
                                   << "Ctrl+Shift+F"
                                   << "Zoom follows window width" << false << true;
        QTest::newRow("brighten") << "Brighten"
                                  << "Ctrl+Shift+Up"
                                  << "Increase Image Brightness" << false << true;
        QTest::newRow("darken") << "Darken"
                                << "Ctrl+Shift+Down"
                                << "Decrease Image Brightness" << false << true;
        QTest::newRow("original brightness") << "Original Brightness"
                                             << "Ctrl+Shift+B"
                                             << "Restore original brightness" << false << true;
        QTest::newRow("edit label") << "Edit Label"
                                    << "Ctrl+E"
                                    << "Modify the label of the selected Box" << false << true;
        QTest::newRow("shape line") << "Shape Line Color"
                                    << ""
                                    << "Change the line color for this specific shape" << false << true;
        QTest::newRow("shape fill") << "Shape Fill Color"
                                    << ""
                                    << "Change the fill color for this specific shape" << false << true;
        // The label dock can be closed in advanced mode only, and its toggle follows.
        QTest::newRow("labels panel") << "Show/Hide Label Panel"
                                      << "Ctrl+Shift+L"
                                      << "" << false << false;
        QTest::newRow("draw squares") << "Draw Squares"
                                      << "Ctrl+Shift+R"
                                      << "" << true << false;
        QTest::newRow("auto save") << "Auto Save mode"
                                   << ""
                                   << "" << true << false;
        QTest::newRow("single class") << "Single Class Mode"
                                      << "Ctrl+Shift+C"
                                      << "" << true << false;
        QTest::newRow("display labels") << "Display Labels"
                                        << "Ctrl+Shift+P"
                                        << "" << true << false;
    }

    void command_table()
    {
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        QFETCH(QString, tip);
        QFETCH(bool, enabled);
        QFETCH(bool, has_icon);
        // A new window for each row keeps the initial state free of anything another row did.
        WindowFixture f;
        MainWindow* w = f.open();
        QAction* a = by_text(w, text);
        // Leaves the test at once when no action has this text, since the lines below use the
        // pointer. The text is given as the message because a null pointer alone would not tell
        // which command is gone.
        QVERIFY2(a, qPrintable(text));
        // Compares key sequences and not strings, so the spelling of a key in the table does not
        // matter as long as it parses to the same keys.
        QCOMPARE(a->shortcut(), QKeySequence(shortcut));
        // A QAction without a tool tip of its own reports its text instead. "Draw Squares" would
        // therefore return a tip even though none was set, and comparing it with the empty column
        // would fail.
        if (!tip.isEmpty()) {
            QCOMPARE(a->toolTip(), tip);
            QCOMPARE(a->statusTip(), tip);
        }
        QCOMPARE(a->isEnabled(), enabled);
        QCOMPARE(!a->icon().isNull(), has_icon);
    }

    void create_commands_and_initial_checks()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        // Both actions have the same text and the same key, so the command table cannot tell them
        // apart. They can share W because beginner mode offers create and advanced mode offers
        // createMode, never both at once.
        for (QAction* a : {w->actions().create, w->actions().createMode}) {
            QCOMPARE(a->text(), QString("Create RectBox"));
            QCOMPARE(a->shortcut(), QKeySequence("W"));
            QVERIFY(!a->isEnabled());
        }
        QVERIFY(w->actions().lightOrg->isCheckable());
        QVERIFY(w->actions().lightOrg->isChecked());
        QVERIFY(w->actions().advancedMode->isCheckable());
        QVERIFY(!w->actions().advancedMode->isChecked());
        // Auto save is the one option of these four that starts on, in line with the default that
        // Preferences uses when its key is absent.
        QVERIFY(w->actions().auto_saving->isChecked());
        QVERIFY(!w->actions().single_class_mode->isChecked());
        QVERIFY(!w->actions().draw_squares_option->isChecked());
        QVERIFY(!w->actions().display_label_option->isChecked());
        QVERIFY(!w->parts().view->zoom_widget()->isEnabled());
        QVERIFY(!w->parts().view->light_widget()->isEnabled());
        QCOMPARE(w->parts().view->zoom_widget()->whatsThis(),
                 QString("Zoom in or out of the image. Also accessible with <b>Ctrl</b>+<b>[-+]</b> and "
                         "<b>Ctrl</b>+<b>Wheel</b> from the canvas."));
        QVERIFY(w->parts().view->light_widget()->whatsThis().startsWith("Brighten or darken current image."));
        // After an image loads, the image commands come on.
        const QString image = f.make_image("a.png");
        // The checks before this call found the create actions and the zoom box disabled, so
        // finding create and the zoom box enabled afterwards shows that the load switched them on.
        QVERIFY(w->load_file(image));
        for (QAction* a : {w->actions().close, w->actions().create, w->actions().zoomIn, w->actions().fitWindow,
                           w->actions().lightBrighten, w->actions().lightOrg})
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        QVERIFY(w->parts().view->zoom_widget()->isEnabled());
        // Loading is not an edit, so Save stays off even though the other image commands are now
        // available.
        QVERIFY(!w->actions().save->isEnabled());
    }

    void menus()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        const WindowActions& a = w->actions();
        QCOMPARE(w->parts().commands->menus().file->title(), QString("&File"));
        QCOMPARE(w->parts().commands->menus().edit->title(), QString("&Edit"));
        QCOMPARE(w->parts().commands->menus().view->title(), QString("&View"));
        QCOMPARE(w->parts().commands->menus().help->title(), QString("&Help"));
        QCOMPARE(w->parts().commands->menus().recentFiles->title(), QString("Open &Recent"));
        // The full list is compared, so an entry that is added, dropped or moved fails the test,
        // and so does a misplaced separator. A new command in this menu needs its place here as
        // well.
        QCOMPARE(menu_entries(w->parts().commands->menus().file),
                 (QList<QAction*>{a.open,
                                  a.open_dir,
                                  a.change_save_dir,
                                  w->actions().keep_subfolders_option,
                                  a.open_annotation,
                                  a.copy_prev_bounding,
                                  w->parts().commands->menus().recentFiles->menuAction(),
                                  a.save,
                                  a.save_format,
                                  a.saveAs,
                                  nullptr,
                                  w->parts().commands->menus().export_dataset->menuAction(),
                                  w->parts().commands->menus().import_dataset->menuAction(),
                                  nullptr,
                                  a.open_next_unannotated,
                                  a.open_prev_unannotated,
                                  nullptr,
                                  a.server_settings,
                                  a.close,
                                  a.resetAll,
                                  a.deleteImg,
                                  a.quit}));
        // The expected side is the window's own list of export actions, so the submenu must hold
        // exactly those, in that order and without separators. The import submenu below follows
        // the same rule.
        QCOMPARE(menu_entries(w->parts().commands->menus().export_dataset), a.export_dataset);
        QCOMPARE(w->parts().commands->menus().export_dataset->title(), QString("Export Dataset"));
        QCOMPARE(a.export_dataset.first()->text(), QString("COCO..."));
        QCOMPARE(menu_entries(w->parts().commands->menus().import_dataset), a.import_dataset);
        QCOMPARE(menu_entries(w->parts().commands->menus().view),
                 (QList<QAction*>{w->actions().auto_saving,
                                  w->actions().single_class_mode,
                                  w->actions().keep_drawing_option,
                                  w->actions().display_label_option,
                                  a.guide_lines_option,
                                  w->parts().commands->menus().outlineWidth->menuAction(),
                                  a.labels,
                                  a.history,
                                  a.advancedMode,
                                  nullptr,
                                  a.hide_all,
                                  a.show_all,
                                  nullptr,
                                  a.zoomIn,
                                  a.zoomOut,
                                  a.zoomOrg,
                                  nullptr,
                                  a.fitWindow,
                                  a.fitWidth,
                                  nullptr,
                                  a.lightBrighten,
                                  a.lightDarken,
                                  a.lightOrg}));
        QCOMPARE(menu_entries(w->parts().commands->menus().help),
                 (QList<QAction*>{a.help_default, a.show_info, a.show_shortcut}));
        QCOMPARE(menu_entries(w->parts().commands->menus().labelList), (QList<QAction*>{a.edit, a.delete_}));
        // These two entries are compared by text and not by pointer. The other canvas menu,
        // menu(0), changes with the mode and is checked together with the mode switch.
        QStringList drag_menu;
        for (QAction* entry : w->parts().canvas->menu(1)->actions())
            drag_menu.append(entry->text());
        QCOMPARE(drag_menu, (QStringList{"&Copy here", "&Move here"}));
    }

    void modes_switch_tool_bar_menus_and_dock()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        const WindowActions& a = w->actions();
        // The beginner lists are kept in variables because they are compared twice: at the start,
        // and again after a trip through advanced mode, which must bring back exactly the same
        // entries.
        const QList<QAction*> beginner_tools = {
            a.open,          a.open_dir, a.change_save_dir, a.open_next_image, a.open_prev_image,
            a.verify,        a.save,     a.save_format,     nullptr,           a.create,
            a.copy,          a.delete_,  a.fix_duplicates,  nullptr,           a.zoomIn,
            a.zoom,          a.zoomOut,  a.fitWindow,       a.fitWidth,        nullptr,
            a.lightBrighten, a.light,    a.lightDarken,     a.lightOrg};
        const QList<QAction*> beginner_edit = {
            a.undo, a.redo,    nullptr, a.create,    a.edit,
            a.copy, a.delete_, nullptr, a.lineColor, w->actions().draw_squares_option};
        const QList<QAction*> beginner_canvas = {a.create, a.edit, a.copy, a.delete_};
        QCOMPARE(tool_bar_entries(w), beginner_tools);
        QCOMPARE(menu_entries(w->parts().commands->menus().edit), beginner_edit);
        QCOMPARE(menu_entries(w->parts().canvas->menu(0)), beginner_canvas);
        QVERIFY(w->parts().label_panel->edit_button()->isVisible());
        // In beginner mode the dock cannot be closed, which fits the command table, where the
        // "Show/Hide Label Panel" toggle starts disabled.
        QVERIFY(!(w->parts().dock->features() & QDockWidget::DockWidgetClosable));

        // This is the shortcut of the Advanced Mode action, so the switch goes through the command
        // as it does for a user, and the action's check mark has to follow.
        f.key("Ctrl+Shift+A");
        QVERIFY(w->parts().commands->advanced());
        QVERIFY(a.advancedMode->isChecked());
        // The advanced bar leaves out verify, copy, delete and the zoom and light entries, and has
        // createMode and editMode in place of create. Whatever is dropped here and is still wanted
        // must be reachable through a menu.
        QCOMPARE(tool_bar_entries(w), (QList<QAction*>{a.open, a.open_dir, a.change_save_dir, a.open_next_image,
                                                       a.open_prev_image, a.save, a.save_format, nullptr, a.createMode,
                                                       a.editMode, a.fix_duplicates, nullptr, a.hide_all, a.show_all}));
        QCOMPARE(menu_entries(w->parts().commands->menus().edit),
                 (QList<QAction*>{a.undo, a.redo, nullptr, a.createMode, a.editMode, a.edit, a.copy, a.delete_, nullptr,
                                  a.lineColor, w->actions().draw_squares_option}));
        // Beside the two mode commands, this menu gains the line and fill colour of a single
        // shape, which beginner mode does not offer here.
        QCOMPARE(
            menu_entries(w->parts().canvas->menu(0)),
            (QList<QAction*>{a.createMode, a.editMode, a.edit, a.copy, a.delete_, a.shapeLineColor, a.shapeFillColor}));
        // The button goes, but its command does not: a.edit is still in the Edit menu and in the
        // canvas menu compared above.
        QVERIFY(!w->parts().label_panel->edit_button()->isVisible());
        QVERIFY(w->parts().dock->features() & QDockWidget::DockWidgetClosable);
        QVERIFY(w->parts().dock->features() & QDockWidget::DockWidgetFloatable);
        // The toggle comes on together with the closable feature. The first key press then hides
        // the dock and the second shows it again, so the dock is back in view before the mode
        // changes.
        QVERIFY(a.labels->isEnabled());
        f.key("Ctrl+Shift+L");
        QVERIFY(!w->parts().dock->isVisible());
        f.key("Ctrl+Shift+L");
        QVERIFY(w->parts().dock->isVisible());
        // Entering advanced mode enables createMode, which a fresh window has disabled, even
        // though no image is loaded. editMode is off because the canvas is not drawing, so there
        // is nothing to switch back from.
        QVERIFY(a.createMode->isEnabled());
        QVERIFY(!a.editMode->isEnabled());

        f.key("Ctrl+Shift+A");
        QVERIFY(w->parts().commands->beginner());
        // Compares pointers, so the bar must show the same actions as before, whatever buttons now
        // hold them.
        QCOMPARE(tool_bar_entries(w), beginner_tools);
        QCOMPARE(menu_entries(w->parts().commands->menus().edit), beginner_edit);
        QCOMPARE(menu_entries(w->parts().canvas->menu(0)), beginner_canvas);
        QVERIFY(w->parts().label_panel->edit_button()->isVisible());
        QVERIFY(!(w->parts().dock->features() & QDockWidget::DockWidgetClosable));
        QVERIFY(!(w->parts().dock->features() & QDockWidget::DockWidgetFloatable));
        // A widget released with deleteLater lives on until events are processed, so the count is
        // taken after settling. The beginner bar has 24 entries; without 3 separators and the zoom
        // and light entries, 19 buttons remain. Buttons kept from an earlier mode would raise that
        // number.
        WindowFixture::settle();
        // The buttons of the modes left behind are gone, not piling up.
        QCOMPARE(w->parts().commands->tool_bar()->findChildren<ToolButton*>().size(), 19);
    }

    void every_reachable_command_has_a_key_of_its_own()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        for (int mode = 0; mode < 2; ++mode) {
            // Both tables start empty for each mode, as a key only has to be unique among the
            // commands offered together. With one table for both modes, create and createMode
            // would clash over W.
            QHash<QKeySequence, QString> owner;
            QSet<QAction*> seen;
            for (QAction* a : reachable(w)) {
                // An action found again in the tool bar after the menus would clash with itself,
                // so it is skipped. Actions without a key are skipped too, since they would all
                // share the empty sequence.
                if (seen.contains(a) || a->shortcut().isEmpty())
                    continue;
                seen.insert(a);
                // value() gives an empty string for a key that nobody has claimed yet. Once Save
                // has claimed Ctrl+S, a different action with that key gets "Save" back, and the
                // check fails with both names.
                const QString other = owner.value(a->shortcut());
                QVERIFY2(other.isEmpty(), qPrintable(QString("%1 and %2 share %3 (%4 mode)")
                                                         .arg(a->text(), other, a->shortcut().toString(),
                                                              mode ? "advanced" : "beginner")));
                owner.insert(a->shortcut(), a->text());
            }
            // The first pass runs in beginner mode and this call prepares the second. After the
            // second pass it only repeats the mode already set.
            w->parts().commands->set_advanced(true);
        }
    }

    void keys_in_advanced_mode()
    {
        WindowFixture f;
        const QStringList images = f.make_images("imgs", 3);
        QDir().mkpath(f.path("ann"));
        MainWindow* w = f.open(f.path("imgs"), QString(), f.path("ann"));
        f.key("Ctrl+Shift+A");
        QVERIFY(w->parts().commands->advanced());
        // "space" (Verify Image) is not on offer in advanced mode.
        f.key("space");
        // Neither the flag nor the annotation file may appear. The same two checks are made with
        // the opposite result at the end, so together they show that the mode alone decides what
        // the key does.
        QVERIFY(!w->parts().canvas->verified());
        QVERIFY(!QFileInfo::exists(f.path("ann/img0001.xml")));
        // "d" and "a" work in both modes; zoom stays reachable through the View menu.
        f.key("d");
        QCOMPARE(w->file_path(), images[1]);
        f.key("a");
        // Returning to the first image matters for the end of the test, which expects the
        // annotation file of that image.
        QCOMPARE(w->file_path(), images[0]);
        // The starting zoom is read and not assumed, so the test depends only on the step of 10:
        // from 40, for example, one press gives 50.
        const int zoom = w->parts().view->zoom_widget()->value();
        f.key("Ctrl++");
        QCOMPARE(w->parts().view->zoom_widget()->value(), zoom + 10);
        // "w" starts a box through the advanced command.
        f.key("w");
        QVERIFY(w->parts().canvas->drawing());
        // Back in beginner mode "space" verifies.
        f.key("Ctrl+J");
        f.key("Ctrl+Shift+A");
        f.key("space");
        QVERIFY(w->parts().canvas->verified());
        // Verifying also writes the annotation, into the folder given to open() and under the name
        // of the image.
        QVERIFY(QFileInfo::exists(f.path("ann/img0001.xml")));
        QVERIFY2(f.dialogs->all_answered(), qPrintable(f.dialogs->report()));
    }

    void advanced_mode_restored_at_start()
    {
        {
            // The inner scope ends the first window and its fixture before the second fixture is
            // built, so the two never exist side by side.
            WindowFixture f;
            MainWindow* w = f.open();
            f.key("Ctrl+Shift+A");
            QVERIFY(w->close());
        }
        WindowFixture g;
        Settings saved;
        // The setting has to be saved after g is built and before g.open(), because the window
        // takes its mode from the stored settings while it starts.
        saved.set(SETTING_ADVANCE_MODE, true);
        saved.save();
        MainWindow* w = g.open();
        QVERIFY(w->parts().commands->advanced());
        QVERIFY(w->actions().advancedMode->isChecked());
        // A restored start must leave the two mode commands and the dock button as a switch by key
        // does, not just set the check mark.
        QVERIFY(w->actions().createMode->isEnabled());
        QVERIFY(!w->actions().editMode->isEnabled());
        QVERIFY(!w->parts().label_panel->edit_button()->isVisible());
    }

    void ctrl_draws_squares_while_held()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        w->parts().label_panel->list()->setFocus();
        // The key goes to the label list and not to the canvas, yet the canvas has to react:
        // holding Ctrl works while another widget has the focus.
        QTest::keyPress(w->parts().label_panel->list(), Qt::Key_Control, Qt::ControlModifier);
        QVERIFY(w->parts().canvas->draw_square());
        QTest::keyRelease(w->parts().label_panel->list(), Qt::Key_Control);
        QVERIFY(!w->parts().canvas->draw_square());
        // With Draw Squares on, the release keeps it on.
        f.trigger(w->actions().draw_squares_option);
        QVERIFY(w->parts().canvas->draw_square());
        QTest::keyPress(w->parts().label_panel->list(), Qt::Key_Control, Qt::ControlModifier);
        // The release returns the canvas to what the option says and not simply to off. Here the
        // option is on, so squares stay on; in the first half it was off, so they ended with the
        // key.
        QTest::keyRelease(w->parts().label_panel->list(), Qt::Key_Control);
        QVERIFY(w->parts().canvas->draw_square());
        // Set from elsewhere, the option moves the menu entry and the canvas alike.
        w->workspace().preferences().set_draw_square(false);
        QVERIFY(!w->actions().draw_squares_option->isChecked());
        QVERIFY(!w->parts().canvas->draw_square());
    }

    void information_box()
    {
        WindowFixture f;
        MainWindow* w = f.open();
        // The answer is set up before the trigger, because the box opens and has to be answered
        // while the command is still running.
        f.dialogs->on_message(QMessageBox::Ok);
        QVERIFY(f.trigger(w->actions().show_info));
        QCOMPARE(f.dialogs->calls.last().title, QString("Information"));
        // Only the opening lines and the closing space are fixed. The text between them is left
        // open, so changes there do not fail this test.
        QVERIFY(f.dialogs->calls.last().text.startsWith("Name:Boxwright \nApp Version:1.8.6 \n"));
        QVERIFY(f.dialogs->calls.last().text.endsWith(" "));
    }
};

// The class declares Q_OBJECT in a source file and not in a header, so the moc output is included
// right after it. Without that include the class's meta-object code would not be linked in.
BW_TEST_MAIN(TestMainWindowActions)
#include "test_main_window_actions.moc"
