/*
 * Prompts for one label and hands back the trimmed text, or nothing when cancelled. A pop_up call
 * runs prepare, then places the dialog, then blocks in run. While it is open, the line edit's text
 * is the result and the list's current row is what Enter would take. Typing goes through filter,
 * which hides rows and picks the current one. OK, the create button and a click on a row all end
 * in validate, which settles the letter case in the edit before closing, because run reads the
 * label from there.
 */
#include "ui/label_dialog.h"

#include "ui/dialog_host.h"
#include "ui/utils.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegExpValidator>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Shows each class with the key that gives it ("1  dog"), the rows' text staying the
// class name.
class ClassKeyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call fills option->text from the model, so it has to come first. Row 0 is then
        // drawn with 1, row 8 with 9 and row 9 with (9 + 1) % 10 = 0; later rows have no key and
        // stay bare.
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.row() < 10 && !option->text.isEmpty())
            option->text = QStringLiteral("%1   %2").arg((index.row() + 1) % 10).arg(option->text);
    }
};

} // namespace

LabelDialog::LabelDialog(const QString& text, QWidget* parent, const QStringList& list_item) : QDialog(parent)
{
    edit = new QLineEdit(this);
    edit->setText(text);
    // QLineEdit does not take ownership of a validator, so it is parented to the edit and deleted
    // with it.
    QRegExpValidator* validator = label_validator();
    validator->setParent(edit);
    edit->setValidator(validator);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::editingFinished, this, &LabelDialog::post_process);
    // textEdited comes only from the user's typing. The setText calls in this class therefore
    // never narrow the list again.
    connect(edit, &QLineEdit::textEdited, this, &LabelDialog::filter);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    button_box->button(QDialogButtonBox::Ok)->setIcon(new_icon(QStringLiteral("done")));
    button_box->button(QDialogButtonBox::Cancel)->setIcon(new_icon(QStringLiteral("undo")));
    connect(button_box, &QDialogButtonBox::accepted, this, &LabelDialog::accept_choice);
    connect(button_box, &QDialogButtonBox::rejected, this, &LabelDialog::reject);

    create_button = new QPushButton(this);
    // Push buttons in a dialog are auto-default and would take over Enter when focused; here
    // filter and show_all decide which button is the default.
    create_button->setAutoDefault(false);
    create_button->hide();
    connect(create_button, &QPushButton::clicked, this, &LabelDialog::validate);

    list_widget = new QListWidget(this);
    list_widget->setItemDelegate(new ClassKeyDelegate(list_widget));
    list_widget->setFocusPolicy(Qt::NoFocus); // the keys stay in the line edit
    connect(list_widget, &QListWidget::itemClicked, this, &LabelDialog::list_item_click);
    connect(list_widget, &QListWidget::itemDoubleClicked, this, &LabelDialog::list_item_double_click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(button_box, 0, Qt::AlignLeft);
    layout->addWidget(edit);
    layout->addWidget(create_button);
    layout->addWidget(list_widget);
    set_classes(list_item);
}

void LabelDialog::set_classes(const QStringList& classes)
{
    // classes_ holds trimmed names while the rows keep the text as given, which is why row text is
    // trimmed before each comparison. Blank entries stay in both, so a row's number still matches
    // its class key.
    classes_.clear();
    for (const QString& c : classes)
        classes_.append(trimmed(c));
    list_widget->clear();
    list_widget->addItems(classes);
    list_widget->setVisible(!classes.isEmpty());
}

QString LabelDialog::matching_class(const QString& text) const
{
    const QString wanted = trimmed(text);
    if (wanted.isEmpty())
        return QString();
    // An exact match wins over one that differs in case. With classes "Dog" and "dog", the text
    // "dog" gives "dog", while "DOG" gives whichever comes first.
    for (const QString& c : classes_) {
        if (c == wanted)
            return c;
    }
    for (const QString& c : classes_) {
        if (c.compare(wanted, Qt::CaseInsensitive) == 0)
            return c;
    }
    return QString();
}

void LabelDialog::filter(const QString& text)
{
    const QString wanted = trimmed(text);
    // A lone digit is a class key: it finds the class it gives.
    int key_row = -1;
    if (wanted.size() == 1 && wanted.at(0).isDigit()) {
        // "3" points to row 2 and "0" to row 9. If the list is shorter than that, no row equals
        // key_row and only names holding the digit are shown.
        const int key = wanted.at(0).digitValue();
        key_row = key == 0 ? 9 : key - 1;
    }
    QListWidgetItem* best = nullptr;
    // 4 is worse than any real rank, so the first row shown is always taken. The strict comparison
    // below keeps the earlier row on a tie. For "car", the rows "scar", "cart" and "car" rank 3, 2
    // and 0, and the last one wins.
    int best_rank = 4;
    for (int row = 0; row < list_widget->count(); ++row) {
        QListWidgetItem* item = list_widget->item(row);
        const QString name = trimmed(item->text());
        // Every name contains the empty text, so clearing the field brings back all the named
        // rows.
        const bool shown = !name.isEmpty() && (row == key_row || name.contains(wanted, Qt::CaseInsensitive));
        item->setHidden(!shown);
        if (!shown)
            continue;
        // Best first: the same name, the key's class, a name starting with the text, any.
        int rank = 3;
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            rank = 0;
        else if (row == key_row)
            rank = 1;
        else if (name.startsWith(wanted, Qt::CaseInsensitive))
            rank = 2;
        if (rank < best_rank) {
            best_rank = rank;
            best = item;
        }
    }
    // A null best clears the current row, and accept_choice then falls back to the typed text.
    list_widget->setCurrentItem(best);
    if (best)
        list_widget->scrollToItem(best);
    // This does not depend on best. With only "cart" known, typing "car" highlights "cart" for
    // Enter and still offers the button, which takes "car" as typed.
    const bool offer_new = !wanted.isEmpty() && matching_class(wanted).isEmpty();
    create_button->setText(QStringLiteral("Create class '%1'").arg(wanted));
    create_button->setVisible(offer_new);
    // With no class to take, creating is the one choice, and Enter's.
    create_button->setDefault(offer_new && !best);
    button_box->button(QDialogButtonBox::Ok)->setDefault(!create_button->isDefault());
}

void LabelDialog::show_all(const QString& text)
{
    QListWidgetItem* current = nullptr;
    // Only a class the text names in full is highlighted, not a partial match as in filter.
    // Otherwise Enter on an untouched dialog would swap the given text for a similar class.
    const QString named = matching_class(text);
    for (int row = 0; row < list_widget->count(); ++row) {
        QListWidgetItem* item = list_widget->item(row);
        item->setHidden(trimmed(item->text()).isEmpty());
        if (!current && !named.isEmpty() && trimmed(item->text()) == named)
            current = item;
    }
    list_widget->setCurrentItem(current);
    create_button->hide();
    create_button->setDefault(false);
    button_box->button(QDialogButtonBox::Ok)->setDefault(true);
}

bool LabelDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            // Up and Down walk the classes shown while typing goes on.
            const int step = key == Qt::Key_Down ? 1 : -1;
            // With no current row this is -1, so Down starts at row 0 and Up finds nothing. Hidden
            // rows are stepped over, and the edit's text stays as typed until the choice is
            // accepted.
            int row = list_widget->currentRow();
            for (int r = row + step; r >= 0 && r < list_widget->count(); r += step) {
                if (!list_widget->item(r)->isHidden()) {
                    list_widget->setCurrentRow(r);
                    break;
                }
            }
            // The key is consumed even at the end of the list, so it never reaches the line edit.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void LabelDialog::validate()
{
    const QString text = trimmed(edit->text());
    if (text.isEmpty())
        return;
    const QString named = matching_class(text);
    // The edit is rewritten before closing because run returns its text: "DOG" becomes the known
    // "dog".
    if (!named.isEmpty() && named != text)
        edit->setText(named);
    accept();
}

void LabelDialog::accept_choice()
{
    // The highlighted name replaces the typed text, since validate looks only at the edit. Typing
    // "do" with "dog" highlighted gives "dog".
    QListWidgetItem* current = list_widget->currentItem();
    if (current && !current->isHidden())
        edit->setText(trimmed(current->text()));
    validate();
}

void LabelDialog::post_process()
{
    edit->setText(trimmed(edit->text()));
}

void LabelDialog::list_item_click(QListWidgetItem* item)
{
    if (!item || trimmed(item->text()).isEmpty())
        return;
    edit->setText(trimmed(item->text()));
    validate();
}

void LabelDialog::list_item_double_click(QListWidgetItem* item)
{
    list_item_click(item);
}

QPoint LabelDialog::placement_for(const QPoint& cursor)
{
    QPushButton* ok = button_box->button(QDialogButtonBox::Ok);
    // The sizes must be settled before the button's offset is measured.
    adjustSize();
    ok->adjustSize();
    // Put the OK button under the pointer, about a quarter into its width.
    QPoint offset = ok->mapToGlobal(ok->pos()) - pos();
    offset += QPoint(ok->width() / 4, ok->height() / 2);
    QPoint c(qMax(0, cursor.x() - offset.x()), qMax(0, cursor.y() - offset.y()));
    if (QWidget* parent = parentWidget()) {
        const QRect r = parent->geometry();
        const QPoint limit = parent->mapToGlobal(
            QPoint(r.x() + r.width() - sizeHint().width(), r.y() + r.height() - sizeHint().height()));
        if (c.x() > limit.x())
            c.setX(limit.x());
        if (c.y() > limit.y())
            c.setY(limit.y());
    }
    // A parent smaller than the dialog gives a limit left of or above the screen origin;
    // the dialog must still start on screen.
    return QPoint(qMax(0, c.x()), qMax(0, c.y()));
}

QPoint LabelDialog::placement_beside(const QRect& box, const QRect& screen)
{
    adjustSize();
    const QSize size = frameGeometry().size().expandedTo(sizeHint());
    const int gap = 12;
    // The lower bound wins when the bounds cross, so a dialog larger than the screen starts at its
    // top or left edge: clamp(50, 0, -20) is 0.
    auto clamp = [](int v, int low, int high) { return qMax(low, qMin(v, high)); };
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. On a screen 1080 high
    // starting at 0, a dialog 300 high starts at 780 at the lowest.
    const int y_side = clamp(box.top(), screen.top(), screen.bottom() + 1 - size.height());
    const int x_under = clamp(box.left(), screen.left(), screen.right() + 1 - size.width());
    if (box.right() + gap + size.width() <= screen.right() + 1)
        return QPoint(box.right() + gap, y_side);
    if (box.left() - gap - size.width() >= screen.left())
        return QPoint(box.left() - gap - size.width(), y_side);
    if (box.bottom() + gap + size.height() <= screen.bottom() + 1)
        return QPoint(x_under, box.bottom() + gap);
    if (box.top() - gap - size.height() >= screen.top())
        return QPoint(x_under, box.top() - gap - size.height());
    // A box filling the screen leaves no room beside it: the corner away from its centre.
    const bool right_half = box.center().x() > screen.center().x();
    return QPoint(right_half ? screen.left() : screen.right() + 1 - size.width(), screen.top());
}

std::optional<QString> LabelDialog::pop_up(DialogHost& host, const QString& text, bool by_pointer)
{
    // This comes before placement because it hides the create button, which changes the size the
    // placement measures.
    prepare(text);
    if (by_pointer)
        move(placement_for(QCursor::pos()));
    return run(host);
}

std::optional<QString> LabelDialog::pop_up(DialogHost& host, const QString& text, const QRect& beside)
{
    prepare(text);
    if (beside.isEmpty()) {
        move(placement_for(QCursor::pos()));
    } else {
        // screenAt gives null when the centre lies on no screen. The primary screen then stands
        // in, and with none at all the dialog is not moved.
        const QScreen* screen = QGuiApplication::screenAt(beside.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            move(placement_beside(beside, screen->availableGeometry()));
    }
    return run(host);
}

void LabelDialog::prepare(const QString& text)
{
    edit->setText(text);
    // The whole text is selected, so the first key typed replaces it.
    edit->setSelection(0, text.size());
    edit->setFocus(Qt::PopupFocusReason);
    show_all(text);
}

std::optional<QString> LabelDialog::run(DialogHost& host)
{
    if (host.run(*this) == QDialog::Accepted)
        return trimmed(edit->text());
    return std::nullopt;
}
