/*
 * Works on the path's text, so the folder need not exist.
 */
#include "app/folder_paths.h"

#include <QDir>
#include <QFileInfo>

QString absolute_path(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
