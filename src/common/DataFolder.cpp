/*
 * Keeps one process-wide data folder: a non-empty set folder wins, otherwise the executable's
 * folder is used, and data file names are joined onto it.
 */
#include "common/DataFolder.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString& overrideFolder()
{
    static QString folder;
    return folder;
}
} // namespace

QString DataFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return QCoreApplication::applicationDirPath();
}

void SetDataFolder(const QString& folder)
{
    overrideFolder() = folder;
}

QString DataFilePath(const QString& fileName)
{
    return QDir(DataFolder()).filePath(fileName);
}
