// The POP3 session against a real Dovecot server.
#include "protocols/Pop3Session.h"

#include "TestServers.h"

#include <QThread>
#include <gtest/gtest.h>

using siftgate::test::DovecotServer;

namespace {

// Every test shares the one Dovecot server and user "pat". The message counts below only hold if
// the mailbox starts empty.
class Pop3Dovecot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(QStringLiteral("pat"), QStringLiteral("pw1"));
        session.Host = dovecot.host();
        session.Port = dovecot.port();
        session.UserId = QStringLiteral("pat");
        session.Password = QStringLiteral("pw1");
        session.SetTimeout(10000);
    }

    // Puts a raw message with LF line ends straight into pat's mailbox.
    void Deliver(const QByteArray& message)
    {
        DovecotServer::instance().deliver(QStringLiteral("pat"), message);
    }

    TPop3Session session;
};

// The folded subject unfolds into single blanks. A quoted display name keeps its comma.
// SenderAddress lowercases the address. Message 3 has no From, Subject or Date, so those fields
// stay empty or zero.
TEST_F(Pop3Dovecot, LoginCountsAndReadsHeadersAndSizes)
{
    Deliver("From: \"Smith, John\" <John@Example.com>\n"
            "Subject: a long subject\n"
            "\tfolded once\n"
            "Date: Tue, 3 Jun 2003 10:20:30 +0200\n"
            "\n"
            "body line\n"
            ".leading dot\n");
    // Adjacent encoded words separated by a blank decode with that blank dropped, giving one run
    // ending in "aus".
    Deliver("From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\n"
            "Subject: Re: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?YXVz?=\n"
            "\n"
            "x\n");
    Deliver("X-Nothing: here\n\nno sender, subject or date\n");

    session.Connect();
    ASSERT_EQ(session.MessageCount(), 3);

    TMailMessage message;
    ASSERT_TRUE(session.FetchHeader(1, message));
    EXPECT_EQ(message.Subject, QStringLiteral("a long subject folded once"));
    EXPECT_EQ(message.Sender.Name, QStringLiteral("Smith, John"));
    EXPECT_EQ(SenderAddress(message.HeaderValue(QStringLiteral("From"))), QStringLiteral("john@example.com"));
    EXPECT_GT(message.Date, EncodeDate(2003, 6, 2));
    EXPECT_GT(session.FetchSize(1), 100);

    message.Clear();
    ASSERT_TRUE(session.FetchHeader(2, message));
    EXPECT_EQ(message.Subject, QString::fromUtf8("Re: Gr\xc3\xbc\xc3\x9f"
                                                 "eaus"));
    EXPECT_EQ(message.Sender.Name, QString::fromUtf8("J\xc3\xb6rg"));

    message.Clear();
    ASSERT_TRUE(session.FetchHeader(3, message));
    EXPECT_TRUE(message.Subject.isEmpty());
    EXPECT_TRUE(message.Sender.Address.isEmpty());
    EXPECT_EQ(message.Date, 0);

    message.Clear();
    EXPECT_FALSE(session.FetchHeader(4, message)); // no such message: -ERR
    EXPECT_TRUE(message.RawHeaders.isEmpty());
    // A message that does not exist gives a size of -1.
    EXPECT_EQ(session.FetchSize(4), -1);
    session.Disconnect();
}

// Connect throws EProtocolReply carrying the server's "-ERR" line with result 0, and the session
// is closed afterwards.
TEST_F(Pop3Dovecot, WrongPasswordRaisesTheServerLineAndCloses)
{
    session.Password = QStringLiteral("wrong");
    try {
        session.Connect();
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const EProtocolReply& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("-ERR"))) << e.message().toStdString();
        EXPECT_EQ(e.result(), 0);
    }
    EXPECT_FALSE(session.Connected());
}

// POP3 DELE only marks a message, and the removal happens when QUIT is accepted.
TEST_F(Pop3Dovecot, DeleteTakesEffectOnlyWithQuit)
{
    Deliver("Subject: one\n\n1\n");
    Deliver("Subject: two\n\n2\n");
    {
        TPop3Session dropped; // never sends QUIT: the server must keep the message
        dropped.Host = session.Host;
        dropped.Port = session.Port;
        dropped.UserId = session.UserId;
        dropped.Password = session.Password;
        dropped.Connect();
        EXPECT_TRUE(dropped.DeleteMessage(1));
    }
    session.Connect();
    ASSERT_EQ(session.MessageCount(), 2);
    EXPECT_TRUE(session.DeleteMessage(1));
    EXPECT_THROW(session.DeleteMessage(1), EProtocolReply); // already marked
    EXPECT_NO_THROW(session.Disconnect()); // the server's "+OK" to QUIT: the deletion is done

    const QList<QByteArray> left = DovecotServer::instance().messages(QStringLiteral("pat"));
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().contains("Subject: two"));
}

// Dovecot announces PIPELINING: 70 messages (more than two windows) read with commands in flight give the
// headers and sizes read one command at a time, and a deletion in between takes effect with the QUIT.
TEST_F(Pop3Dovecot, PipelinedScanReadsWhatTheScanOneAtATimeReads)
{
    // Seventy messages exceed two pipelining windows. Every seventh has a header line starting
    // with '.', which is dot-stuffed on the wire, so the comparison also covers unstuffing. Bodies
    // of i*13 bytes give every message a different size.
    constexpr int kMessages = 70;
    for (int i = 1; i <= kMessages; ++i)
        Deliver("From: sender" + QByteArray::number(i) + "@example.org\nSubject: message " +
                QByteArray::number(i) + "\n" + (i % 7 == 0 ? QByteArray(".Dotted: header\n") : QByteArray()) +
                "\n" + QByteArray(i * 13, 'x') + "\n");
    // Each message becomes one line holding the read flag, the header lines joined by '|' and the
    // size.
    const auto scan = [this](bool pipelining, int deleted) {
        QStringList seen;
        session.Connect();
        const int count = session.MessageCount();
        if (pipelining) {
            EXPECT_TRUE(session.EnablePipelining());
        }
        for (int n = 1; n <= count; ++n) {
            TMailMessage message;
            const bool read = session.FetchHeader(n, message);
            seen.append(QStringLiteral("%1 %2 %3")
                            .arg(read)
                            .arg(message.RawHeaders.join(u'|'))
                            .arg(session.FetchSize(n)));
            if (n == deleted) {
                EXPECT_TRUE(session.DeleteMessage(n));
            }
        }
        session.Disconnect();
        return seen;
    };
    const QStringList oneAtATime = scan(false, 0);
    ASSERT_EQ(oneAtATime.size(), kMessages);
    // The pipelined scan deletes message 40 mid-way yet must read the same as the one-at-a-time
    // scan, because deletion waits for QUIT; afterwards 69 messages remain.
    EXPECT_EQ(scan(true, 40), oneAtATime);
    EXPECT_EQ(DovecotServer::instance().messageCount(QStringLiteral("pat")), kMessages - 1);
}

} // namespace
