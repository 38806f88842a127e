/*
 * Keeps a list of paths with the latest first and copies it to and from the settings.
 */
#include "workspace/recent_files.h"

#include "workspace/settings.h"
#include "workspace/settings_keys.h"

void RecentFiles::add(const QString& path)
{
    // A listed path frees its own place, so only a new one pushes out the last.
    if (paths_.contains(path))
        paths_.removeAll(path);
    else if (paths_.size() >= MAX)
        paths_.removeLast();
    paths_.prepend(path);
}

void RecentFiles::load(const Settings& settings)
{
    const QStringList saved = settings.get(QString::fromLatin1(SETTING_RECENT_FILES)).toStringList();
    if (!saved.isEmpty())
        paths_ = saved;
}

void RecentFiles::store(Settings& settings) const
{
    settings.set(QString::fromLatin1(SETTING_RECENT_FILES), paths_);
}
