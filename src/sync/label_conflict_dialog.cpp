#include "sync/label_conflict_dialog.h"

#include "ui/dialog_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LabelConflictDialog::LabelConflictDialog(QWidget* parent, const QString& image_name) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Label out of sync"));
    auto* layout = new QVBoxLayout(this);

    message_ = new QLabel(message_text(image_name), this);
    // A file name is shown as it is, never interpreted as markup.
    message_->setTextFormat(Qt::PlainText);
    layout->addWidget(message_);

    auto* buttons = new QHBoxLayout();
    layout->addLayout(buttons);
    replace_ = add_choice(QStringLiteral("Replace with server version"), REPLACE);
    merge_ = add_choice(QStringLiteral("Merge (append server boxes)"), MERGE);
    cancel_ = add_choice(QStringLiteral("Cancel (keep local)"), CANCEL);
    buttons->addWidget(replace_);
    buttons->addWidget(merge_);
    buttons->addWidget(cancel_);

    // The dialog can pop up by itself while the user is typing; an Enter meant for
    // something else must keep the local file rather than overwrite it.
    cancel_->setDefault(true);
    cancel_->setFocus();
}

QPushButton* LabelConflictDialog::add_choice(const QString& text, Choice code)
{
    auto* button = new QPushButton(text, this);
    connect(button, &QPushButton::clicked, this, [this, code]() {
        choice_ = code;
        accept();
    });
    return button;
}

QString LabelConflictDialog::message_text(const QString& image_name)
{
    return QStringLiteral("The label file for \"%1\" differs between the server and this computer "
                          "(md5 mismatch).\n\nWhat do you want to do?")
        .arg(image_name);
}

int LabelConflictDialog::ask(DialogHost& host, QWidget* parent, const QString& image_name)
{
    LabelConflictDialog dialog(parent, image_name);
    host.run(dialog);
    return dialog.result_choice();
}
