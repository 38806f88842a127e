#pragma once

#include "workspace/console.h"
#include "workspace/label_colour.h"

#include <QColor>
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QObject;
class QRegExpValidator;
class QWidget;

// An icon from the compiled-in resources: ":/" + name.
QIcon new_icon(const QString& name);

// Optional arguments of new_action. A member left at its default changes nothing.
struct ActionOptions {
    std::function<void()> slot;        // connected to triggered()
    std::function<void(bool)> toggled; // connected to triggered(bool), for checkable actions
    QList<QKeySequence> shortcuts;     // several sequences: all of them; one: the shortcut
    QString icon;                      // resource icon name
    QString tip;                       // tool tip and status tip
    bool checkable = false;
    bool enabled = true;
};

// Builds a QAction the way every command of the window is built.
QAction* new_action(QObject* parent, const QString& text, const ActionOptions& options = {});

// Fills a menu, tool bar or context menu: a null entry adds a separator, a QMenu adds a
// submenu, a QAction adds the action.
void add_actions(QWidget* widget, const QList<QObject*>& actions);

// The label input validator: first character neither space nor tab, at least two characters.
QRegExpValidator* label_validator();

// "Ctrl+Wheel" -> "<b>Ctrl</b>+<b>Wheel</b>"; only the first '+' separates.
QString format_shortcut(const QString& text);

// Stable natural sort in place: digit runs compare as numbers, text by code point.
void natural_sort(QStringList& list, const std::function<QString(const QString&)>& key = nullptr);

// Leading and trailing white space removed.
QString trimmed(const QString& text);
