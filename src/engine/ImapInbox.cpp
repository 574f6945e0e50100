/*
 * Serves the check's mailbox interface over an IMAP session. Open copies the account's server
 * settings, selects INBOX and caches every header in server order; later calls find a message by
 * its 1-based number in that cache. Remove moves a message by UID into a removal folder, chosen
 * once per session, and returns where the message landed. Retrieval is always refused, because the
 * moved message stays on the server.
 */
#include "engine/ImapInbox.h"

#include "protocols/MessageHeaders.h"
#include "storage/MailAccounts.h"

#include <limits>

namespace {

const QString kInbox = QStringLiteral("INBOX");

// The header block's lines, without the empty line that ends it.
QStringList HeaderLines(const QByteArray& header)
{
    QStringList lines;
    // Splits on LF and strips a trailing CR, so both CRLF and bare-LF headers give clean lines.
    for (QByteArray line : header.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        lines.append(DecodeLine(line));
    }
    return lines;
}

} // namespace

TImapInbox::TImapInbox(TSocketFactory factory) : m_session(std::move(factory)) {}

void TImapInbox::SetTerminating(TTerminatingQuery terminating)
{
    m_session.SetTerminating(std::move(terminating));
}

int TImapInbox::Open(const TMailAccount& account, bool readOnly)
{
    // The account's Pop* settings serve as the IMAP server settings as well.
    m_session.Host = account.PopServer();
    m_session.Port = account.PopPort();
    m_session.UserId = account.PopAccount();
    m_session.Password = account.PopPassword();
    m_session.Security = account.PopSecurity();
    m_session.TrustedFingerprint = account.PopCertSha256();
    m_configuredFolder = account.RemoveFolder();
    // The removal folder and the header cache are reset on each Open, so a new account resolves
    // its folder again.
    m_removalFolder.clear();
    m_headers.clear();
    m_session.Connect();
    try {
        m_session.Select(kInbox, readOnly);
        m_session.FetchHeaders([this](TImapHeader&& header) { m_headers.push_back(std::move(header)); });
    } catch (...) {
        // The session is closed again before rethrowing, as the interface requires; a failure
        // inside Connect itself is not caught here.
        m_session.Disconnect();
        throw;
    }
    return int(m_headers.size());
}

const TImapHeader& TImapInbox::HeaderOf(int number) const
{
    if (number < 1 || number > int(m_headers.size()))
        throw ESiftGate(QStringLiteral("no message %1 in the inbox").arg(number));
    return m_headers[std::size_t(number - 1)];
}

void TImapInbox::ReadHeader(int number, TMailMessage& message)
{
    message.Clear();
    message.RawHeaders = HeaderLines(HeaderOf(number).Header);
    message.ParseHeaders();
}

int TImapInbox::Size(int number)
{
    const qint64 size = HeaderOf(number).Size;
    // A negative server size gives -1 (unknown), and sizes above the int range are clamped to its
    // maximum.
    return size < 0 ? -1 : int(qMin<qint64>(size, std::numeric_limits<int>::max()));
}

bool TImapInbox::RetrieveMessage(int /*number*/, const std::function<bool(const QByteArray& line)>& /*sink*/,
                                 QString& refusal)
{
    // Never asked for: the removal folder keeps the message.
    refusal = QStringLiteral("an IMAP message is kept in its folder on the server");
    return false;
}

void TImapInbox::ResolveRemovalFolder()
{
    if (!m_removalFolder.isEmpty())
        return;
    QString folder = m_configuredFolder;
    if (folder.isEmpty()) {
        // The server's junk folder is asked for only when the account names no folder; a folder
        // found this way is used as it is, without a create.
        folder = m_session.SpecialUseFolder("\\Junk");
        if (!folder.isEmpty()) {
            m_removalFolder = folder;
            return;
        }
        folder = QLatin1String(kOwnFolder);
    }
    m_session.CreateFolder(folder); // an existing folder is left as it is
    m_removalFolder = folder;
}

TRemovalPlace TImapInbox::Remove(int number)
{
    const quint32 uid = HeaderOf(number).Uid;
    ResolveRemovalFolder();
    const TImapMoveResult moved = m_session.MoveMessages({uid}, m_removalFolder);
    TRemovalPlace place{m_removalFolder, 0, moved.TargetUidValidity};
    // The UID stays 0 when the server reports no target UID.
    if (!moved.TargetUids.isEmpty())
        place.uid = moved.TargetUids.first();
    return place;
}
