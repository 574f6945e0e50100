/*
 * Gathers files from a folder tree into m_files. Collect stores the filters, forgets the folders
 * entered before and starts CollectLevel at level 1. CollectLevel takes the wanted files of one
 * folder in name order, then, when recursive, descends depth first into its sub-folders. m_files
 * is never cleared, so each Collect call appends. TFolderList keeps each cleaned folder path once.
 */
#include "import/FileList.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr int kStartLevel = 1;
// Level 1 is the starting folder, so level 3 is two levels below it.
constexpr int kMailOnlyLevel = 3;

} // namespace

void TFileList::Collect(const QString& folder, const QString& extension, bool mailOnly, bool recursive)
{
    m_extension = extension;
    m_mailOnly = mailOnly;
    m_recursive = recursive;
    // Clearing here lets a later Collect call enter the same folders again.
    m_enteredFolders.clear();
    CollectLevel(folder, kStartLevel);
}

void TFileList::CollectLevel(const QString& folder, int level)
{
    // A missing folder has an empty canonical path and is skipped. With kMaxDepth 32, the start
    // folder and 31 levels below it are read.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || m_enteredFolders.contains(canonical) || level > kMaxDepth)
        return;
    m_enteredFolders.insert(canonical);
    // Without QDir::System and QDir::Hidden, Qt leaves out devices, pipes, sockets, dangling links and dot
    // names.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QFileInfoList subFolders;
    for (const QFileInfo& entry : entries) {
        if (entry.fileName().startsWith(QLatin1Char('.')))
            continue;
        if (entry.isDir()) {
            subFolders.append(entry);
            continue;
        }
        // A file without its owner's write permission is the read-only file of other desktops: left alone.
        if (!entry.isFile() || !entry.permissions().testFlag(QFileDevice::WriteOwner))
            continue;
        const QString name = entry.fileName();
        // Without an extension "Inbox" is taken and "Inbox.msf" is not; with ".txt", "a.TXT" is
        // taken.
        const bool wanted = m_extension.isEmpty() ? !name.contains(QLatin1Char('.'))
                                                  : name.endsWith(m_extension, Qt::CaseInsensitive);
        if (wanted)
            m_files.append(entry.filePath());
    }
    if (!m_recursive)
        return;
    // Sub-folders come after all files of this folder, so a folder's files precede those of its
    // sub-folders in m_files.
    for (const QFileInfo& sub : std::as_const(subFolders)) {
        const int subLevel = level + 1;
        // Example with mailOnly: start/profile/Mail is entered and start/profile/News is not.
        // Folders at level 2, and at level 4 and below, are entered whatever their name.
        if (m_mailOnly && subLevel == kMailOnlyLevel &&
            sub.fileName().compare(QLatin1String("Mail"), Qt::CaseInsensitive) != 0)
            continue;
        CollectLevel(sub.filePath(), subLevel);
    }
}

bool TFolderList::Add(const QString& folder)
{
    // cleanPath removes "." parts and trailing separators before the case-sensitive comparison, so
    // "a/./b/" and "a/b" are one folder.
    const QString cleaned = QDir::cleanPath(folder);
    if (cleaned.isEmpty() || m_folders.contains(cleaned))
        return false;
    m_folders.append(cleaned);
    return true;
}
