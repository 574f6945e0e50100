#include "protocols/Pop3Session.h"

#include "protocols/SessionFailure.h"

#include <algorithm>

namespace {

constexpr int kOk = 1;
// The answer to QUIT confirms the deletions; a server that does not give it soon is not waited for longer.
constexpr int kQuitTimeoutMs = 10000;
// A TOP reply holds the header block and, from some servers, body lines we skip. Beyond this the server is
// taken for hostile and the reply for a protocol error.
constexpr qsizetype kMaxTopReplyBytes = 64 * kMaxLineLength;
// Messages whose TOP and LIST are in flight at most (64 commands, about 1 KiB): the commands always fit
// the socket buffers whole, so neither side can block on a write while the other waits to be read; more
// are sent when fewer than half of them are left.
constexpr int kPipelineWindow = 32;

QString TextAfterStatus(const QString& reply)
{
    return reply.mid(4);
}

// "+OK 3 1234": what follows the message number (all of it when there is no blank), or -1.
int SizeFromListReply(const QString& reply)
{
    if (reply.isEmpty())
        return -1;
    const QString text = TextAfterStatus(reply);
    const qsizetype blank = text.indexOf(u' ');
    bool ok = false;
    const int size = (blank < 0 ? text : text.mid(blank + 1)).toInt(&ok);
    return ok && size >= 0 ? size : -1; // a negative size is a damaged reply, not a size
}

// The message a LIST reply names, when it has the form "+OK n size"; -1 otherwise. With commands in flight
// this is how a reply that belongs to another command is told: TOP replies never have this form.
int ListReplyNumber(const QString& reply)
{
    const QStringList fields = TextAfterStatus(reply).split(u' ', Qt::SkipEmptyParts);
    bool numberOk = false;
    bool sizeOk = false;
    if (fields.size() != 2)
        return -1;
    const int number = fields[0].toInt(&numberOk);
    fields[1].toInt(&sizeOk);
    return numberOk && sizeOk && number >= 0 ? number : -1;
}

} // namespace

TPop3Session::TPop3Session(TSocketFactory factory) : m_connection(std::move(factory))
{
    // Any command of its own (DELE, RETR, QUIT...) has its reply behind those still in flight.
    m_connection.SetBeforeCommand([this] { CatchUp(); });
}

void TPop3Session::Connect()
{
    if (m_connection.Connected())
        throw ESiftGate(QStringLiteral("Already connected."));
    ResetPipeline();
    m_pipelineBroken = false;
    m_connection.SetTrustedFingerprint(TrustedFingerprint);
    RunSessionStep(Step(QString()),
                   [&] { m_connection.Open(Host, quint16(Port), Security == TSecurity::ImplicitTls); });
    try {
        RunSessionStep(Step(QStringLiteral("the greeting"), QStringLiteral("the connection")),
                       [&] { m_connection.ReadReply({kOk}); });
        if (Security == TSecurity::StartTls)
            SecureConnection();
        RunSessionStep(Step(QStringLiteral("USER"), QStringLiteral("the user name")),
                       [&] { m_connection.SendCommand(QStringLiteral("USER ") + UserId, {kOk}); });
        RunSessionStep(Step(QStringLiteral("PASS"), QStringLiteral("the password")),
                       [&] { m_connection.SendCommand(QStringLiteral("PASS ") + Password, {kOk}); });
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
    RunSessionStep(Step(QStringLiteral("CAPA")), [&] {
        if (m_connection.SendCommand(QStringLiteral("CAPA"), {}) != kOk)
            return;
        offered = false;
        qsizetype replyBytes = 0;
        for (QString line = ReadBoundedLine(replyBytes); line != QLatin1String(".");
             line = ReadBoundedLine(replyBytes))
            if (line.trimmed().compare(QLatin1String("STLS"), Qt::CaseInsensitive) == 0)
                offered = true;
    });
    if (!offered)
        throw ETlsError(QStringLiteral("The server does not offer STLS."));
    RunSessionStep(Step(QStringLiteral("STLS")), [&] {
        if (m_connection.SendCommand(QStringLiteral("STLS"), {}) != kOk)
            throw ETlsError(QStringLiteral("The server refused STLS: %1").arg(m_connection.ReplyText()));
        m_connection.StartTls();
    });
}

TSessionStep TPop3Session::Step(const QString& command, const QString& refused)
{
    return TSessionStep{Host, quint16(Port), m_connection.Hooks().TimeoutMs, command, refused};
}

int TPop3Session::MessageCount()
{
    RunSessionStep(Step(QStringLiteral("STAT")),
                   [&] { m_connection.SendCommand(QStringLiteral("STAT"), {kOk}); });
    const QString reply = m_connection.ReplyText();
    if (reply.isEmpty())
        return 0;
    // "+OK 3 1234": the first word after the status. A server that leaves the octet count out ("+OK 12")
    // still gives its whole number; a count below zero is a damaged reply, not an empty mailbox.
    const int count = StrToInt(TextAfterStatus(reply).section(u' ', 0, 0, QString::SectionSkipEmpty));
    if (count < 0)
        throw EProtocolReply(QStringLiteral("the server's message count is not valid: %1").arg(reply), -1);
    m_messageCount = count;
    return m_messageCount;
}

bool TPop3Session::EnablePipelining()
{
    CatchUp();
    ResetPipeline();
    bool offered = false;
    RunSessionStep(Step(QStringLiteral("CAPA")), [&] {
        if (m_connection.SendCommand(QStringLiteral("CAPA"), {}) != kOk)
            return;
        qsizetype replyBytes = 0;
        for (QString line = ReadBoundedLine(replyBytes); line != QLatin1String(".");
             line = ReadBoundedLine(replyBytes)) {
            if (line.section(u' ', 0, 0).compare(QLatin1String("PIPELINING"), Qt::CaseInsensitive) == 0)
                offered = true;
        }
    });
    m_pipelining = offered;
    return offered;
}

void TPop3Session::ResetPipeline()
{
    m_pipelining = false;
    m_sentUpTo = m_readUpTo = 0;
    m_ahead.clear();
    m_sizeOf = 0;
    m_size = -1;
}

bool TPop3Session::FetchHeader(int n, TMailMessage& message)
{
    m_lastFailure.clear();
    if (m_pipelining && m_connection.Connected() && n >= 1 && n <= m_messageCount &&
        n == (m_ahead.empty() ? m_readUpTo + 1 : m_ahead.front().number))
        return FetchHeaderInFlight(n, message);
    try {
        return RunSessionStep(Step(QStringLiteral("TOP %1").arg(n)), [&] {
            m_connection.SendCommand(QStringLiteral("TOP %1 0").arg(n), {kOk});
            qsizetype replyBytes = 0;
            const bool endedOnTerminator = ReadHeaderBlock(message, replyBytes);
            message.ParseHeaders();
            return endedOnTerminator || DrainToTerminator(replyBytes);
        });
    } catch (const ESiftGate& e) {
        m_lastFailure = e.reason();
        return false;
    }
}

bool TPop3Session::FetchHeaderInFlight(int n, TMailMessage& message)
{
    try {
        SendAhead(n);
        if (m_ahead.empty())
            ReadAhead();
        TReadAhead ahead = std::move(m_ahead.front());
        m_ahead.pop_front();
        message.RawHeaders += ahead.rawHeaders;
        if (ahead.headerRead)
            message.ParseHeaders();
        m_sizeOf = n;
        m_size = ahead.size;
        if (!ahead.headerRead)
            m_lastFailure = ahead.failure;
        return ahead.headerRead;
    } catch (const ESiftGate& e) {
        // Out of step or cut off: no reply on this connection can be trusted to be the one awaited.
        m_connection.Close();
        m_lastFailure = e.reason();
        return false;
    }
}

// Sends TOP and LIST for the messages from n on, up to the window, in one write, when fewer than half a
// window are in flight.
void TPop3Session::SendAhead(int n)
{
    const int last = std::min(m_messageCount, n + kPipelineWindow - 1);
    if (m_sentUpTo >= last || m_sentUpTo >= n + kPipelineWindow / 2)
        return;
    QByteArray commands;
    for (int k = std::max(m_sentUpTo + 1, n); k <= last; ++k)
        commands += "TOP " + QByteArray::number(k) + " 0\r\nLIST " + QByteArray::number(k) + "\r\n";
    RunSessionStep(Step(QStringLiteral("TOP %1").arg(std::max(m_sentUpTo + 1, n))),
                   [&] { m_connection.WriteBytes(commands); });
    m_sentUpTo = last;
}

// Reads the TOP and LIST replies of the next message in flight, under the rules of FetchHeader and
// FetchSize: a refused TOP gives a header not read; a refused LIST is out of step.
void TPop3Session::ReadAhead()
{
    TReadAhead ahead;
    ahead.number = m_readUpTo + 1;
    RunSessionStep(Step(QStringLiteral("TOP %1").arg(ahead.number)), [&] {
        if (m_connection.ReadReply({}) == kOk) {
            if (ListReplyNumber(m_connection.ReplyText()) >= 0)
                FailOutOfStep(m_connection.ReplyText()); // a LIST reply one too many before it
            TMailMessage message;
            qsizetype replyBytes = 0;
            const bool endedOnTerminator = ReadHeaderBlock(message, replyBytes);
            ahead.headerRead = endedOnTerminator || DrainToTerminator(replyBytes);
            ahead.rawHeaders = std::move(message.RawHeaders);
        } else {
            ahead.failure = QStringLiteral("the server refused TOP %1: %2")
                                .arg(ahead.number)
                                .arg(m_connection.ReplyText());
        }
    });
    RunSessionStep(Step(QStringLiteral("LIST %1").arg(ahead.number)), [&] {
        // STAT counted the message, so its LIST has a size: a refusal, like a size of another message,
        // is the reply to some other command.
        if (m_connection.ReadReply({}) != kOk || ListReplyNumber(m_connection.ReplyText()) != ahead.number)
            FailOutOfStep(m_connection.ReplyText());
        ahead.size = SizeFromListReply(m_connection.ReplyText());
    });
    m_readUpTo = ahead.number;
    m_ahead.push_back(std::move(ahead));
}

// Reads every reply still in flight, so that the next command's reply is the next one to come.
void TPop3Session::CatchUp()
{
    if (!m_pipelining)
        return;
    try {
        while (m_readUpTo < m_sentUpTo)
            ReadAhead();
    } catch (...) {
        m_connection.Close();
        throw;
    }
    // A server speaks only when asked: bytes already here answer no command of ours, and the next command
    // would take them for its own reply (a doubled reply at the end of the window).
    if (m_connection.HasUnreadBytes())
        FailOutOfStep(QStringLiteral("more than the replies to the commands sent"));
}

[[noreturn]] void TPop3Session::FailOutOfStep(const QString& reply)
{
    m_pipelineBroken = true;
    m_connection.Close();
    throw EProtocolReply(QStringLiteral("A reply out of step with the commands in flight: ") + reply, -1);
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
            throw EProtocolReply(QStringLiteral("Header block longer than %1 bytes.").arg(kMaxLineLength),
                                 -1);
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
    if (m_pipelining && n == m_sizeOf)
        return m_size; // read with the header
    try {
        m_connection.SendCommand(QStringLiteral("LIST %1").arg(n), {kOk});
        return SizeFromListReply(m_connection.ReplyText());
    } catch (const ESiftGate&) {
        return -1; // the size is not needed to judge the message
    }
}

bool TPop3Session::RetrieveMessage(int n, const std::function<bool(const QByteArray& line)>& sink)
{
    return RunSessionStep(Step(QStringLiteral("RETR %1").arg(n)), [&] {
        if (m_connection.SendCommand(QStringLiteral("RETR %1").arg(n), {}) != kOk)
            return false;
        // Each line is bounded by the connection; each wait for more of the text by the time-out, sliced so
        // that a shutdown can end it.
        bool taken = true;
        while (true) {
            QByteArray line = m_connection.ReadRawLine();
            if (line == ".")
                return taken;
            if (line.startsWith('.'))
                line.remove(0, 1);
            taken = taken && sink(line);
        }
    });
}

bool TPop3Session::DeleteMessage(int n)
{
    return RunSessionStep(Step(QStringLiteral("DELE %1").arg(n)), [&] {
        return m_connection.SendCommand(QStringLiteral("DELE %1").arg(n), {kOk}) == kOk;
    });
}

void TPop3Session::Disconnect()
{
    TWaitHooks& hooks = m_connection.Hooks();
    const int timeoutMs = hooks.TimeoutMs;
    hooks.TimeoutMs = std::min(timeoutMs, kQuitTimeoutMs);
    try {
        RunSessionStep(Step(QStringLiteral("QUIT")),
                       [&] { m_connection.SendCommand(QStringLiteral("Quit"), {kOk}); });
    } catch (...) {
        hooks.TimeoutMs = timeoutMs;
        m_connection.Close();
        ResetPipeline();
        throw;
    }
    hooks.TimeoutMs = timeoutMs;
    m_connection.Close();
    ResetPipeline();
}
