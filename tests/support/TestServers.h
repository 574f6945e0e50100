// Real mail servers for integration tests: a private Dovecot POP3 and IMAP instance (plain with STLS or
// STARTTLS, and implicit TLS on a second port, with a certificate of the test authority of
// TestCertificates.h; IMAP with a Junk folder marked \Junk and a Sent folder marked \Sent, and two more IMAP
// ports whose capability list leaves out MOVE, and MOVE and UIDPLUS) and SMTP servers
// (python3-aiosmtpd) on 127.0.0.1 with free ports: a plain one, and one with STARTTLS and AUTH. Each test
// program starts them on first use and stops them when the program ends, also when a test fails. Mail the
// SMTP server receives for "user@any.domain" is delivered into the Dovecot Maildir of "user" when that user
// exists, so a challenge sent through the SMTP server can be fetched back over POP3.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace siftgate::test {

class DovecotServer
{
public:
    // The program-wide instance, started on first use. A failure to start fails the calling test.
    static DovecotServer& instance();

    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }                // plain POP3, STLS offered
    quint16 tlsPort() const { return m_tlsPort; }          // implicit TLS
    quint16 imapPort() const { return m_imapPorts[0]; }    // plain IMAP, STARTTLS offered
    quint16 imapTlsPort() const { return m_imapPorts[1]; } // IMAP over implicit TLS
    // Plain IMAP of the same mailboxes whose servers offer no MOVE; the second one no UIDPLUS either. Each
    // listens on an address of its own, which selects its capability list.
    QString imapWithoutMoveHost(bool uidPlus) const { return uidPlus ? kNoMoveHost : kNoUidPlusHost; }
    quint16 imapWithoutMovePort(bool uidPlus) const { return m_imapPorts[uidPlus ? 2 : 3]; }
    QString mailRoot() const; // folder holding one Maildir per user

    // Creates the user (or resets it: password replaced, mailbox emptied). Returns the Maildir path.
    QString addUser(const QString& user, const QString& password);
    // Places one message into the user's Maildir ("new"), in the order of calls. LF or CRLF line ends.
    void deliver(const QString& user, const QByteArray& message);
    // Messages currently in the user's Maildir (new and cur), in delivery order, with LF line ends.
    QList<QByteArray> messages(const QString& user) const;
    int messageCount(const QString& user) const { return int(messages(user).size()); }
    // The same for another folder of the user ("Junk"), and the Maildir flag letters of each of its
    // messages ("S" seen, "T" deleted; empty for INBOX's new mail).
    QList<QByteArray> folderMessages(const QString& user, const QString& folder) const;
    QStringList folderFlags(const QString& user, const QString& folder) const;
    // Works on INBOX as another mail program would, over a connection of its own: LOGIN with `login` (the
    // command's arguments), SELECT INBOX, then `command` (e.g. "STORE 1 +FLAGS (\\Deleted)"). True when
    // the server answered each with OK.
    bool imapAsAnotherClient(const QByteArray& login, const QByteArray& command) const;
    // Dovecot applies a session's deletions after its answer to QUIT, which a client need not wait for:
    // waits up to `timeoutMs` for the user's mailbox to hold `count` messages, and returns how many it holds.
    int waitForMessageCount(const QString& user, int count, int timeoutMs = 5000) const;

    QString logText() const; // Dovecot's log, for failure messages

private:
    DovecotServer();
    bool start(QString* error);
    void stop();
    void writeConfig() const;
    void writePasswd(const QString& user, const QString& password) const;
    QStringList maildirFiles(const QString& user, const QString& folder = QString()) const;
    static inline const QString kNoMoveHost = QStringLiteral("127.0.0.2");
    static inline const QString kNoUidPlusHost = QStringLiteral("127.0.0.3");

    QTemporaryDir m_root;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    quint16 m_imapPorts[4] = {}; // plain, TLS, without MOVE, without MOVE and UIDPLUS
    uint m_uid = 0;
    uint m_gid = 0;
    QHash<QString, QString> m_passwords; // user -> password
    int m_deliveries = 0;
};

struct ReceivedMail
{
    QString mailFrom;
    QStringList rcptTo;
    QByteArray data; // the message as received after DATA, dot-unstuffed, CRLF line ends
};

class SmtpServer
{
public:
    // The program-wide instance, started on first use; delivers into DovecotServer::instance().
    static SmtpServer& instance();
    // A second instance for submission: STARTTLS with the test authority's certificate, and AUTH (PLAIN and
    // LOGIN, only after STARTTLS) required for mail, for the one user it knows.
    static SmtpServer& submissionInstance();
    static QString submissionUser() { return QStringLiteral("sender"); }
    static QString submissionPassword() { return QStringLiteral("s3cret pass"); }

    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }

    // Every message received since start or since clear(), in arrival order.
    QList<ReceivedMail> received() const;
    // The messages received once there are `count` of them, or whatever arrived by the time-out.
    QList<ReceivedMail> waitForReceived(int count, int timeoutMs = 5000) const;
    void clear();

private:
    explicit SmtpServer(bool submission);
    bool start(QString* error);
    bool m_submission;
    void stop();

    QTemporaryDir m_spool;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (for "server down" cases).
quint16 closedPort();

} // namespace siftgate::test
