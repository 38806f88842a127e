#pragma once

#include <QString>

// The absolute, clean form of a path as the user gave it (relative paths are taken from
// the current folder; links are not resolved); an empty path stays empty. Every folder
// enters the window in this form, from the command line, the folder choosers and the
// settings: the sync and the label comparisons match files by their paths below the
// images and labels folders, and a relative folder would make those paths disagree.
QString absolute_path(const QString& path);
