#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// What the window knows about the uploads of its label files, for judging the answers of
// the label comparison. A comparison is made against the server's copy; while the user's
// latest save has not reached the server (its upload is still running, or failed), the
// server's copy is older than the local file, and a "mismatch" would offer to replace the
// fresh edit with that older copy. Such answers are not trusted, and neither is an answer
// to a comparison sent before the file's latest save.
//
// Used on the GUI thread only.
class LabelUploadState {
public:
    // A save of `label_path` whose upload starts now.
    void upload_started(const QString& label_path);
    // The end of one of its uploads.
    void upload_finished(const QString& label_path, bool ok);
    // True while an upload of the file runs, or when one failed and no upload started since.
    bool unsettled(const QString& label_path) const;
    bool failed(const QString& label_path) const { return failed_.contains(label_path); }

    // A comparison for `image_path` was sent now.
    void check_sent(const QString& image_path);
    // The answer (or failure) of the oldest comparison sent for that image came back:
    // true when it may be believed for `label_path`.
    bool take_answer(const QString& image_path, const QString& label_path);

private:
    quint64 serial_ = 0;                    // counts saves
    QHash<QString, quint64> saved_at_;      // label path -> serial of its latest save
    QHash<QString, int> in_flight_;         // label path -> uploads running
    QSet<QString> failed_;                  // label paths whose latest uploads failed
    QHash<QString, QList<quint64>> checks_; // image path -> serials when its comparisons were sent
};
