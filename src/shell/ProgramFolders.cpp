/*
 * Picks the folder the program keeps its data in, finds the configuration delivered with the
 * program, and copies it into a data folder that has no configuration yet.
 */
#include "shell/ProgramFolders.h"

#include "common/AtomicFile.h"
#include "storage/SecretIniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

QString ChooseDataFolder(const QString& dataDirOption)
{
    // A relative --data-dir is made absolute against the current working directory.
    if (!dataDirOption.isEmpty())
        return QDir(dataDirOption).absolutePath();
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(QDir(programFolder).filePath(QString::fromLatin1(kConfigFileName))))
        return programFolder;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString DeliveredConfigPath()
{
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString candidates[] = {
        programFolder.filePath(QStringLiteral("../" SIFTGATE_SHARE_SUBDIR "/siftgate_config.sif")),
        programFolder.filePath(QStringLiteral("../data/siftgate_config.sif")), // the build tree
    };
    // The installed share folder is tried before the build tree. The first file that exists wins,
    // and cleanPath removes the ".." from the path.
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    return {};
}

bool ProvideDeliveredConfig(const QString& folder)
{
    const QString target = QDir(folder).filePath(QString::fromLatin1(kConfigFileName));
    // An existing configuration is never overwritten, whatever it holds.
    if (QFileInfo::exists(target))
        return true;
    const QString source = DeliveredConfigPath();
    if (source.isEmpty())
        return false;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // The whole delivered file is read into memory and handed to WriteFileAtomically in one call.
    return WriteFileAtomically(target, in.readAll());
}
