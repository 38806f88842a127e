#pragma once

#include <QDialog>
#include <QList>

class QAction;
class QLineEdit;
class QTreeWidget;

// Help > Keyboard shortcuts: every command with its keys, read from the actions themselves
// when the sheet opens, so a key changed anywhere shows here too. The search field keeps
// the rows whose command or keys contain its text, in any letter case.
class ShortcutSheet : public QDialog {
    Q_OBJECT
public:
    ShortcutSheet(const QList<QAction*>& actions, QWidget* parent = nullptr);

    QLineEdit* search_field() const { return search_; }
    QTreeWidget* table() const { return table_; }
    // The rows the search leaves, as "command\tkeys".
    QStringList shown_rows() const;

private:
    void apply_search(const QString& text);

    QLineEdit* search_;
    QTreeWidget* table_;
};
