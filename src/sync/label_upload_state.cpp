#include "sync/label_upload_state.h"

// Comparisons whose answer never comes (the worker dropped them) would pile up; only the
// latest few are remembered, which at worst lets one answer be judged by a later serial.
static constexpr int MAX_REMEMBERED_CHECKS = 16;

void LabelUploadState::upload_started(const QString& label_path)
{
    saved_at_.insert(label_path, ++serial_);
    in_flight_[label_path] += 1;
    failed_.remove(label_path);
}

void LabelUploadState::upload_finished(const QString& label_path, bool ok)
{
    auto it = in_flight_.find(label_path);
    if (it != in_flight_.end() && --it.value() <= 0)
        in_flight_.erase(it);
    // A late success of an older upload does not make up for a newer one that failed.
    if (!ok)
        failed_.insert(label_path);
}

bool LabelUploadState::unsettled(const QString& label_path) const
{
    return in_flight_.contains(label_path) || failed_.contains(label_path);
}

void LabelUploadState::check_sent(const QString& image_path)
{
    QList<quint64>& sent = checks_[image_path];
    sent.append(serial_);
    while (sent.size() > MAX_REMEMBERED_CHECKS)
        sent.removeFirst();
}

bool LabelUploadState::take_answer(const QString& image_path, const QString& label_path)
{
    quint64 sent_at = 0; // an answer nobody here asked for counts as older than every save
    auto it = checks_.find(image_path);
    if (it != checks_.end()) {
        if (!it.value().isEmpty())
            sent_at = it.value().takeFirst();
        if (it.value().isEmpty())
            checks_.erase(it);
    }
    if (unsettled(label_path))
        return false;
    return saved_at_.value(label_path, 0) <= sent_at;
}
