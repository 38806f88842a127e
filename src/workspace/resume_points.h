#pragma once

#include <QString>

class Settings;

// The image the user was last on in each folder, so that reopening a folder (by any
// route) goes back to it. Kept in the settings under "resume/images" as a list of
// (folder, image) pairs, newest first, at most MAX_FOLDERS long: the file must not grow
// with every folder ever opened. A settings file from before this key exists simply has
// no resume points.
class ResumePoints {
public:
    static constexpr int MAX_FOLDERS = 20;

    explicit ResumePoints(Settings& settings) : settings_(settings), writable_(&settings) { }
    // Only for looking up: remember() then changes nothing.
    explicit ResumePoints(const Settings& settings) : settings_(settings) { }

    // The image remembered for `folder` (both absolute), or null.
    QString image_for(const QString& folder) const;
    // `image` is on show in `folder`: it becomes that folder's resume point, and the
    // folder the most recent one.
    void remember(const QString& folder, const QString& image);

private:
    const Settings& settings_;
    Settings* writable_ = nullptr;
};
