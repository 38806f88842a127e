#pragma once

#include "app/window_actions.h"

#include <QDockWidget>
#include <QObject>

class Canvas;
class LabelPanel;
class MainWindow;
class QMenu;
class ToolBar;
class ViewControl;

// The window's commands: every action with its text, keys and icon, the menus, the tool
// bar and the context menus, and the beginner or advanced mode, which decides what the
// tool bar, the Edit menu and the canvas's context menu offer.
class WindowCommands : public QObject {
    Q_OBJECT
public:
    // The widgets the commands are shown on or act on, besides the window.
    struct Parts {
        Canvas* canvas = nullptr;
        LabelPanel* label_panel = nullptr;
        QDockWidget* labels_dock = nullptr;
        QDockWidget* history_dock = nullptr;
    };
    // Builds the actions over the window's commands and puts them into the window's menu
    // bar, a tool bar and the context menus, in beginner mode.
    WindowCommands(MainWindow& window, ViewControl& view, const Parts& parts);

    const WindowActions& actions() const { return actions_; }
    const WindowMenus& menus() const { return menus_; }
    ToolBar* tool_bar() const { return tools_; }

    bool beginner() const { return beginner_; }
    bool advanced() const { return !beginner_; }
    // Beginner mode: one "Create" command, verify on offer, the label dock fixed in place.
    // Advanced mode: create and edit modes, per-box colours, a dock that can be moved and closed.
    void set_advanced(bool advanced);
    // The commands on an open image come on with it and go off without one.
    void enable_image_commands(bool value);
    // File > Open Recent: the recent images that still exist, but the one on show.
    void update_recent_menu();

private:
    void create_actions();
    void create_history_actions();
    void create_menus_and_tool_bar();
    // The tool bar, the Edit menu and the canvas's context menu as the mode has them.
    void populate_mode_actions();
    QMenu* add_menu(const QString& title);
    void show_info_dialog();
    void show_shortcut_sheet();

    MainWindow& window_;
    ViewControl& view_;
    Parts parts_;
    WindowActions actions_;
    WindowMenus menus_;
    ToolBar* tools_ = nullptr;
    bool beginner_ = true;
};
