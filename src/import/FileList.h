// Lists of files and folders the importers read. Only plain, visible, writable files are taken: names
// beginning with "." (hidden on Linux), read-only files (no write permission for their owner), devices,
// pipes, sockets and dangling links are skipped, so a read can never block on one.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

class TFileList
{
public:
    // Adds the full paths of the folder's files. With an extension, a file's name must end with it (any
    // case); without one, the name must contain no ".". With `recursive`, sub-folders are entered too; with
    // `mailOnly` as well, two levels below the starting folder only a folder named "Mail" (any case) is
    // entered.
    void Collect(const QString& folder, const QString& extension, bool mailOnly, bool recursive);

    int Count() const { return int(m_files.size()); }
    const QString& Items(int index) const { return m_files.at(index); }
    const QStringList& Files() const { return m_files; }

    // Folders nested deeper than this are not entered (a guard against pathological trees).
    static constexpr int kMaxDepth = 32;

private:
    void CollectLevel(const QString& folder, int level);

    QString m_extension;
    bool m_mailOnly = false;
    bool m_recursive = false;
    QSet<QString> m_enteredFolders; // canonical paths: a link back up the tree is entered once
    QStringList m_files;
};

// Folders, each kept once, in the order they were first added.
class TFolderList
{
public:
    bool Add(const QString& folder); // false when the folder is listed already
    int Count() const { return int(m_folders.size()); }
    const QString& Items(int index) const { return m_folders.at(index); }

private:
    QStringList m_folders;
};
