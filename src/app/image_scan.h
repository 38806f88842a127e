#pragma once

#include <QString>
#include <QStringList>

// The extensions of every image format Qt can read here, lower-case with a leading dot.
QStringList image_extensions();

// Every image under `folder_path` (recursively, never following links to folders,
// skipping folders that cannot be read) as absolute paths, in natural order of the
// lower-cased path.
QStringList scan_all_images(const QString& folder_path);
