/*
 * Looks up and rewrites folder entries in one settings list. Both methods read the list afresh, so
 * no copy here can go stale, and both pass over entries that are not exactly two strings.
 */
#include "workspace/resume_points.h"

#include "workspace/settings.h"

#include <QStringList>
#include <QVariantList>

namespace {

constexpr const char* SETTING_RESUME = "resume/images";

} // namespace

QString ResumePoints::image_for(const QString& folder) const
{
    const QVariantList entries = settings_.get(QString::fromLatin1(SETTING_RESUME)).toList();
    for (const QVariant& entry : entries) {
        const QStringList pair = entry.toStringList();
        if (pair.size() == 2 && pair.at(0) == folder)
            return pair.at(1);
    }
    return QString();
}

void ResumePoints::remember(const QString& folder, const QString& image)
{
    if (!writable_ || folder.isEmpty() || image.isEmpty())
        return;
    QVariantList entries = settings_.get(QString::fromLatin1(SETTING_RESUME)).toList();
    // The new pair counts towards the cap: with 20 other folders stored, 19 stay and the oldest
    // drops out.
    QVariantList kept{QVariant(QStringList{folder, image})};
    for (const QVariant& entry : qAsConst(entries)) {
        const QStringList pair = entry.toStringList();
        if (pair.size() != 2 || pair.at(0) == folder)
            continue;
        if (kept.size() >= MAX_FOLDERS)
            break;
        kept.append(entry);
    }
    writable_->set(QString::fromLatin1(SETTING_RESUME), kept);
}
