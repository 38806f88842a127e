#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class DialogHost;

// Asks for a box's class label: a line edit over the list of known classes (each shown
// with its class key), OK and Cancel. Typing narrows the list to the classes whose name
// holds the text in any letter case, and Enter takes the highlighted class; a name that
// is no class yet is only taken through the "Create class" choice, which is what Enter
// does when nothing matches.
class LabelDialog : public QDialog {
    Q_OBJECT
public:
    LabelDialog(const QString& text = QStringLiteral("Enter object label"), QWidget* parent = nullptr,
                const QStringList& list_item = QStringList());

    // The known classes, in their order (the n-th is shown with class key n, the tenth
    // with 0).
    void set_classes(const QStringList& classes);

    // Shows the dialog modally through `host` (placed by the pointer when `move`); the
    // trimmed label when accepted, none when cancelled.
    std::optional<QString> pop_up(DialogHost& host, const QString& text = QString(), bool move = true);
    // The same, placed beside `beside` (global coordinates, e.g. the box just drawn) so
    // that it does not hide it; an empty rectangle places it by the pointer.
    std::optional<QString> pop_up(DialogHost& host, const QString& text, const QRect& beside);

    // Accepts the typed text as the label, in the letter case of the class it names when
    // there is one; blank text keeps the dialog open.
    void validate();
    // Enter and OK: the highlighted class, else the typed text (then a new class).
    void accept_choice();
    void post_process();
    // A click on a class takes it.
    void list_item_click(QListWidgetItem* item);
    void list_item_double_click(QListWidgetItem* item);

    // Where pop_up places the dialog for a pointer at `cursor` (global coordinates).
    QPoint placement_for(const QPoint& cursor);
    // Where pop_up places the dialog beside `box` on `screen` (both global): right of it,
    // else left, below or above, whichever fits first.
    QPoint placement_beside(const QRect& box, const QRect& screen);

    // The class a text names (letter case aside), or an empty string.
    QString matching_class(const QString& text) const;

    QLineEdit* edit = nullptr;
    QDialogButtonBox* button_box = nullptr;
    QListWidget* list_widget = nullptr;   // hidden while no class is known
    QPushButton* create_button = nullptr; // "Create class 'x'", shown for a new name

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Narrows the list to `text` and highlights the best match.
    void filter(const QString& text);
    // Every class shown, the one `text` names highlighted.
    void show_all(const QString& text);
    void prepare(const QString& text);
    std::optional<QString> run(DialogHost& host);
    QStringList classes_;
};
