// The harness itself: both servers answer, a delivered message comes back over POP3, and mail sent to the
// SMTP server is stored and lands in the recipient's mailbox.
#include "TestServers.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace siftgate::test;

namespace {

// A minimal line exchange, independent of the program's own clients.
class Peer
{
public:
    // Connects with a five-second limit. A failed connection is recorded as a test failure, but
    // the object stays usable, and every later read then returns a null array.
    Peer(const QString& host, quint16 port)
    {
        m_socket.connectToHost(host, port);
        EXPECT_TRUE(m_socket.waitForConnected(5000)) << m_socket.errorString().toStdString();
    }
    QByteArray line()
    {
        // Waits until a whole line is buffered. After five seconds without new data it returns a
        // null array, which callers treat as the end of the reply.
        while (!m_socket.canReadLine())
            if (!m_socket.waitForReadyRead(5000))
                return {};
        // The line comes back without its CR LF and without surrounding blanks, so replies compare
        // directly with strings such as "+OK".
        return m_socket.readLine().trimmed();
    }
    // Sends one line ended by CRLF and returns only the first line of the answer. The rest of a
    // multi-line answer must be read with multiline() or smtpReply().
    QByteArray command(const QByteArray& text)
    {
        m_socket.write(text + "\r\n");
        m_socket.flush();
        return line();
    }
    // Reads a multi-line reply up to "." (POP3) and returns it without the terminator.
    QList<QByteArray> multiline()
    {
        QList<QByteArray> lines;
        // Stops at the "." terminator or at a null line from a time-out, so a server that ends its
        // reply early cannot hang the test.
        for (QByteArray l = line(); l != "." && !l.isNull(); l = line())
            lines.append(l);
        return lines;
    }
    QByteArray smtpReply()
    {
        QByteArray l = line();
        // A fourth character '-' marks an SMTP continuation line, as in "250-PIPELINING". These
        // lines are skipped, and the final line, such as "250 HELP", is returned.
        while (l.size() > 3 && l.at(3) == '-')
            l = line();
        return l;
    }

private:
    QTcpSocket m_socket;
};

} // namespace

TEST(TestServers, DovecotServesDeliveredMailAndCommitsDeletes)
{
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
    dovecot.deliver(QStringLiteral("alice"), "From: bob@example.org\nSubject: first\n\nbody one\n");
    dovecot.deliver(QStringLiteral("alice"),
                    "From: carol@example.org\r\nSubject: second\r\n\r\nbody two\r\n");

    {
        // The first session runs in a scope of its own: the wrong password is refused, and its
        // socket closes before the real login below.
        Peer pop(dovecot.host(), dovecot.port());
        ASSERT_TRUE(pop.line().startsWith("+OK"));
        EXPECT_TRUE(pop.command("USER alice").startsWith("+OK"));
        EXPECT_TRUE(pop.command("PASS wrong").startsWith("-ERR"));
    }
    Peer pop(dovecot.host(), dovecot.port());
    ASSERT_TRUE(pop.line().startsWith("+OK"));
    pop.command("USER alice");
    ASSERT_TRUE(pop.command("PASS secret").startsWith("+OK"));
    // Both messages count, the one delivered with LF line ends and the one with CRLF.
    EXPECT_TRUE(pop.command("STAT").startsWith("+OK 2 "));
    // TOP with zero body lines returns only the header of the second message, read up to the
    // terminator by multiline().
    ASSERT_TRUE(pop.command("TOP 2 0").startsWith("+OK"));
    const QList<QByteArray> header = pop.multiline();
    EXPECT_TRUE(header.contains("Subject: second"));
    // Only message 1 is marked. QUIT commits the deletion, so the mailbox check below expects just
    // the second message.
    EXPECT_TRUE(pop.command("DELE 1").startsWith("+OK"));
    EXPECT_TRUE(pop.command("QUIT").startsWith("+OK"));

    const QList<QByteArray> left = dovecot.messages(QStringLiteral("alice"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().contains("Subject: second"));
}

TEST(TestServers, SmtpStoresMailAndDeliversIntoMailboxes)
{
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.addUser(QStringLiteral("dave"), QStringLiteral("pw"));
    SmtpServer& smtp = SmtpServer::instance();
    smtp.clear();

    Peer peer(smtp.host(), smtp.port());
    ASSERT_TRUE(peer.smtpReply().startsWith("220"));
    EXPECT_TRUE(peer.command("EHLO client.test").startsWith("250"));
    // command() returned only the first EHLO line; this reads the remaining extension lines up to
    // the last one.
    peer.smtpReply();
    EXPECT_TRUE(peer.command("MAIL FROM:<sender@example.org>").startsWith("250"));
    EXPECT_TRUE(peer.command("RCPT TO:<dave@elsewhere.example>").startsWith("250"));
    EXPECT_TRUE(peer.command("DATA").startsWith("354"));
    // The whole message goes out in one write. "..dotted" is a dot-stuffed line, and the lone "."
    // ends DATA, so the stored copy must hold ".dotted".
    EXPECT_TRUE(peer.command("Subject: hello\r\n\r\n..dotted\r\nplain\r\n.").startsWith("250"));
    peer.command("QUIT");

    const QList<ReceivedMail> received = smtp.received();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().mailFrom, QStringLiteral("sender@example.org"));
    EXPECT_EQ(received.first().rcptTo, QStringList{QStringLiteral("dave@elsewhere.example")});
    EXPECT_TRUE(received.first().data.contains("\r\n.dotted\r\n"));

    // The recipient's domain differs, yet the message lands in dave's Maildir: delivery goes by
    // the part before "@", stored with LF line ends.
    const QList<QByteArray> inbox = dovecot.messages(QStringLiteral("dave"));
    ASSERT_EQ(inbox.size(), 1);
    EXPECT_TRUE(inbox.first().contains("Subject: hello\n"));
}

TEST(TestServers, ClosedPortRefusesConnections)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), closedPort());
    EXPECT_FALSE(socket.waitForConnected(2000));
}

TEST(TestServers, UsersAddedBetweenLoginsCanLogInAtOnce)
{
    DovecotServer& dovecot = DovecotServer::instance();
    // Each attempt uses a fresh connection, skips the greeting and returns the PASS reply. QUIT
    // ends the session before the next attempt.
    const auto login = [&](const QByteArray& user, const QByteArray& password) {
        Peer pop(dovecot.host(), dovecot.port());
        pop.line();
        pop.command("USER " + user);
        const QByteArray reply = pop.command("PASS " + password);
        pop.command("QUIT");
        return reply;
    };
    for (int i = 0; i < 3; ++i) {
        const QString user = QStringLiteral("quick%1").arg(i);
        // The login follows addUser at once, with no wait, so the new password file must already
        // be in effect.
        dovecot.addUser(user, QStringLiteral("pw%1").arg(i));
        EXPECT_TRUE(login(user.toUtf8(), "pw" + QByteArray::number(i)).startsWith("+OK")) << i;
    }
    // Calling addUser again for an existing user replaces the password; the old password must then
    // be refused.
    dovecot.addUser(QStringLiteral("quick0"), QStringLiteral("changed"));
    EXPECT_TRUE(login("quick0", "changed").startsWith("+OK"));
    EXPECT_TRUE(login("quick0", "pw0").startsWith("-ERR"));
}
