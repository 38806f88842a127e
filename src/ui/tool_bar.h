#pragma once

#include <QToolBar>
#include <QToolButton>

// The window's tool bar: every plain action becomes a ToolButton so all buttons share one size.
class ToolBar : public QToolBar {
    Q_OBJECT
public:
    explicit ToolBar(const QString& title, QWidget* parent = nullptr);
    // QToolBar::addAction is not virtual; the window always adds through this one
    // (add_actions does).
    void addAction(QAction* action);
};

// A tool button whose minimum size is the largest any tool button has needed so far.
class ToolButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;
    QSize minimumSizeHint() const override;

    // Shared by all instances; only grows. Starts at 60 x 60.
    static QSize minSize;
};
