// Bringing a kept message back: its text goes unchanged, with one added "X-Sift-Gate-Restored" header, to the
// account's own address through the account's SMTP server; its sender is approved, so the next check leaves
// it in the mailbox; its log record, list entry and kept file go. A message removed from an IMAP mailbox is
// moved back into INBOX from the server folder that kept it instead.
#pragma once

#include "common/DateTime.h"
#include "engine/EngineHooks.h"
#include "protocols/LineConnection.h"

#include <QString>
#include <QStringList>

class TDeletedMailLog;
class TApprovedAddresses;
class TMailAccount;
class TMailAccounts;
class TMailItemList;
class TQuarantine;

struct TRestoreParts
{
    TDeletedMailLog& log;
    TMailItemList& list;
    TApprovedAddresses& addresses;
    TMailAccounts& accounts;
    TQuarantine& quarantine;
    TEngineHooks hooks = {};
    int timeoutMs = kNetworkTimeoutMs;
};

// The header line added to a restored message (without its line end), dated `now`.
QString RestoredHeader(TDateTime now);

// Sends the kept file at `path` to the account's own address; raises on failure (nothing changed then).
void SendKeptMessage(const TMailAccount& account, const QString& path, const TRestoreParts& parts);

// Restores the message of log record `record`: empty on success, else why not (the record then stays).
QString RestoreRecord(TRestoreParts& parts, int record);
// Restores the messages of the records that name these kept files (a record is found by its file, so the
// user may change the log while a message goes out). The senders are approved once every message is sent:
// an approval takes the sender's other records out of the log, and with them a message still to go. One
// reason per message that failed; those records stay.
QStringList RestoreKeptMessages(TRestoreParts& parts, const QStringList& names);
