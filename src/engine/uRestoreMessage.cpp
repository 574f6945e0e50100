#include "engine/uRestoreMessage.h"

#include "engine/uMailItemList.h"
#include "engine/uQuarantine.h"
#include "engine/uclassDeletedMails.h"
#include "protocols/uSmtpSession.h"
#include "storage/uclassEnabledAddresses.h"
#include "storage/uclassMailAccounts.h"

#include <QDateTime>
#include <QFile>

namespace {

// The account that received the message, else the first one; null when there is none.
const TMailAccount* ReceivingAccount(const TMailAccounts& accounts, const QString& toAddress)
{
    for (int i = 0; i < accounts.Count(); ++i)
        if (accounts.Items(i).MailAddress().compare(toAddress.trimmed(), Qt::CaseInsensitive) == 0)
            return &accounts.Items(i);
    return accounts.Count() > 0 ? &accounts.Items(0) : nullptr;
}

} // namespace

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
    TSmtpSession smtp;
    smtp.Host = account.SmtpServer();
    smtp.Port = account.SmtpPort();
    smtp.UserId = account.SmtpAccount();
    smtp.Password = account.EffectiveSmtpPassword();
    smtp.AuthenticationType = account.SmtpAccount().isEmpty() ? TAuthenticationType::None : TAuthenticationType::Login;
    smtp.Security = account.SmtpSecurity();
    smtp.TrustedFingerprint = account.SmtpCertSha256();
    smtp.SetTimeout(parts.timeoutMs);
    smtp.SetPump(parts.hooks.pump);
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
        smtp.SendText(account.MailAddress(), {account.MailAddress()}, RestoredHeader(Now()).toUtf8() + "\r\n", file);
    } catch (...) {
        closeQuietly();
        throw;
    }
    closeQuietly(); // handed over: a failing QUIT changes nothing about that
}

QString RestoreRecord(TRestoreParts& parts, int record)
{
    if (record < 0 || record >= parts.log.Count())
        return QStringLiteral("There is no such entry.");
    const TDeletedMail& entry = parts.log.Items(record);
    const QString name = entry.QuarantineFile;
    const QString path = parts.quarantine.FilePath(name);
    if (path.isEmpty())
        return QStringLiteral("The message from %1 was not kept.").arg(entry.FromAddress());
    const TMailAccount* account = ReceivingAccount(parts.accounts, entry.ToAddress());
    if (!account)
        return QStringLiteral("No mail account is set up.");
    const QString address = entry.FromAddress();
    const QString senderName = entry.FromName();
    try {
        SendKeptMessage(*account, path, parts);
    } catch (const std::exception& e) {
        return QStringLiteral("The message from %1 could not be restored: %2").arg(address, QString::fromUtf8(e.what()));
    }
    const int item = parts.list.FindItem(entry.FromAddress(), entry.FromName(), entry.Subject(), entry.ToAddress());
    if (item >= 0)
        parts.list.DeleteAt(item, nullptr);
    parts.log.Delete(record);
    parts.quarantine.Remove(name);
    // Approved: the next check leaves the sender's mail in the mailbox. The approval also takes the sender's
    // other entries out of the log and the list, and a pending code out of the store.
    auto approved = std::make_unique<TEnabledAddress>(address, senderName);
    int index = -1;
    parts.addresses.Add(approved, index, false);
    return QString();
}
