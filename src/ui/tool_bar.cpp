/*
 * Wraps plain actions in buttons that share one static minimum size, raised as the buttons are
 * measured.
 */
#include "ui/tool_bar.h"

#include <QLayout>
#include <QWidgetAction>

QSize ToolButton::minSize(60, 60);

ToolBar::ToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent)
{
    layout()->setSpacing(0);
    layout()->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
}

void ToolBar::addAction(QAction* action)
{
    // Separators and widget actions keep the base class's handling, which creates their own
    // widgets.
    if (qobject_cast<QWidgetAction*>(action) || action->isSeparator()) {
        QToolBar::addAction(action);
        return;
    }
    auto* button = new ToolButton(this);
    button->setDefaultAction(action);
    button->setToolButtonStyle(toolButtonStyle());
    addWidget(button);
}

QSize ToolButton::minimumSizeHint() const
{
    const QSize own = QToolButton::minimumSizeHint();
    // Width and height grow separately: 80 x 50 against 60 x 60 gives 80 x 60.
    minSize = QSize(qMax(own.width(), minSize.width()), qMax(own.height(), minSize.height()));
    return minSize;
}
