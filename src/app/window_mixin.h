#pragma once

#include <QList>
#include <QString>

class QMainWindow;
class QMenu;
class QObject;
class ToolBar;

// Builds the window's menus and tool bars from lists of actions (null = separator).
class WindowMixin {
public:
    // Adds a menu with this title to the menu bar, filled with `actions`.
    QMenu* menu(const QString& title, const QList<QObject*>& actions = {});
    // A tool bar named "<title>ToolBar" in the left area, text under the icons.
    ToolBar* toolbar(const QString& title, const QList<QObject*>& actions = {});

protected:
    explicit WindowMixin(QMainWindow* self) : self_(self) { }
    ~WindowMixin() = default;

private:
    QMainWindow* self_;
};
