/*
 * Adapts a POP3 session to the incoming-mailbox interface. Open copies the account's server, port,
 * user, password, security mode and certificate fingerprint onto the session, connects, and
 * returns the message count the session reports. Timeout, terminating query and pipelining are
 * passed straight to the session. A header that cannot be read or a refused DELE throws an
 * ESiftGate subclass carrying the reason, while a refused RETR is reported through the refusal
 * text and a false return.
 */
#include "engine/Pop3Inbox.h"

#include "protocols/MessageHeaders.h"
#include "protocols/Pop3Session.h"
#include "storage/MailAccounts.h"

namespace {

// A header block that could not be read: the attempt ends, so no message is judged on a partial header.
// The reason is the session's ("no reply within 60 s while waiting for TOP 17").
class EHeaderNotRead : public ESiftGate
{
public:
    // An empty reason from the session falls back to a text naming the message number.
    EHeaderNotRead(int number, const QString& reason)
        : ESiftGate(reason.isEmpty()
                        ? QStringLiteral("the header of message %1 could not be read").arg(number)
                        : reason)
    {
    }
};

class EDeleteRefused : public ESiftGate
{
public:
    explicit EDeleteRefused(int number) : ESiftGate(QStringLiteral("the server refused DELE %1").arg(number))
    {
    }
};

} // namespace

TPop3Inbox::TPop3Inbox() : m_session(std::make_unique<TPop3Session>()) {}

TPop3Inbox::~TPop3Inbox() = default;

void TPop3Inbox::SetTimeout(int ms)
{
    m_session->SetTimeout(ms);
}

void TPop3Inbox::SetTerminating(TTerminatingQuery terminating)
{
    m_session->SetTerminating(std::move(terminating));
}

int TPop3Inbox::Open(const TMailAccount& account, bool /*readOnly: a POP3 session changes nothing itself*/)
{
    m_session->Host = account.PopServer();
    m_session->Port = account.PopPort();
    m_session->UserId = account.PopAccount();
    m_session->Password = account.PopPassword();
    m_session->Security = account.PopSecurity();
    m_session->TrustedFingerprint = account.PopCertSha256();
    m_session->Connect();
    return m_session->MessageCount();
}

bool TPop3Inbox::Connected() const
{
    return m_session->Connected();
}

void TPop3Inbox::Close()
{
    // Disconnect is called only on a live session, so Close after a failed Open or a second Close
    // sends nothing.
    if (m_session->Connected())
        m_session->Disconnect();
}

void TPop3Inbox::EnablePipelining()
{
    m_session->EnablePipelining();
}

bool TPop3Inbox::PipelineBroken() const
{
    return m_session->PipelineBroken();
}

void TPop3Inbox::ReadHeader(int number, TMailMessage& message)
{
    // Cleared first, so fields of an earlier message never mix with the ones fetched for this
    // number.
    message.Clear();
    if (!m_session->FetchHeader(number, message))
        throw EHeaderNotRead(number, m_session->LastFailure());
}

int TPop3Inbox::Size(int number)
{
    return m_session->FetchSize(number);
}

bool TPop3Inbox::RetrieveMessage(int number, const std::function<bool(const QByteArray& line)>& sink,
                                 QString& refusal)
{
    if (m_session->RetrieveMessage(number, sink))
        return true;
    // The server's reply is appended, so the caller can show why the server refused RETR.
    refusal = QStringLiteral("the server refused RETR: ") + m_session->ReplyText();
    return false;
}

TRemovalPlace TPop3Inbox::Remove(int number)
{
    if (!m_session->DeleteMessage(number))
        throw EDeleteRefused(number);
    // A POP3 deletion has no place to report, so the removal place is default-constructed.
    return {};
}
