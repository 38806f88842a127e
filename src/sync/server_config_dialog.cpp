/*
 * Builds a form of five text fields and a check box, filled in the constructor and read back on
 * demand. Stored values are laid over a copy of DEFAULTS before the fields are created, so the
 * caller's map is not needed afterwards. OK and Cancel both just close the dialog, without
 * checking the texts, and differ only in the dialog result.
 */
#include "sync/server_config_dialog.h"

#include "sync/server_config.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ServerConfigDialog::ServerConfigDialog(QWidget* parent, const QMap<QString, QString>* current) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Boxwright Server Configuration"));
    setMinimumWidth(480);

    QMap<QString, QString> initial = DEFAULTS;
    // Unknown keys are skipped, and an empty stored text leaves the default in place, so a field
    // stored empty shows its default again the next time.
    if (current) {
        for (auto it = current->constBegin(); it != current->constEnd(); ++it) {
            if (initial.contains(it.key()) && !it.value().isEmpty())
                initial[it.key()] = it.value();
        }
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Enter the servers and the relative path to the dataset folders.\n"
                                                "The folder can be nested arbitrarily deep, e.g.\n"
                                                "\"uploads/dataset/images/batch_12\"."),
                                 this));

    auto* form = new QFormLayout();
    // The dialog is the parent of every field and deletes it, so the public pointers are valid
    // only as long as the dialog lives.
    auto add_row = [&](const QString& label, const char* key) {
        auto* edit = new QLineEdit(initial.value(QString::fromLatin1(key)), this);
        form->addRow(label, edit);
        return edit;
    };
    index_domain_edit = add_row(QStringLiteral("Index server (listing):"), CFG_INDEX_DOMAIN);
    download_domain_edit = add_row(QStringLiteral("Download server (Apache):"), CFG_DOWNLOAD_DOMAIN);
    upload_domain_edit = add_row(QStringLiteral("Upload server:"), CFG_UPLOAD_DOMAIN);
    images_dir_edit = add_row(QStringLiteral("Remote images folder:"), CFG_IMAGES_REMOTE_DIR);
    labels_dir_edit = add_row(QStringLiteral("Remote labels folder:"), CFG_LABELS_REMOTE_DIR);
    layout->addLayout(form);
    show_at_start_check = new QCheckBox(QStringLiteral("Show at every start"), this);
    // The box starts ticked whatever was stored; a saved choice has to be applied through
    // set_show_at_every_start().
    show_at_start_check->setChecked(true);
    layout->addWidget(show_at_start_check);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Trimming matters because ServerConfig strips slashes but not spaces: in "a/b/ " the last space
// would hide the slash from it. A cleared field comes back empty, not as its default.
QMap<QString, QString> ServerConfigDialog::values() const
{
    return {
        {QString::fromLatin1(CFG_INDEX_DOMAIN), index_domain_edit->text().trimmed()},
        {QString::fromLatin1(CFG_DOWNLOAD_DOMAIN), download_domain_edit->text().trimmed()},
        {QString::fromLatin1(CFG_UPLOAD_DOMAIN), upload_domain_edit->text().trimmed()},
        {QString::fromLatin1(CFG_IMAGES_REMOTE_DIR), images_dir_edit->text().trimmed()},
        {QString::fromLatin1(CFG_LABELS_REMOTE_DIR), labels_dir_edit->text().trimmed()},
    };
}

bool ServerConfigDialog::show_at_every_start() const
{
    return show_at_start_check->isChecked();
}

void ServerConfigDialog::set_show_at_every_start(bool show)
{
    show_at_start_check->setChecked(show);
}
