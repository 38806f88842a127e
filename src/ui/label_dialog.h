#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class DialogHost;

// Asks for a box's class label: a line edit with completion over the known labels, OK and
// Cancel, and the list of known labels when there are any.
class LabelDialog : public QDialog {
    Q_OBJECT
public:
    LabelDialog(const QString& text = QStringLiteral("Enter object label"), QWidget* parent = nullptr,
                const QStringList& list_item = QStringList());

    // Shows the dialog modally through `host` (placed by the pointer when `move`); the
    // trimmed label when accepted, none when cancelled.
    std::optional<QString> pop_up(DialogHost& host, const QString& text = QString(), bool move = true);

    void validate();
    void post_process();
    void list_item_click(QListWidgetItem* item);
    void list_item_double_click(QListWidgetItem* item);

    // Where pop_up places the dialog for a pointer at `cursor` (global coordinates).
    QPoint placement_for(const QPoint& cursor);

    QLineEdit* edit = nullptr;
    QDialogButtonBox* button_box = nullptr;
    QListWidget* list_widget = nullptr; // only when labels were known
};
