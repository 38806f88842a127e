#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

class QCheckBox;
class QLineEdit;

// Settings key of the dialog's "Show at every start" check box (default on).
inline constexpr const char* SETTING_SERVER_AT_START = "server/showAtStart";

// The server dialog (at start-up, and from "Server settings...") that asks for the three servers and the two remote
// folders. It only takes and gives texts; storing them and building the ServerConfig is up to the caller. Shown through
// DialogHost::run.
class ServerConfigDialog : public QDialog {
    Q_OBJECT
public:
    // `current` (may be null): stored values; each non-empty one replaces its default.
    ServerConfigDialog(QWidget* parent, const QMap<QString, QString>* current);

    // The five keys mapped to the field texts, trimmed; nothing else is checked.
    QMap<QString, QString> values() const;

    // "Show at every start": off means start-up goes straight to the window, and the
    // dialog is reached through "Server settings..." in the File menu.
    bool show_at_every_start() const;
    void set_show_at_every_start(bool show);

    QLineEdit* index_domain_edit = nullptr;
    QLineEdit* download_domain_edit = nullptr;
    QLineEdit* upload_domain_edit = nullptr;
    QLineEdit* images_dir_edit = nullptr;
    QLineEdit* labels_dir_edit = nullptr;
    QCheckBox* show_at_start_check = nullptr;
};
