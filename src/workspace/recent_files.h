#pragma once

#include <QStringList>

class Settings;

// The images opened last, the latest first, each once; the oldest goes past the cap.
class RecentFiles {
public:
    static constexpr int MAX = 7;

    const QStringList& paths() const { return paths_; }
    // `path` becomes the latest (moved to the front when already listed).
    void add(const QString& path);

    // The stored list is taken as it was written; an empty one leaves the list as it is.
    void load(const Settings& settings);
    void store(Settings& settings) const;

private:
    QStringList paths_;
};
