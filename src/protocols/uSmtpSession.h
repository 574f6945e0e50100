// The client side of SMTP as the filter uses it: one message per connection, EHLO with HELO fallback, no
// TLS, no pipelining. Authentication (LOGIN) only when asked for and announced by the server.
#pragma once

#include "protocols/uLineConnection.h"
#include "protocols/uMimeWriter.h"

enum class TAuthenticationType { None, Login };

class TSmtpSession
{
public:
    explicit TSmtpSession(TSocketFactory factory = {});

    QString Host;
    int Port = 25;
    TAuthenticationType AuthenticationType = TAuthenticationType::None;
    QString UserId;
    QString Password;
    QString MailAgent; // "X-Mailer" of the sent message; empty: none

    void SetPump(TPumpCallback pump) { m_connection.Hooks().Pump = std::move(pump); }
    void SetTerminating(TTerminatingQuery terminating) { m_connection.Hooks().Terminating = std::move(terminating); }
    void SetTimeout(int ms) { m_connection.Hooks().TimeoutMs = ms; }
    // The writer of the message text (its language decides the header charset).
    TMimeComposer& Composer() { return m_composer; }
    // The name sent with EHLO/HELO; the machine's host name unless set.
    void SetLocalHostName(const QString& name) { m_localHostName = name; }

    // Connects, reads the greeting and greets with EHLO (or HELO); raises on failure, closed again.
    void Connect();
    // One mail transaction: RSET, MAIL, RCPT per recipient, DATA, the message, ".". Raises on the first
    // refused step; an address that could break the command line is refused before anything is sent.
    void Send(const TOutgoingMessage& message);
    // Sends QUIT when connected (not waiting for the answer) and closes.
    void Disconnect();
    bool Connected() const { return m_connection.Connected(); }

    // The authentication mechanisms the server announced (upper case).
    const QStringList& AuthMechanisms() const { return m_authMechanisms; }

private:
    void Greet();
    void ReadAuthMechanisms();
    void Authenticate();
    void WriteMessage(const QList<QByteArray>& lines);

    TLineConnection m_connection;
    TMimeComposer m_composer;
    QString m_localHostName;
    QStringList m_authMechanisms;
    bool m_authenticated = false;
};
