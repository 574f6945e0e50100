#include "engine/RestoreMessage.h"

#include "engine/ChallengeMail.h"
#include "engine/DeletedMailLog.h"
#include "engine/ImapRestore.h"
#include "engine/MailItemList.h"
#include "engine/Quarantine.h"
#include "protocols/SmtpSession.h"
#include "storage/ApprovedLists.h"
#include "storage/MailAccounts.h"

#include <QDateTime>
#include <QFile>

#include <vector>

QString RestoredHeader(TDateTime now)
{
    const QDateTime local = DaysToDateTime(now);
    return QStringLiteral("X-Sift-Gate-Restored: ") + MailDateText(now, local.offsetFromUtc());
}

void SendKeptMessage(const TMailAccount& account, const QString& path, const TRestoreParts& parts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ESiftGate(QStringLiteral("The kept message cannot be read: %1").arg(file.errorString()));
    const QString address = account.MailAddress(); // the account may change while the session waits
    TSmtpSession smtp;
    ConfigureSmtpSession(smtp, account);
    smtp.SetTimeout(parts.timeoutMs);
    smtp.SetTerminating(parts.hooks.terminating);
    smtp.Connect();
    const auto closeQuietly = [&smtp] {
        try {
            smtp.Disconnect();
        } catch (const std::exception&) {
        }
    };
    try {
        // A new envelope from and to the account's own address; the message itself as it was received.
        smtp.SendText(address, {address}, RestoredHeader(Now()).toUtf8() + "\r\n", file);
    } catch (...) {
        closeQuietly();
        throw;
    }
    closeQuietly(); // handed over: a failing QUIT changes nothing about that
}

namespace {

struct TSender
{
    QString address;
    QString name;
};

// The record and list entry of a message moved back into INBOX, found where they are now.
void ForgetMovedBack(TRestoreParts& parts, const TDeletedMailRecord& moved)
{
    const int item =
        parts.list.FindItem(moved.FromAddress(), moved.FromName(), moved.Subject(), moved.ToAddress());
    if (item >= 0)
        parts.list.DeleteAt(item, nullptr);
    for (int i = 0; i < parts.log.Count(); ++i) {
        const TDeletedMailRecord& record = parts.log.Items(i);
        if (record.ImapFolder == moved.ImapFolder && record.ImapUid == moved.ImapUid &&
            record.Identity() == moved.Identity()) {
            parts.log.Delete(i);
            break;
        }
    }
}

// Brings the record's message back (sent from the local copy, or moved back on the server) and removes its
// record, list entry and kept file; the sender goes to `approvals`.
QString RestoreOne(TRestoreParts& parts, int record, std::vector<TSender>& approvals)
{
    if (record < 0 || record >= parts.log.Count())
        return QStringLiteral("There is no such entry.");
    // Copies of the record's fields: once the message is out, the record is found again by its file.
    const TDeletedMailRecord& entry = parts.log.Items(record);
    const QString name = entry.QuarantineFile;
    const QString address = entry.FromAddress();
    const QString senderName = entry.FromName();
    const QString subject = entry.Subject();
    const QString toAddress = entry.ToAddress();
    const bool onServer = !entry.ImapFolder.isEmpty();
    const QString path = onServer ? QString() : parts.quarantine.FilePath(name);
    if (!onServer && path.isEmpty())
        return QStringLiteral("The message from %1 was not kept.").arg(address);
    const TMailAccount* account = parts.accounts.ReceivingAccount(toAddress);
    if (!account)
        return QStringLiteral("No mail account is set up.");
    // A copy: the record may go while the message is on its way (the user changes the log meanwhile).
    const TDeletedMailRecord moved = entry;
    try {
        if (onServer)
            MoveBackToInbox(*account, moved, parts.timeoutMs, parts.hooks);
        else
            SendKeptMessage(*account, path, parts);
    } catch (const ESiftGate& e) {
        return QStringLiteral("The message from %1 could not be restored: %2").arg(address, e.reason());
    } catch (const std::exception& e) {
        return QStringLiteral("The message from %1 could not be restored: %2")
            .arg(address, QString::fromUtf8(e.what()));
    }
    if (onServer) {
        ForgetMovedBack(parts, moved);
        approvals.push_back({address, senderName});
        return QString();
    }
    const int item = parts.list.FindItem(address, senderName, subject, toAddress);
    if (item >= 0)
        parts.list.DeleteAt(item, nullptr);
    // The record by its file, where it is now (an entry deleted meanwhile is simply gone).
    for (int i = 0; i < parts.log.Count(); ++i) {
        if (parts.log.Items(i).QuarantineFile == name) {
            parts.log.Delete(i);
            break;
        }
    }
    parts.quarantine.Remove(name);
    approvals.push_back({address, senderName});
    return QString();
}

// Approved: the next check leaves the senders' mail in the mailbox. An approval also takes the sender's
// other entries out of the log and the list, and a pending code out of the store.
void Approve(TRestoreParts& parts, const std::vector<TSender>& senders)
{
    for (const TSender& sender : senders) {
        auto approved = std::make_unique<TApprovedAddress>(sender.address, sender.name);
        int index = -1;
        parts.addresses.Add(approved, index, false);
    }
}

} // namespace

QString RestoreRecord(TRestoreParts& parts, int record)
{
    std::vector<TSender> approvals;
    const QString failure = RestoreOne(parts, record, approvals);
    Approve(parts, approvals);
    return failure;
}

QStringList RestoreKeptMessages(TRestoreParts& parts, const QStringList& names)
{
    QStringList failures;
    std::vector<TSender> approvals;
    for (const QString& name : names) {
        int record = -1;
        for (int i = 0; i < parts.log.Count() && record < 0; ++i)
            if (!name.isEmpty() && parts.log.Items(i).QuarantineFile == name)
                record = i;
        if (record < 0) {
            failures << QStringLiteral("No entry names the kept message %1.").arg(name);
            continue;
        }
        const QString failure = RestoreOne(parts, record, approvals);
        if (!failure.isEmpty())
            failures << failure;
    }
    Approve(parts, approvals);
    return failures;
}
