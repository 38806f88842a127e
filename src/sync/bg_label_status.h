#pragma once

#include <QMetaType>
#include <QString>

// What BackgroundSyncManager::label_checked reports for a label file:
//   local file  information request  digests                      status
//   exists      fails                -                            MissingRemote
//   absent      fails                -                            Match
//   absent      succeeds             -                            MissingLocal
//   exists      succeeds             equal                        Match
//   exists      succeeds             different or none remotely   Mismatch
// It crosses from the worker thread in queued signals: BackgroundSyncManager registers it.
enum class LabelStatus { Match, Mismatch, MissingLocal, MissingRemote };
Q_DECLARE_METATYPE(LabelStatus)

// The status as a word, for messages and reports: "match", "mismatch", "missing_local",
// "missing_remote".
inline QString label_status_name(LabelStatus status)
{
    switch (status) {
    case LabelStatus::Match:
        return QStringLiteral("match");
    case LabelStatus::Mismatch:
        return QStringLiteral("mismatch");
    case LabelStatus::MissingLocal:
        return QStringLiteral("missing_local");
    case LabelStatus::MissingRemote:
        return QStringLiteral("missing_remote");
    }
    return QString();
}
