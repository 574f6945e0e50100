#include "protocols/SmtpSession.h"

#include "protocols/SessionFailure.h"

#include <QHostInfo>
#include <QIODevice>

namespace {

constexpr int kServiceReady = 220;
constexpr int kOk = 250;
constexpr int kStartMailInput = 354;
constexpr int kAuthContinue = 334;
constexpr int kAuthSucceeded = 235;
constexpr int kReadyToStartTls = 220;
constexpr qsizetype kWriteBlock = 32768;

} // namespace

TSmtpSession::TSmtpSession(TSocketFactory factory) : m_connection(std::move(factory)) {}

void TSmtpSession::Connect()
{
    m_authenticated = false;
    m_connection.SetTrustedFingerprint(TrustedFingerprint);
    RunSessionStep(Step(QString()),
                   [&] { m_connection.Open(Host, quint16(Port), Security == TSecurity::ImplicitTls); });
    try {
        RunSessionStep(Step(QStringLiteral("the greeting"), QStringLiteral("the connection")),
                       [&] { m_connection.ReadReply({kServiceReady}); });
        Greet();
        if (Security == TSecurity::StartTls)
            SecureConnection();
        Authenticate();
    } catch (...) {
        Disconnect();
        throw;
    }
}

TSessionStep TSmtpSession::Step(const QString& command, const QString& refused)
{
    return TSessionStep{Host, quint16(Port), m_connection.Hooks().TimeoutMs, command, refused};
}

int TSmtpSession::Command(const QString& line, std::initializer_list<int> accepted, const QString& command,
                          const QString& refused)
{
    return RunSessionStep(Step(command, refused), [&] { return m_connection.SendCommand(line, accepted); });
}

void TSmtpSession::Greet()
{
    QString hostName = m_localHostName.isEmpty() ? QHostInfo::localHostName() : m_localHostName;
    if (hostName.isEmpty())
        hostName = QStringLiteral("localhost");
    m_extensions.clear();
    m_authMechanisms.clear();
    if (Command(QStringLiteral("ehlo ") + hostName, {}, QStringLiteral("EHLO")) == kOk)
        ReadExtensions();
    else
        Command(QStringLiteral("Helo ") + hostName, {kOk}, QStringLiteral("HELO"));
}

// STARTTLS when the server announced it, the handshake, and EHLO again: what the server announced before
// the handshake is forgotten (RFC 3207). Anything but success ends the session before any password or mail.
void TSmtpSession::SecureConnection()
{
    if (!m_extensions.contains(QStringLiteral("STARTTLS")))
        throw ETlsError(QStringLiteral("The server does not offer STARTTLS."));
    Command(QStringLiteral("STARTTLS"), {kReadyToStartTls}, QStringLiteral("STARTTLS"));
    m_connection.StartTls();
    Greet();
}

// The keyword of every line after the first; the mechanisms of "250-AUTH LOGIN PLAIN" or the old
// "250-AUTH=LOGIN".
void TSmtpSession::ReadExtensions()
{
    const QStringList& lines = m_connection.ReplyLines();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = lines[i].toUpper();
        m_extensions.append(line.mid(4).section(u' ', 0, 0));
        if (line.mid(4, 4) != QLatin1String("AUTH") || line.size() < 9 ||
            (line[8] != u' ' && line[8] != u'='))
            continue;
        for (const QString& word : line.mid(9).split(u' ', Qt::SkipEmptyParts))
            if (!m_authMechanisms.contains(word))
                m_authMechanisms.append(word);
    }
}

void TSmtpSession::Authenticate()
{
    if (AuthenticationType != TAuthenticationType::Login || m_authenticated)
        return;
    if (m_authMechanisms.contains(QStringLiteral("PLAIN"))) {
        const QByteArray credentials = '\0' + UserId.toUtf8() + '\0' + Password.toUtf8();
        Command(QStringLiteral("AUTH PLAIN ") + QString::fromLatin1(credentials.toBase64()), {kAuthSucceeded},
                QStringLiteral("AUTH PLAIN"), QStringLiteral("the login"));
    } else if (m_authMechanisms.contains(QStringLiteral("LOGIN"))) {
        const QString login = QStringLiteral("AUTH LOGIN");
        Command(login, {kAuthContinue}, login);
        Command(QString::fromLatin1(UserId.toUtf8().toBase64()), {kAuthContinue}, login,
                QStringLiteral("the user name"));
        Command(QString::fromLatin1(Password.toUtf8().toBase64()), {kAuthSucceeded}, login,
                QStringLiteral("the login"));
    } else {
        return; // a server that offers no mechanism we know gets none, as one that offers no AUTH
    }
    m_authenticated = true;
}

void TSmtpSession::Send(const TOutgoingMessage& message)
{
    QStringList recipients;
    for (const QList<TAddressItem>* list : {&message.To, &message.CC, &message.BCC})
        for (const TAddressItem& item : *list)
            recipients.append(item.Address);
    CheckWireAddress(message.Sender.Address);
    for (const QString& address : recipients)
        CheckWireAddress(address);
    TOutgoingMessage outgoing = message;
    outgoing.SetExtraHeader(QStringLiteral("X-Mailer"), MailAgent);
    const QList<QByteArray> lines = m_composer.Compose(outgoing); // an unreadable attachment fails here

    BeginTransaction(message.Sender.Address, recipients);
    RunSessionStep(Step(QStringLiteral("DATA")), [&] { WriteMessage(lines); });
    Command(QStringLiteral("."), {kOk}, QStringLiteral("the end of the message"),
            QStringLiteral("the message"));
}

void TSmtpSession::SendText(const QString& sender, const QStringList& recipients, const QByteArray& prefix,
                            QIODevice& source)
{
    CheckWireAddress(sender);
    for (const QString& address : recipients)
        CheckWireAddress(address);
    BeginTransaction(sender, recipients);
    RunSessionStep(Step(QStringLiteral("DATA")), [&] { WriteText(prefix, source); });
    Command(QStringLiteral("."), {kOk}, QStringLiteral("the end of the message"),
            QStringLiteral("the message"));
}

// RSET, MAIL, RCPT per recipient and DATA: up to the server's invitation to send the text.
void TSmtpSession::BeginTransaction(const QString& sender, const QStringList& recipients)
{
    Command(QStringLiteral("Rset"), {}, QStringLiteral("RSET"));
    Command(QStringLiteral("Mail from:<%1>").arg(sender), {kOk}, QStringLiteral("MAIL FROM"),
            QStringLiteral("the sender %1").arg(sender));
    for (const QString& address : recipients)
        Command(QStringLiteral("RCPT to:<%1>").arg(address), {kOk}, QStringLiteral("RCPT TO"),
                QStringLiteral("the recipient %1").arg(address));
    Command(QStringLiteral("Data"), {kStartMailInput}, QStringLiteral("DATA"));
}

void TSmtpSession::WriteText(const QByteArray& prefix, QIODevice& source)
{
    QByteArray block = prefix;
    while (!source.atEnd()) {
        QByteArray line = source.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        AppendLine(block, line, TStuffing::Needed);
    }
    if (!block.isEmpty())
        m_connection.WriteBytes(block);
}

void TSmtpSession::WriteMessage(const QList<QByteArray>& lines)
{
    QByteArray block;
    for (const QByteArray& line : lines)
        AppendLine(block, line, TStuffing::Done);
    if (!block.isEmpty())
        m_connection.WriteBytes(block);
}

// A CR or LF inside a line (a kept message holds the lone CRs a server sent) goes out as a line break of its
// own, CR LF: a server that took a lone one for a line end would read what follows ".<CR>" as commands of
// this session. Every piece after such a break is dot-stuffed, so no line of the text can end the data.
// Lines go out in blocks of about 32 KiB: one write per block, not per line.
void TSmtpSession::AppendLine(QByteArray& block, QByteArrayView line, TStuffing stuffing)
{
    bool stuff = stuffing == TStuffing::Needed;
    qsizetype start = 0;
    while (true) {
        qsizetype end = start;
        while (end < line.size() && line[end] != '\r' && line[end] != '\n')
            ++end;
        if (stuff && end > start && line[start] == '.')
            block += '.';
        block += line.sliced(start, end - start);
        block += "\r\n";
        if (end == line.size())
            break;
        start = end + (line[end] == '\r' && end + 1 < line.size() && line[end + 1] == '\n' ? 2 : 1);
        stuff = true;
    }
    if (block.size() >= kWriteBlock) {
        m_connection.WriteBytes(block);
        block.clear();
    }
}

void TSmtpSession::Disconnect()
{
    m_authenticated = false;
    if (!m_connection.Connected()) {
        m_connection.Close();
        return;
    }
    try {
        m_connection.WriteLine(QStringLiteral("Quit"));
    } catch (const ESiftGate&) {
        // The server has gone already; the connection is closed either way.
    }
    m_connection.Close();
}
