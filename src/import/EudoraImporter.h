// Eudora: addresses from its nickname files (and, where the desktop has Eudora's automation server, from its
// mail folders). The nickname files are found below Eudora's data folders: each folder's "Nickname"
// sub-folder and the extra folders its "eudora.ini" names.
#pragma once

#include "import/ImporterAddresses.h"
#include "platform/Platform.h"

#include <QString>
#include <QStringList>

class TEudoraImporter
{
public:
    explicit TEudoraImporter(const TForeignMailStores& stores);

    // Asks the desktop for Eudora's data folder and mail folders, then reads every nickname file found.
    void Run(bool includeMailFolders);

    // Reads the ".txt" nickname files of each folder, each folder once.
    void ReadNicknameFolders(const QStringList& folders);
    // One nickname file: each "alias <nickname> <address>" line, named by a "<name:...>" in the line after
    // it.
    void ReadNicknameFile(const QString& path);

    const TImporterAddresses& Addresses() const { return m_addresses; }

private:
    QStringList NicknameFolders(const QString& dataFolder) const;

    const TForeignMailStores& m_stores;
    TImporterAddresses m_addresses;
};

// The extra nickname folders of an "eudora.ini": "ExtraNicknameDirs" in section "Settings", split at "," and
// ";". Empty when the file is missing or holds no such value.
QStringList ExtraNicknameFolders(const QString& iniPath);
