#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

class QLineEdit;

// The start-up dialog that asks for the three servers and the two remote folders. It
// only takes and gives texts; storing them and building the ServerConfig is up to the
// caller. Shown through DialogHost::run.
class ServerConfigDialog : public QDialog {
    Q_OBJECT
public:
    // `current` (may be null): stored values; each non-empty one replaces its default.
    ServerConfigDialog(QWidget* parent, const QMap<QString, QString>* current);

    // The five keys mapped to the field texts, trimmed; nothing else is checked.
    QMap<QString, QString> values() const;

    QLineEdit* index_domain_edit = nullptr;
    QLineEdit* download_domain_edit = nullptr;
    QLineEdit* upload_domain_edit = nullptr;
    QLineEdit* images_dir_edit = nullptr;
    QLineEdit* labels_dir_edit = nullptr;
};
