// The client side of SMTP as the filter uses it: one message per connection, EHLO with HELO fallback, no
// pipelining; a plain connection, implicit TLS or STARTTLS (EHLO again afterwards). Authentication (PLAIN,
// else LOGIN) only when asked for and announced by the server, and only after the chosen protection.
#pragma once

#include "protocols/LineConnection.h"
#include "protocols/MimeWriter.h"
#include "protocols/SessionFailure.h"

class QIODevice;

// Login: log in when the server announces AUTH (PLAIN when offered, else LOGIN); a server without AUTH
// gets none.
enum class TAuthenticationType
{
    None,
    Login
};

class TSmtpSession
{
public:
    explicit TSmtpSession(TSocketFactory factory = {});

    QString Host;
    int Port = 25;
    TAuthenticationType AuthenticationType = TAuthenticationType::None;
    QString UserId;
    QString Password;
    TSecurity Security = TSecurity::None;
    QString TrustedFingerprint; // SHA-256 of a certificate the user trusts by hand; empty: none
    QString MailAgent;          // "X-Mailer" of the sent message; empty: none

    void SetTerminating(TTerminatingQuery terminating)
    {
        m_connection.Hooks().Terminating = std::move(terminating);
    }
    void SetTimeout(int ms) { m_connection.Hooks().TimeoutMs = ms; }
    // The writer of the message text (its language decides the header charset).
    TMimeComposer& Composer() { return m_composer; }
    // The name sent with EHLO/HELO; the machine's host name unless set.
    void SetLocalHostName(const QString& name) { m_localHostName = name; }

    // Connects, reads the greeting, greets with EHLO (or HELO), protects the connection as chosen and logs
    // in when asked to; raises on failure (ETlsError when the protection cannot be had), closed again.
    void Connect();
    // One mail transaction: RSET, MAIL, RCPT per recipient, DATA, the message, ".". Raises on the first
    // refused step; an address that could break the command line is refused before anything is sent.
    void Send(const TOutgoingMessage& message);
    // One mail transaction for a message text that exists already (a kept message, sent on unchanged):
    // `prefix` (header lines with CR LF ends) first, then the text of `source` line by line (LF or CR LF
    // ends), dot-stuffed, in blocks, so a message of any size costs one block of memory. A lone CR or LF in
    // the text goes out as CR LF; the source itself is only read. Raises as Send.
    void SendText(const QString& sender, const QStringList& recipients, const QByteArray& prefix,
                  QIODevice& source);
    // Sends QUIT when connected (not waiting for the answer) and closes.
    void Disconnect();
    bool Connected() const { return m_connection.Connected(); }

    // The authentication mechanisms the server announced (upper case).
    const QStringList& AuthMechanisms() const { return m_authMechanisms; }

private:
    // The step of this session that awaits `command`, for the reason of an error it raises.
    TSessionStep Step(const QString& command, const QString& refused = QString());
    // SendCommand, an error explained as the step `command` (never the line itself: it may hold a secret).
    int Command(const QString& line, std::initializer_list<int> accepted, const QString& command,
                const QString& refused = QString());
    void BeginTransaction(const QString& sender, const QStringList& recipients);
    void WriteText(const QByteArray& prefix, QIODevice& source);
    void Greet();
    void SecureConnection();
    void ReadExtensions();
    void Authenticate();
    void WriteMessage(const QList<QByteArray>& lines);
    // Whether the start of a line still needs its dot-stuffing (the composer's lines come stuffed).
    enum class TStuffing
    {
        Needed,
        Done
    };
    void AppendLine(QByteArray& block, QByteArrayView line, TStuffing stuffing);

    TLineConnection m_connection;
    TMimeComposer m_composer;
    QString m_localHostName;
    QStringList m_extensions; // the EHLO keywords (upper case)
    QStringList m_authMechanisms;
    bool m_authenticated = false;
};
