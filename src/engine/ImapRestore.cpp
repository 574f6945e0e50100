/*
 * Moves a logged IMAP message back to INBOX. It connects with the account's settings, selects the
 * folder the record names for writing, and finds the message by its stored UID while the folder's
 * UIDVALIDITY is unchanged, otherwise by Message-ID. The session is closed on both success and
 * failure, and a message that can no longer be found raises a reason for the user.
 */
#include "engine/ImapRestore.h"

#include "engine/DeletedMailLog.h"
#include "protocols/ImapSession.h"
#include "storage/MailAccounts.h"

namespace {

// The message's UID in the selected folder: the stored one while the folder's UIDs are those it was moved
// under, else the first message with its Message-ID; 0 when it is no longer there.
quint32 FindInFolder(TImapSession& imap, const TDeletedMailRecord& entry)
{
    // The stored UID counts only when the folder's UIDVALIDITY still equals the recorded value;
    // otherwise the Message-ID search is used.
    if (entry.ImapUid != 0 && imap.Selected().UidValidity == entry.ImapUidValidity) {
        // Fetches the single UID only to learn whether it still exists; the header itself is
        // discarded.
        const int found = imap.FetchHeaderRange(entry.ImapUid, entry.ImapUid, [](TImapHeader&&) {});
        return found > 0 ? entry.ImapUid : 0;
    }
    if (entry.ImapMessageId.isEmpty())
        return 0;
    const QList<quint32> uids = imap.SearchMessageId(entry.ImapMessageId);
    // When several messages share the Message-ID, the first UID returned is moved.
    return uids.isEmpty() ? 0 : uids.first();
}

} // namespace

void MoveBackToInbox(const TMailAccount& account, const TDeletedMailRecord& entry, int timeoutMs,
                     const TEngineHooks& hooks)
{
    if (account.IncomingProtocol() != TIncomingProtocol::Imap)
        throw ESiftGate(
            QStringLiteral("The account %1 is no longer an IMAP account.").arg(account.MailAddress()));
    TImapSession imap;
    imap.Host = account.PopServer();
    imap.Port = account.PopPort();
    imap.UserId = account.PopAccount();
    imap.Password = account.PopPassword();
    imap.Security = account.PopSecurity();
    imap.TrustedFingerprint = account.PopCertSha256();
    imap.SetTimeout(timeoutMs);
    imap.SetTerminating(hooks.terminating);
    imap.Connect();
    try {
        // Selected for writing, not examined, because the move changes the folder.
        imap.Select(entry.ImapFolder, false);
        const quint32 uid = FindInFolder(imap, entry);
        if (uid == 0)
            throw ESiftGate(
                QStringLiteral("The message is no longer in the folder \"%1\".").arg(entry.ImapFolder));
        imap.MoveMessages({uid}, QStringLiteral("INBOX"));
    } catch (...) {
        imap.Disconnect();
        throw;
    }
    imap.Disconnect();
}
