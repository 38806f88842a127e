#include "ui/label_dialog.h"

#include "ui/dialog_host.h"
#include "ui/utils.h"

#include <QCompleter>
#include <QCursor>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QListWidget>
#include <QPushButton>
#include <QRegExpValidator>
#include <QStringListModel>
#include <QVBoxLayout>

LabelDialog::LabelDialog(const QString& text, QWidget* parent, const QStringList& list_item) : QDialog(parent)
{
    edit = new QLineEdit(this);
    edit->setText(text);
    QRegExpValidator* validator = label_validator();
    validator->setParent(edit);
    edit->setValidator(validator);
    connect(edit, &QLineEdit::editingFinished, this, &LabelDialog::post_process);

    auto* completer = new QCompleter(this);
    completer->setModel(new QStringListModel(list_item, completer));
    edit->setCompleter(completer);
    // While the completion list is open it takes Enter for itself (to close the list), so
    // typing a known label and pressing Enter would need a second Enter. Accept at once;
    // the highlighted completion, if any, is already in the line edit by then.
    connect(edit, &QLineEdit::returnPressed, this, [this, completer] {
        if (completer->popup() && completer->popup()->isVisible())
            validate();
    });

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    button_box->button(QDialogButtonBox::Ok)->setIcon(new_icon(QStringLiteral("done")));
    button_box->button(QDialogButtonBox::Cancel)->setIcon(new_icon(QStringLiteral("undo")));
    connect(button_box, &QDialogButtonBox::accepted, this, &LabelDialog::validate);
    connect(button_box, &QDialogButtonBox::rejected, this, &LabelDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(button_box, 0, Qt::AlignLeft);
    layout->addWidget(edit);
    if (!list_item.isEmpty()) {
        list_widget = new QListWidget(this);
        list_widget->addItems(list_item);
        connect(list_widget, &QListWidget::itemClicked, this, &LabelDialog::list_item_click);
        connect(list_widget, &QListWidget::itemDoubleClicked, this, &LabelDialog::list_item_double_click);
        layout->addWidget(list_widget);
    }
}

void LabelDialog::validate()
{
    if (!trimmed(edit->text()).isEmpty())
        accept();
}

void LabelDialog::post_process()
{
    edit->setText(trimmed(edit->text()));
}

void LabelDialog::list_item_click(QListWidgetItem* item)
{
    edit->setText(trimmed(item->text()));
}

void LabelDialog::list_item_double_click(QListWidgetItem* item)
{
    list_item_click(item);
    validate();
}

QPoint LabelDialog::placement_for(const QPoint& cursor)
{
    QPushButton* ok = button_box->button(QDialogButtonBox::Ok);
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

std::optional<QString> LabelDialog::pop_up(DialogHost& host, const QString& text, bool move)
{
    edit->setText(text);
    edit->setSelection(0, text.size());
    edit->setFocus(Qt::PopupFocusReason);
    if (move)
        this->move(placement_for(QCursor::pos()));
    if (host.run(*this) == QDialog::Accepted)
        return trimmed(edit->text());
    return std::nullopt;
}
