#include "protocols/uPop3Session.h"

namespace {

constexpr int kOk = 1;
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
    m_connection.Open(Host, quint16(Port));
    try {
        m_connection.ReadReply({kOk});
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

bool TPop3Session::DeleteMessage(int n)
{
    return m_connection.SendCommand(QStringLiteral("DELE %1").arg(n), {kOk}) == kOk;
}

void TPop3Session::Disconnect()
{
    try {
        m_connection.WriteLine(QStringLiteral("Quit"));
    } catch (...) {
        m_connection.Close();
        throw;
    }
    m_connection.Close();
}
