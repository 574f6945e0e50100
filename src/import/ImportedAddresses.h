// The collected list of the address import: every address found in other mail programs' books and folders,
// sorted by address and free of duplicates, from which the user picks the ones to approve.
#pragma once

#include "platform/Platform.h"

#include <QString>

#include <map>
#include <vector>

class TApprovedAddresses;

class TImportedAddress
{
public:
    TImportedAddress(const QString& address, const QString& name);

    const QString& Address() const { return m_address; } // trimmed, lower case
    const QString& Name() const { return m_name; }       // trimmed, may be empty
    void SetName(const QString& name) { m_name = name.trimmed(); }
    // "address (name)", or the address alone when the name is blank.
    QString DisplayText() const;

private:
    QString m_address;
    QString m_name;
};

class TImportedAddresses
{
public:
    // An empty list.
    TImportedAddresses() = default;
    // Collects from every source the platform offers, in the import's order: Outlook, the Windows Address
    // Book, the Outlook Express mail folders (with mail folders), Eudora, then the Mozilla family (with its
    // SQLite books). The wait cursor is shown meanwhile.
    explicit TImportedAddresses(bool includeMailFolders, const TPlatform& platform = Platform());

    // Takes a valid address; a known one (any case) only gets its blank name filled in.
    void Add(const QString& address, const QString& name);
    // For values that may carry quotes or a leading "*": those are cleaned off first, and a name that is
    // itself an address is dropped.
    void AddCleaned(const QString& address, const QString& name);
    // Drops every address that is approved already; an approved entry without a name gets the collected one.
    void RemoveApproved(TApprovedAddresses& approved);

    int Count() const { return int(m_byAddress.size()); }
    const TImportedAddress& Items(int index) const;

private:
    void Collect(bool includeMailFolders, const TPlatform& platform);
    void CollectFileSources(bool includeMailFolders, const TPlatform& platform);

    // Keyed by the lower-cased address, which orders the list as a case-blind comparison does; the index view
    // is rebuilt only when Items is asked after a change.
    std::map<QString, TImportedAddress> m_byAddress;
    mutable std::vector<const TImportedAddress*> m_ordered;
    mutable bool m_orderedValid = true;
};
