// The IMAP session against a real Dovecot server: login under each protection, header fetch in chunks that
// leaves mail unread, moves into the Junk folder with and without MOVE and UIDPLUS, folders, search,
// restore after a change of UIDVALIDITY, and IDLE.
#include "protocols/ImapSession.h"

#include "TestCertificates.h"
#include "TestServers.h"

#include <QDir>
#include <gtest/gtest.h>

using siftgate::test::DovecotServer;
using siftgate::test::TestCertificates;

namespace {

const QString kUser = QStringLiteral("imapuser");
// Quote, backslash and blank: the password only passes when the session quotes it right.
const QString kPassword = QStringLiteral("p\"w \\x");

QByteArray Message(int n)
{
    return "From: sender" + QByteArray::number(n) + "@example.org\nTo: imapuser@example.net\nSubject: note " +
           QByteArray::number(n) + "\nMessage-ID: <m" + QByteArray::number(n) + "@example.org>\n\nbody " +
           QByteArray::number(n) + "\n";
}

// Fetched mail comes back with CRLF line ends, so expected headers and sizes are compared against
// this form and not against what Message() returns.
QByteArray Crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

class ImapDovecot : public ::testing::Test
{
protected:
    // The static lambda adds the test authority to the trusted certificates once per process; the
    // ASSERT still runs in every test and would stop it if that step had not completed.
    void SetUp() override
    {
        DovecotServer& dovecot = DovecotServer::instance();
        static const bool trusted = [] {
            AddTrustedCaCertificatesForTests(TestCertificates::instance().authority());
            return true;
        }();
        ASSERT_TRUE(trusted);
        dovecot.addUser(kUser, kPassword);
        Prepare(session, dovecot.imapPort());
    }

    // Every session logs in with kUser and kPassword, so the quoting of the password is exercised
    // on each connection; the host can be overridden for the server variants without MOVE.
    static void Prepare(TImapSession& imap, quint16 port, const QString& host = QStringLiteral("127.0.0.1"))
    {
        imap.Host = host;
        imap.Port = port;
        imap.UserId = kUser;
        imap.Password = kPassword;
        imap.SetTimeout(10000);
    }

    // Numbering starts at 1, so the message with UID n in a mailbox delivered this way is
    // Message(n), as the fetch test checks.
    void Deliver(int count)
    {
        for (int n = 1; n <= count; ++n)
            DovecotServer::instance().deliver(kUser, Message(n));
    }

    QList<TImapHeader> FetchAll(TImapSession& imap)
    {
        QList<TImapHeader> headers;
        // Each header is moved out of the callback into the list, so the list keeps the order in
        // which FetchHeaders delivers them.
        imap.FetchHeaders([&](TImapHeader&& header) { headers.append(std::move(header)); });
        return headers;
    }

    // Another mail program marks a message deleted, as any client may.
    static void MarkDeletedByAnotherClient(quint32 uid)
    {
        // The login line is written by hand: kPassword's quote and backslash are escaped and the
        // whole is quoted, so this string must change whenever kPassword does.
        EXPECT_TRUE(DovecotServer::instance().imapAsAnotherClient(
            "imapuser \"p\\\"w \\\\x\"", "UID STORE " + QByteArray::number(uid) + " +FLAGS (\\Deleted)"));
    }

    TImapSession session;
};

TEST_F(ImapDovecot, EachProtectionLogsInAndChunkedFetchLeavesMailUnread)
{
    // StartTls is paired with a read-only select, so one case also checks that ReadOnly is
    // reported; only ImplicitTls connects to the TLS port.
    const struct
    {
        TSecurity security;
        bool tlsPort;
        bool readOnly;
    } cases[] = {{TSecurity::None, false, false},
                 {TSecurity::StartTls, false, true},
                 {TSecurity::ImplicitTls, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.security));
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(kUser, kPassword);
        Deliver(5);
        TImapSession imap;
        Prepare(imap, c.tlsPort ? dovecot.imapTlsPort() : dovecot.imapPort());
        imap.Security = c.security;
        // With five messages and chunks of two, the headers arrive over several requests, so a
        // lost or repeated message at a chunk boundary would show in the count or the UIDs.
        imap.FetchChunk = 2;
        imap.Connect();
        EXPECT_TRUE(imap.HasCapability(QStringLiteral("IDLE")));
        const TImapMailbox inbox = imap.Select(QStringLiteral("INBOX"), c.readOnly);
        EXPECT_EQ(inbox.Exists, 5u);
        EXPECT_NE(inbox.UidValidity, 0u);
        EXPECT_EQ(inbox.ReadOnly, c.readOnly);
        const QList<TImapHeader> headers = FetchAll(imap);
        ASSERT_EQ(headers.size(), 5);
        for (int n = 1; n <= 5; ++n) {
            const QByteArray whole = Crlf(Message(n));
            EXPECT_EQ(headers[n - 1].Uid, quint32(n));
            // The expected header keeps the empty line that ends it, because the +4 includes the
            // "\r\n\r\n"; Size is the length of the whole CRLF message.
            EXPECT_EQ(headers[n - 1].Header, whole.left(whole.indexOf("\r\n\r\n") + 4));
            EXPECT_EQ(headers[n - 1].Size, whole.size());
        }
        imap.Disconnect();
        EXPECT_FALSE(imap.Connected());
        // 'S' is the maildir Seen flag: fetching headers must not mark any message read.
        for (const QString& flags : dovecot.folderFlags(kUser, QString()))
            EXPECT_FALSE(flags.contains(u'S')) << flags.toStdString();
    }
}

TEST_F(ImapDovecot, WrongPasswordGivesAReasonWithoutTheSecret)
{
    session.Password = QStringLiteral("not-the-password");
    try {
        session.Connect();
        FAIL() << "logged in with a wrong password";
    } catch (const ESiftGate& e) {
        // The reason carries the server's NO answer but must not echo the password that was sent.
        EXPECT_TRUE(e.reason().startsWith(QStringLiteral("the server refused the user name or password: NO")))
            << e.reason().toStdString();
        EXPECT_FALSE(e.reason().contains(session.Password));
    }
    EXPECT_FALSE(session.Connected());
}

// The first message goes to the Junk folder; the third was marked deleted by another program before.
TEST_F(ImapDovecot, RemovalArrivesByteForByteAndSparesOtherDeletedMail)
{
    DovecotServer& dovecot = DovecotServer::instance();
    // The first server offers MOVE; for the other two the bool picks the variant, and the expected
    // removal is CopiedExpunged for true and CopiedFlagged for false.
    const struct
    {
        QString host;
        quint16 port;
        TImapRemoval how;
    } cases[] = {
        {dovecot.host(), dovecot.imapPort(), TImapRemoval::Moved},
        {dovecot.imapWithoutMoveHost(true), dovecot.imapWithoutMovePort(true), TImapRemoval::CopiedExpunged},
        {dovecot.imapWithoutMoveHost(false), dovecot.imapWithoutMovePort(false),
         TImapRemoval::CopiedFlagged}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        dovecot.addUser(kUser, kPassword);
        Deliver(3);
        // Message 3 already carries \Deleted from another client; removing message 1 must not
        // expunge it as well, which the check for 'T' on the last message confirms.
        MarkDeletedByAnotherClient(3);
        TImapSession imap;
        Prepare(imap, c.port, c.host);
        imap.Connect();
        EXPECT_EQ(imap.HasCapability(QStringLiteral("MOVE")), c.how == TImapRemoval::Moved);
        imap.Select(QStringLiteral("INBOX"), false);
        const QString junk = imap.SpecialUseFolder("\\Junk");
        ASSERT_EQ(junk, QStringLiteral("Junk"));
        const TImapMoveResult moved = imap.MoveMessages({1}, junk);
        EXPECT_EQ(moved.How, c.how);
        // CopiedFlagged reports no target UIDs, so they are checked only for the other two ways.
        if (c.how != TImapRemoval::CopiedFlagged) {
            EXPECT_EQ(moved.TargetUids, QList<quint32>{1});
            EXPECT_NE(moved.TargetUidValidity, 0u);
        }
        imap.Disconnect();

        EXPECT_EQ(dovecot.folderMessages(kUser, junk), QList<QByteArray>{Message(1)});
        const QList<QByteArray> inbox = dovecot.messages(kUser);
        const QStringList flags = dovecot.folderFlags(kUser, QString());
        // Without an expunge, message 1 stays in INBOX with maildir's 'T' flag for \Deleted, next
        // to the untouched messages 2 and 3.
        if (c.how == TImapRemoval::CopiedFlagged) {
            ASSERT_EQ(inbox, (QList<QByteArray>{Message(1), Message(2), Message(3)}));
            EXPECT_TRUE(flags[0].contains(u'T')); // left for the user's mail program
        } else {
            ASSERT_EQ(inbox, (QList<QByteArray>{Message(2), Message(3)}));
        }
        EXPECT_TRUE(flags.last().contains(u'T')) << flags.join(u' ').toStdString();
        EXPECT_FALSE(flags.join(QString()).contains(u'S'));
    }
}

TEST_F(ImapDovecot, FoldersAreFoundCreatedAndNamedInModifiedUtf7)
{
    session.Connect();
    EXPECT_EQ(session.SpecialUseFolder("\\Sent"), QStringLiteral("Sent"));
    // The name mixes a non-ASCII letter, "&" and quotes: in the wire name the letter becomes
    // "&AOQ-", "&" becomes "&-", and the quotes pass unchanged.
    const QString name = QString::fromUtf8("Sift-Gate \xc3\xa4 & \"quoted\"");
    session.CreateFolder(name);
    // A second CreateFolder for a folder that already exists must not throw.
    session.CreateFolder(name); // there already: no failure
    const QList<TImapFolder> folders = session.ListFolders();
    const auto found =
        std::find_if(folders.begin(), folders.end(), [&](const TImapFolder& f) { return f.Name == name; });
    ASSERT_NE(found, folders.end());
    EXPECT_EQ(found->WireName, QByteArray("Sift-Gate &AOQ- &- \"quoted\""));
    // The maildir folder directory is the wire name with a leading dot under the user's mail root.
    EXPECT_TRUE(QDir(DovecotServer::instance().mailRoot() +
                     QStringLiteral("/imapuser/.Sift-Gate &AOQ- &- \"quoted\""))
                    .exists());
    const TImapMailbox created = session.Select(name, false);
    EXPECT_EQ(created.Exists, 0u);
    session.Disconnect();
}

// Back to INBOX by the UID the move reported, or, once the folder's UIDVALIDITY changed, by its Message-ID.
TEST_F(ImapDovecot, RestoreByUidOrByMessageIdAfterUidValidityChange)
{
    DovecotServer& dovecot = DovecotServer::instance();
    // The first round restores by the UID the move reported, and the second by Message-ID.
    for (const bool validityChanged : {false, true}) {
        SCOPED_TRACE(validityChanged);
        dovecot.addUser(kUser, kPassword);
        Deliver(2);
        TImapSession imap;
        Prepare(imap, dovecot.imapPort());
        imap.Connect();
        imap.Select(QStringLiteral("INBOX"), false);
        const TImapMoveResult moved = imap.MoveMessages({2}, QStringLiteral("Junk"));
        ASSERT_EQ(moved.TargetUids.size(), 1);
        imap.Disconnect();
        if (validityChanged) {
            // The test deletes Dovecot's own files in the Junk folder while the session is
            // disconnected and expects the next select to report a different UIDVALIDITY.
            QDir junk(dovecot.mailRoot() + QStringLiteral("/imapuser/.Junk"));
            for (const QString& file : junk.entryList({QStringLiteral("dovecot*")}, QDir::Files))
                ASSERT_TRUE(junk.remove(file));
        }

        imap.Connect();
        const TImapMailbox folder = imap.Select(QStringLiteral("Junk"), false);
        EXPECT_EQ(folder.UidValidity != moved.TargetUidValidity, validityChanged);
        QList<quint32> uids{moved.TargetUids};
        // Once UIDVALIDITY has changed, the old UIDs say nothing, so the message is found again by
        // its Message-ID.
        if (folder.UidValidity != moved.TargetUidValidity)
            uids = imap.SearchMessageId(QStringLiteral("<m2@example.org>"));
        ASSERT_EQ(uids.size(), 1);
        EXPECT_EQ(imap.FetchMessage(uids[0]), Crlf(Message(2)));
        // A UID with no message gives an empty result rather than an exception.
        EXPECT_TRUE(imap.FetchMessage(uids[0] + 1000).isEmpty());
        EXPECT_TRUE(imap.SearchMessageId(QStringLiteral("<m1@example.org>")).isEmpty());
        imap.MoveMessages(uids, QStringLiteral("INBOX"));
        imap.Disconnect();
        EXPECT_TRUE(dovecot.folderMessages(kUser, QStringLiteral("Junk")).isEmpty());
        // After the move back, INBOX holds both messages in the order 1, 2, and Junk is empty.
        EXPECT_EQ(dovecot.messages(kUser), (QList<QByteArray>{Message(1), Message(2)}));
    }
}

TEST_F(ImapDovecot, IdleHearsOfDeliveredMailAndEndsOnTimeOrCancel)
{
    session.Connect();
    session.Select(QStringLiteral("INBOX"), true);
    session.StartIdle();
    // The first wait ends on its own time limit; the second ends at once because the cancel check
    // returns true.
    EXPECT_EQ(session.WaitForNewMail(200), TImapIdleEvent::TimedOut);
    EXPECT_EQ(session.WaitForNewMail(10000, [] { return true; }), TImapIdleEvent::Cancelled);
    Deliver(1);
    EXPECT_EQ(session.WaitForNewMail(10000), TImapIdleEvent::NewMail);
    session.StopIdle();
    // Exists shows the new message only after StopIdle, and the fetch after it returns exactly
    // that one header.
    EXPECT_EQ(session.Selected().Exists, 1u);
    const QList<TImapHeader> headers = FetchAll(session);
    ASSERT_EQ(headers.size(), 1);
    session.Disconnect();
}

} // namespace
