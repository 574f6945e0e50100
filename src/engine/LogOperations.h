// What the user can do to the deleted-mail log and to what hangs on it, each as one named operation: the
// main window, the settings window and siftgate-check call these and hold no rules of their own. Approving
// a sender or a domain takes its entries out of the log and the list; deleting entries moves them into the
// pending removals of the next check; clearing the log removes every kept message too; a code sent by hand
// is written into the entry's record; a restore sends kept messages back and approves their senders.
#pragma once

#include "engine/EngineHooks.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TProgramData;
class TApprovedAddress;
class TApprovedAddresses;
class TApprovedDomain;
class TMailAccount;
class TMailItem;

class TLogOperations
{
public:
    explicit TLogOperations(TProgramData& data) : m_data(data) {}

    // Approves the sender: its log records, list entries and pending code go. False (with the message
    // shown) when the address is approved already.
    bool ApproveSender(std::unique_ptr<TApprovedAddress>& address);
    // Approves the domain and takes the entries of its senders out of the log and the list. False (with the
    // message shown) when the domain is approved already.
    bool ApproveDomain(std::unique_ptr<TApprovedDomain>& domain);
    // Takes over the settings window's edited copy of the approved addresses: the senders new in it lose
    // their traces (log records, list entries, pending codes) first.
    void AdoptApprovedAddresses(const TApprovedAddresses& edited);

    // Removes the entries (and their kept messages) into the pending removals; the number removed.
    int DeleteEntries(const std::vector<const TMailItem*>& entries);
    // Empties the log and the list; every kept message goes, every entry becomes a pending removal.
    void ClearLog();

    // Whether the sender is on the list of rejected addresses (no code is ever sent there).
    bool SenderRejected(const QString& address) const;
    // The account a code for the entry goes out through; null when there is none.
    TMailAccount* AccountForCode(const TMailItem& entry) const;
    // Sends the entry's sender a control code (network: run it off the GUI thread); the entry carries the
    // code afterwards. False when the mail could not go out.
    bool SendCode(const TMailAccount& account, TMailItem& entry);
    // Writes the code the entry carries into its log record and list entry.
    void RecordSentCode(const TMailItem& entry);

    // The file names of the entries' kept messages (entries without one are passed over).
    QStringList KeptMessageNames(const std::vector<TMailItem>& entries) const;
    // Sends the kept messages back (network: run it off the GUI thread) and approves their senders; one
    // reason per message that could not go.
    QStringList Restore(const QStringList& names, TEngineHooks hooks = {});

private:
    TProgramData& m_data;
};
