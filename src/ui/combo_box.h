#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;

// The label filter above the label list: a combo box whose selection changes are
// reported to the window through selection_changed(index).
class ComboBox : public QWidget {
    Q_OBJECT
public:
    ComboBox(QWidget* parent, const QStringList& items);

    // Replaces the texts; clearing and refilling report their index changes too.
    void update_items(const QStringList& items);

    QComboBox* cb = nullptr;
    QStringList items;

Q_SIGNALS:
    void selection_changed(int index);
};

// The default-label chooser of the label dock; filled once.
class DefaultLabelComboBox : public QWidget {
    Q_OBJECT
public:
    DefaultLabelComboBox(QWidget* parent, const QStringList& items);

    QComboBox* cb = nullptr;
    QStringList items;

Q_SIGNALS:
    void selection_changed(int index);
};
