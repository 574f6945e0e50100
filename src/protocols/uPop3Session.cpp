#include "protocols/uPop3Session.h"

#include <algorithm>

namespace {

constexpr int kOk = 1;
// The answer to QUIT confirms the deletions; a server that does not give it soon is not waited for longer.
constexpr int kQuitTimeoutMs = 10000;
// A TOP reply holds the header block and, from some servers, body lines we skip. Beyond this the server is
// taken for hostile and the reply for a protocol error.
constexpr qsizetype kMaxTopReplyBytes = 64 * kMaxLineLength;

QString TextAfterStatus(const QString& reply)
{
    return reply.mid(4);
}

} // namespace

TPop3Session::TPop3Session(TSocketFactory factory) : m_connection(std::move(factory)) {}

void TPop3Session::Connect()
{
    if (m_connection.Connected())
        throw ESiftGate(QStringLiteral("Already connected."));
    m_connection.SetTrustedFingerprint(TrustedFingerprint);
    m_connection.Open(Host, quint16(Port), Security == TSecurity::ImplicitTls);
    try {
        m_connection.ReadReply({kOk});
        if (Security == TSecurity::StartTls)
            SecureConnection();
        m_connection.SendCommand(QStringLiteral("USER ") + UserId, {kOk});
        m_connection.SendCommand(QStringLiteral("PASS ") + Password, {kOk});
    } catch (...) {
        try {
            Disconnect();
        } catch (const ESiftGate&) {
            // The login error is the one to report.
        }
        throw;
    }
}

// CAPA, then STLS when the server lists it (or does not know CAPA: then STLS itself tells), then the
// handshake. Anything but success ends the session before the password is sent.
void TPop3Session::SecureConnection()
{
    bool offered = true;
    if (m_connection.SendCommand(QStringLiteral("CAPA"), {}) == kOk) {
        offered = false;
        qsizetype replyBytes = 0;
        for (QString line = ReadBoundedLine(replyBytes); line != QLatin1String("."); line = ReadBoundedLine(replyBytes))
            if (line.trimmed().compare(QLatin1String("STLS"), Qt::CaseInsensitive) == 0)
                offered = true;
    }
    if (!offered)
        throw ETlsError(QStringLiteral("The server does not offer STLS."));
    if (m_connection.SendCommand(QStringLiteral("STLS"), {}) != kOk)
        throw ETlsError(QStringLiteral("The server refused STLS: %1").arg(m_connection.ReplyText()));
    m_connection.StartTls();
}

int TPop3Session::MessageCount()
{
    m_connection.SendCommand(QStringLiteral("STAT"), {kOk});
    const QString reply = m_connection.ReplyText();
    if (reply.isEmpty())
        return 0;
    // "+OK 3 1234": the text from the fifth character without the last one, up to its first blank.
    const QString counts = reply.mid(4, reply.size() - 5);
    return StrToInt(counts.section(u' ', 0, 0));
}

bool TPop3Session::FetchHeader(int n, TMailMessage& message)
{
    try {
        m_connection.SendCommand(QStringLiteral("TOP %1 0").arg(n), {kOk});
        qsizetype replyBytes = 0;
        const bool endedOnTerminator = ReadHeaderBlock(message, replyBytes);
        message.ParseHeaders();
        return endedOnTerminator || DrainToTerminator(replyBytes);
    } catch (...) {
        return false;
    }
}

// Reads header lines up to the empty line; true when the "." line came first (a message without body).
// The lines are kept, so their total has the bound of one line; body lines after them are only skipped.
bool TPop3Session::ReadHeaderBlock(TMailMessage& message, qsizetype& replyBytes)
{
    while (true) {
        QString line = ReadBoundedLine(replyBytes);
        if (line == QLatin1String("."))
            return true;
        if (line.isEmpty())
            return false;
        if (replyBytes > kMaxLineLength) {
            m_connection.Close();
            throw EProtocolReply(QStringLiteral("Header block longer than %1 bytes.").arg(kMaxLineLength), -1);
        }
        if (line.startsWith(QLatin1String("..")))
            line.remove(0, 1);
        message.RawHeaders.append(line);
    }
}

// Skips body lines a server may send along, so the next command reads its own reply.
bool TPop3Session::DrainToTerminator(qsizetype& replyBytes)
{
    while (ReadBoundedLine(replyBytes) != QLatin1String("."))
        ;
    return true;
}

QString TPop3Session::ReadBoundedLine(qsizetype& replyBytes)
{
    const QString line = m_connection.ReadLine();
    replyBytes += line.size() + 2;
    if (replyBytes > kMaxTopReplyBytes) {
        m_connection.Close();
        throw EProtocolReply(QStringLiteral("Reply longer than %1 bytes.").arg(kMaxTopReplyBytes), -1);
    }
    return line;
}

int TPop3Session::FetchSize(int n)
{
    try {
        m_connection.SendCommand(QStringLiteral("LIST %1").arg(n), {kOk});
        const QString reply = m_connection.ReplyText();
        if (reply.isEmpty())
            return -1;
        // "+OK 3 1234": what follows the message number (all of it when there is no blank).
        const QString text = TextAfterStatus(reply);
        const qsizetype blank = text.indexOf(u' ');
        bool ok = false;
        const int size = (blank < 0 ? text : text.mid(blank + 1)).toInt(&ok);
        return ok ? size : -1;
    } catch (...) {
        return -1;
    }
}

bool TPop3Session::RetrieveMessage(int n, const std::function<bool(const QByteArray& line)>& sink)
{
    if (m_connection.SendCommand(QStringLiteral("RETR %1").arg(n), {}) != kOk)
        return false;
    // Each line is bounded by the connection; each wait for more of the text by the time-out, with the pump
    // running between its slices.
    bool taken = true;
    while (true) {
        QByteArray line = m_connection.ReadRawLine();
        if (line == ".")
            return taken;
        if (line.startsWith('.'))
            line.remove(0, 1);
        taken = taken && sink(line);
    }
}

bool TPop3Session::DeleteMessage(int n)
{
    return m_connection.SendCommand(QStringLiteral("DELE %1").arg(n), {kOk}) == kOk;
}

void TPop3Session::Disconnect()
{
    TWaitHooks& hooks = m_connection.Hooks();
    const int timeoutMs = hooks.TimeoutMs;
    hooks.TimeoutMs = std::min(timeoutMs, kQuitTimeoutMs);
    try {
        m_connection.SendCommand(QStringLiteral("Quit"), {kOk});
    } catch (...) {
        hooks.TimeoutMs = timeoutMs;
        m_connection.Close();
        throw;
    }
    hooks.TimeoutMs = timeoutMs;
    m_connection.Close();
}
