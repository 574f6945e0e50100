// Netscape, Mozilla and Thunderbird: addresses from the .mab address books and, with mail folders, from the
// "To:" and "From:" lines of the mbox files below each profile's "Mail" folder. Files of any size are
// streamed.
#pragma once

#include "import/ImporterAddresses.h"

#include <QString>
#include <QStringList>

class TNetscapeImporter
{
public:
    // Reads every profile folder that exists; a missing one contributes nothing.
    void Run(const QStringList& profileFolders, bool includeMailFolders);
    void ReadProfileFolder(const QString& profileFolder, bool includeMailFolders);

    // Every value of the form "=value)" that is a valid address is taken, with an empty name.
    void ReadAddressBook(const QString& mabPath);
    // Every line beginning with "To:" or "From:" (any case) is read as an address list.
    void ReadMailFolder(const QString& mboxPath);

    const TImporterAddresses& Addresses() const { return m_addresses; }

    // A value longer than this cannot be an address and is not collected further.
    static constexpr qsizetype kMaxValueLength = 4096;

private:
    TImporterAddresses m_addresses;
};

// Where Mozilla-family programs keep their profiles below the home folder.
QStringList MozillaProfileFolders(const QString& homeFolder);
