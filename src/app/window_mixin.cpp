/*
 * Attaches each new menu or tool bar to the main window, whose Qt object tree then owns it, so
 * callers must not delete the returned pointer.
 */
#include "app/window_mixin.h"

#include "ui/tool_bar.h"
#include "ui/utils.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

QMenu* WindowMixin::menu(const QString& title, const QList<QObject*>& actions)
{
    QMenu* menu = self_->menuBar()->addMenu(title);
    if (!actions.isEmpty())
        add_actions(menu, actions);
    return menu;
}

ToolBar* WindowMixin::toolbar(const QString& title, const QList<QObject*>& actions)
{
    auto* toolbar = new ToolBar(title, self_);
    // QMainWindow::saveState identifies tool bars by object name, so titles must be unique:
    // "Tools" gives "ToolsToolBar".
    toolbar->setObjectName(QStringLiteral("%1ToolBar").arg(title));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    if (!actions.isEmpty())
        add_actions(toolbar, actions);
    self_->addToolBar(Qt::LeftToolBarArea, toolbar);
    return toolbar;
}
