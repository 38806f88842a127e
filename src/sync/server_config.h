#pragma once

#include "workspace/settings_keys.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The five server settings, in the order the setup dialog shows them.
extern const QStringList SERVER_CONFIG_KEYS;

// What the setup dialog offers when nothing is stored: the three servers of a dataset
// server started with its default options on this computer, and the default folders.
extern const QMap<QString, QString> DEFAULTS;

// The active server configuration: the five settings, normalised, and every URL and
// upload sub-folder derived from them. Immutable once built.
class ServerConfig {
public:
    // `values` maps the five keys to their texts; a missing key counts as empty.
    explicit ServerConfig(const QMap<QString, QString>& values);

    const QString& upload_domain() const { return upload_domain_; }
    const QString& images_remote_dir() const { return images_remote_dir_; }

    QString images_index_url() const;
    QString images_download_url() const;
    QString images_upload_subdir() const;
    QString labels_index_url() const;
    QString labels_download_url() const;
    QString labels_upload_subdir() const;

    // The five normalised values under their keys.
    QMap<QString, QString> to_dict() const;

    // The upload server addresses the tree from its "uploads" folder: "uploads" -> "",
    // "uploads/x/y" -> "x/y", anything else unchanged (surrounding "/" removed first).
    static QString strip_uploads_prefix(const QString& remote_dir);

private:
    QString index_domain_;
    QString download_domain_;
    QString upload_domain_;
    QString images_remote_dir_;
    QString labels_remote_dir_;
};
