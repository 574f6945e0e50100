// The check of an IMAP mailbox against a real Dovecot server: the same rules give the same verdicts, log
// records and challenges as over POP3, wanted mail stays unread in INBOX, and removed mail is moved whole
// into the server's junk folder without touching what other mail programs marked.
#include "engine/ChallengeMail.h"
#include "engine/ProgramData.h"
#include "engine/RestoreMessage.h"

#include "common/DataFolder.h"
#include "storage/MailAccounts.h"

#include "QtPrinters.h"
#include "TestServers.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using siftgate::test::DovecotServer;
using siftgate::test::SmtpServer;

namespace {

// These are the mailbox user (created in AddAccount) and the sender addresses that the rounds of
// mail use.
const QString kOwner = QStringLiteral("owner");
const QString kOwnerAddress = QStringLiteral("owner@home.test");
const QString kFriend = QStringLiteral("friend@x.org");
const QString kStranger = QStringLiteral("stranger@any.domain");

// Builds a raw message. Its Message-ID is a hash of subject and sender, so the same pair always
// gives the same ID, and extraHeaders go just before the blank line that ends the header.
QByteArray Mail(const QString& from, const QString& subject, const QByteArray& extraHeaders = {})
{
    return QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\nMessage-ID: <%5@x.org>\n")
               .arg(from, kOwnerAddress, subject, QDateTime::currentDateTime().toString(Qt::RFC2822Date),
                    QString::number(qHash(subject + from)))
               .toUtf8() +
           extraHeaders + "\nbody of " + subject.toUtf8() + "\n";
}

// What a check did, in words that do not depend on the protocol (codes are random, so only their presence).
QStringList Transcript(TProgramData& data, const QStringList& verdicts)
{
    // The verdicts come first, then one line per log record, then each challenge the SMTP server
    // received, and last whether the stranger was approved.
    QStringList lines = verdicts;
    const TDeletedMailLog& log = data.DeletedMailLog();
    for (int i = 0; i < log.Count(); ++i) {
        const TDeletedMailRecord& record = log.Items(i);
        lines.append(QStringLiteral("log %1 | %2 | code %3 | %4")
                         .arg(record.FromAddress(), record.Subject())
                         .arg(record.Code != 0)
                         .arg(NoChallengeReasonWord(record.NoChallenge)));
    }
    // The SMTP server is cleared in AddAccount, so only this run's challenges show up here.
    for (const auto& mail : SmtpServer::instance().received())
        lines.append(QStringLiteral("challenge to ") + mail.rcptTo.join(u','));
    lines.append(QStringLiteral("approved stranger %1").arg(data.ApprovedAddresses().Contains(kStranger)));
    return lines;
}

// Another mail program marks a message of INBOX deleted, as any client may.
void MarkDeletedByAnotherClient(const QByteArray& number)
{
    // This goes through a separate IMAP session, so the flag is set outside the check's own
    // connection.
    ASSERT_TRUE(DovecotServer::instance().imapAsAnotherClient("owner secret",
                                                              "STORE " + number + " +FLAGS (\\Deleted)"));
}

class ImapMailCheck : public ::testing::Test
{
protected:
    // A fresh mailbox and its account in `data`, challenging automatically.
    static TMailAccount& AddAccount(TProgramData& data, TIncomingProtocol protocol)
    {
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(kOwner, QStringLiteral("secret"));
        dovecot.addUser(QStringLiteral("stranger"), QStringLiteral("x"));
        SmtpServer::instance().clear();
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(kOwnerAddress);
        account->SetIncomingProtocol(protocol);
        account->SetPopServer(dovecot.host());
        // IMAP and POP3 share the Dovecot host but use different ports.
        account->SetPopPort(protocol == TIncomingProtocol::Imap ? dovecot.imapPort() : dovecot.port());
        account->SetPopAccount(kOwner);
        account->SetPopPassword(QStringLiteral("secret"));
        account->SetSmtpServer(SmtpServer::instance().host());
        account->SetSmtpPort(SmtpServer::instance().port());
        data.MailAccounts().Add(std::move(account));
        // This is the timeout, in milliseconds, for the check's network steps.
        data.MailCheck().SetNetworkTimeout(10000);
        // In this mode the check sends its challenges itself, through the SMTP server set above.
        data.Config().GeneralParameters().SetProgramMode(std::uint8_t(TProgramMode::ChallengeAutomatically));
        // Returns the account just added, which is the last in the list, so callers can change it
        // further.
        return data.MailAccounts().Items(data.MailAccounts().Count() - 1);
    }

    // One run of the same rounds of mail through a fresh program and mailbox; returns what each check did.
    QStringList Run(TIncomingProtocol protocol, TProgramData& data)
    {
        DovecotServer& dovecot = DovecotServer::instance();
        AddAccount(data, protocol);
        data.ApprovedAddresses().AddCopy(TApprovedAddress(kFriend, QString()));
        QStringList verdicts;
        // Each verdict is recorded as its sender, its subject and its result number. Runs of six
        // or more digits are replaced with <code>, so the random code does not make the two runs
        // differ.
        data.MailCheck().SetVerdictObserver([&](const TMessageVerdict& verdict) {
            QString subject = verdict.item.Subject();
            subject.replace(QRegularExpression(QStringLiteral("\\d{6,}")), QStringLiteral("<code>"));
            verdicts.append(QStringLiteral("%1 | %2 -> %3")
                                .arg(verdict.item.FromAddress(), subject)
                                .arg(int(verdict.result)));
        });
        const auto check = [&] {
            EXPECT_TRUE(data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true))
                << data.MailAccounts().Items(0).LastFailure().toStdString();
        };

        for (const QByteArray& mail : m_firstRound)
            dovecot.deliver(kOwner, mail);
        // Only IMAP lets another client flag a message, so this step is skipped for POP3.
        if (protocol == TIncomingProtocol::Imap)
            MarkDeletedByAnotherClient("1"); // the friend's first note: left alone by the check
        check();
        // This is the stranger's code from the first check, which has at least six digits.
        const int code = data.ControlCodes().FindCode(kStranger);
        EXPECT_GE(code, 100000);
        // The stranger replies quoting the code, and the second check handles that reply.
        dovecot.deliver(kOwner, Mail(kStranger, QStringLiteral("Re: Hello there - code %1").arg(code)));
        check();
        return Transcript(data, verdicts);
    }

    // Delivered by each run alike (with the same Date headers), and compared byte for byte afterwards.
    const QList<QByteArray> m_firstRound{
        Mail(kFriend, QStringLiteral("first note")), Mail(kStranger, QStringLiteral("Hello There")),
        Mail(QStringLiteral("news@lists.test"), QStringLiteral("Weekly"), "List-Id: <weekly.lists.test>\n"),
        Mail(kFriend, QStringLiteral("second note"))};

    void SetUp() override
    {
        // Each protocol's run gets its own data folder, so the two runs share no files.
        ASSERT_TRUE(m_popDir.isValid());
        ASSERT_TRUE(m_imapDir.isValid());
    }
    void TearDown() override { SetDataFolder(QString()); }

    QTemporaryDir m_popDir;
    QTemporaryDir m_imapDir;
};

TEST_F(ImapMailCheck, SameRulesAsPop3AndRemovedMailMovedWholeIntoTheJunkFolder)
{
    SetDataFolder(m_popDir.path());
    TProgramData popData;
    const QStringList overPop3 = Run(TIncomingProtocol::Pop3, popData);
    // After both checks only one log record remains, and the IMAP checks below show that it
    // belongs to the list mail.
    ASSERT_EQ(popData.DeletedMailLog().Count(), 1);
    EXPECT_FALSE(popData.DeletedMailLog().Items(0).QuarantineFile.isEmpty())
        << "POP3 keeps removed mail locally";
    EXPECT_TRUE(popData.DeletedMailLog().Items(0).ImapFolder.isEmpty());

    SetDataFolder(m_imapDir.path());
    TProgramData imapData;
    const QStringList overImap = Run(TIncomingProtocol::Imap, imapData);
    // Both protocols must produce the same transcript, line for line.
    EXPECT_EQ(overImap, overPop3);
    EXPECT_TRUE(overImap.contains(QStringLiteral("challenge to ") + kStranger))
        << overImap.join(u'\n').toStdString();
    EXPECT_TRUE(overImap.contains(QStringLiteral("approved stranger 1")));
    ASSERT_EQ(imapData.DeletedMailLog().Count(), 1);
    EXPECT_TRUE(imapData.DeletedMailLog().Items(0).QuarantineFile.isEmpty())
        << "the server folder is the kept copy";

    DovecotServer& dovecot = DovecotServer::instance();
    const QList<QByteArray>& first = m_firstRound;
    // The list mail stays recorded, and names the folder it was moved into.
    const TDeletedMailLog& log = imapData.DeletedMailLog();
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Items(0).FromAddress(), QStringLiteral("news@lists.test"));
    // No removal folder was set on the account, so the removed mail went to Junk.
    EXPECT_EQ(log.Items(0).ImapFolder, QStringLiteral("Junk"));
    EXPECT_NE(log.Items(0).ImapUid, 0u);
    EXPECT_NE(log.Items(0).ImapUidValidity, 0u);
    // Removed mail is in the junk folder byte for byte; wanted mail is in INBOX, unread.
    EXPECT_EQ(dovecot.folderMessages(kOwner, QStringLiteral("Junk")),
              (QList<QByteArray>{first[1], first[2]}));
    const QList<QByteArray> inbox = dovecot.messages(kOwner);
    // INBOX holds the two friend notes and the stranger's reply.
    ASSERT_EQ(inbox.size(), 3);
    EXPECT_EQ(inbox[0], first[0]);
    EXPECT_EQ(inbox[1], first[3]);
    const QStringList flags = dovecot.folderFlags(kOwner, QString());
    ASSERT_EQ(flags.size(), 3);
    // In maildir flags S marks a message as seen, and none of the wanted mail may have been marked
    // read.
    for (const QString& flag : flags)
        EXPECT_FALSE(flag.contains(u'S')) << flag.toStdString();
    // T is the deleted mark that MarkDeletedByAnotherClient set on message 1.
    EXPECT_TRUE(flags[0].contains(u'T'))
        << "another program's deletion mark survives: " << flags[0].toStdString();
    EXPECT_FALSE(flags[1].contains(u'T'));
}

TEST_F(ImapMailCheck, ADryRunExaminesTheInboxAndChangesNothing)
{
    SetDataFolder(m_imapDir.path());
    DovecotServer& dovecot = DovecotServer::instance();
    TProgramData data;
    AddAccount(data, TIncomingProtocol::Imap);
    // In a dry run the verdicts still come out, but nothing is moved, flagged or sent.
    data.MailCheck().SetDryRun(true);
    QList<TMessageOutcome> outcomes;
    data.MailCheck().SetVerdictObserver(
        [&](const TMessageVerdict& verdict) { outcomes.append(verdict.result); });
    for (const QByteArray& mail : m_firstRound)
        dovecot.deliver(kOwner, mail);

    ASSERT_TRUE(data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true))
        << data.MailAccounts().Items(0).LastFailure().toStdString();
    // No friend is approved in this run, so even the friend's notes are rejected.
    EXPECT_EQ(outcomes, (QList<TMessageOutcome>{TMessageOutcome::Rejected, TMessageOutcome::Rejected,
                                                TMessageOutcome::Rejected, TMessageOutcome::Rejected}))
        << "no approved senders in this run";
    EXPECT_EQ(dovecot.messages(kOwner), m_firstRound);
    EXPECT_TRUE(dovecot.folderMessages(kOwner, QStringLiteral("Junk")).isEmpty());
    for (const QString& flags : dovecot.folderFlags(kOwner, QString()))
        EXPECT_FALSE(flags.contains(u'S')) << flags.toStdString();
    EXPECT_TRUE(SmtpServer::instance().received().isEmpty());
}

TEST_F(ImapMailCheck, TheAccountsOwnRemovalFolderIsCreatedAndTakesTheRemovedMail)
{
    SetDataFolder(m_imapDir.path());
    DovecotServer& dovecot = DovecotServer::instance();
    TProgramData data;
    // The account names its own removal folder, Caught, which the check creates and then uses
    // instead of Junk.
    AddAccount(data, TIncomingProtocol::Imap).SetRemoveFolder(QStringLiteral("Caught"));
    const QByteArray unwanted = m_firstRound[2];
    dovecot.deliver(kOwner, unwanted);

    ASSERT_TRUE(data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true))
        << data.MailAccounts().Items(0).LastFailure().toStdString();
    EXPECT_EQ(dovecot.folderMessages(kOwner, QStringLiteral("Caught")), QList<QByteArray>{unwanted});
    EXPECT_TRUE(dovecot.folderMessages(kOwner, QStringLiteral("Junk")).isEmpty());
    EXPECT_TRUE(dovecot.messages(kOwner).isEmpty());
    ASSERT_EQ(data.DeletedMailLog().Count(), 1);
    EXPECT_EQ(data.DeletedMailLog().Items(0).ImapFolder, QStringLiteral("Caught"));
}

TEST_F(ImapMailCheck, RestoreMovesTheMessageBackByUidOrByMessageIdAndTheNextCheckAdmitsIt)
{
    const QByteArray unwanted = m_firstRound[2];
    const QString sender = QStringLiteral("news@lists.test");
    // With false, the restore finds the message by its stored UID. With true, UIDVALIDITY no
    // longer matches, so the message must be found by Message-ID.
    for (const bool uidsChanged : {false, true}) {
        SCOPED_TRACE(uidsChanged);
        SetDataFolder(m_imapDir.path());
        DovecotServer& dovecot = DovecotServer::instance();
        TProgramData data;
        AddAccount(data, TIncomingProtocol::Imap);
        dovecot.deliver(kOwner, unwanted);
        ASSERT_TRUE(data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true));
        ASSERT_EQ(data.DeletedMailLog().Count(), 1);
        ASSERT_EQ(dovecot.folderMessages(kOwner, QStringLiteral("Junk")).size(), 1);
        if (uidsChanged) // the folder was rebuilt since: its stored UIDs no longer count
            ++data.DeletedMailLog().Items(0).ImapUidValidity;

        // RestoreRecord works on these parts together: it moves the message back, takes the record
        // out of the log and approves the sender.
        TRestoreParts parts{data.DeletedMailLog(), data.MailCheck().List(), data.ApprovedAddresses(),
                            data.MailAccounts(), data.MailCheck().Quarantine()};
        parts.timeoutMs = 10000;
        // An empty string means the restore succeeded; otherwise the string carries the reason it
        // failed.
        EXPECT_EQ(RestoreRecord(parts, 0), QString());
        EXPECT_EQ(dovecot.messages(kOwner), QList<QByteArray>{unwanted});
        EXPECT_TRUE(dovecot.folderMessages(kOwner, QStringLiteral("Junk")).isEmpty());
        EXPECT_EQ(data.DeletedMailLog().Count(), 0);
        EXPECT_TRUE(data.ApprovedAddresses().Contains(sender));

        QList<TMessageOutcome> outcomes;
        data.MailCheck().SetVerdictObserver(
            [&](const TMessageVerdict& verdict) { outcomes.append(verdict.result); });
        ASSERT_TRUE(data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true));
        EXPECT_EQ(outcomes, QList<TMessageOutcome>{TMessageOutcome::Admitted});
        // Once admitted, the restored message stays in INBOX.
        EXPECT_EQ(dovecot.messageCount(kOwner), 1);
        // The data folder is cleared at the end of each pass, before the next pass sets it again.
        SetDataFolder(QString());
    }
}

TEST_F(ImapMailCheck, RestoringAMessageNoLongerInItsFolderFailsWithAReasonAndKeepsTheEntry)
{
    SetDataFolder(m_imapDir.path());
    DovecotServer& dovecot = DovecotServer::instance();
    TProgramData data;
    AddAccount(data, TIncomingProtocol::Imap);
    dovecot.deliver(kOwner, m_firstRound[2]);
    ASSERT_TRUE(data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true));
    ASSERT_EQ(data.DeletedMailLog().Count(), 1);
    TDeletedMailRecord& entry = data.DeletedMailLog().Items(0);
    ++entry.ImapUid;                                  // not the moved message's UID
    entry.ImapMessageId = QStringLiteral("<gone@x>"); // nor its Message-ID, should the UIDs have changed

    TRestoreParts parts{data.DeletedMailLog(), data.MailCheck().List(), data.ApprovedAddresses(),
                        data.MailAccounts(), data.MailCheck().Quarantine()};
    parts.timeoutMs = 10000;
    // Neither the UID nor the Message-ID matches, so the reason names the folder that was
    // searched.
    EXPECT_TRUE(RestoreRecord(parts, 0).contains(QStringLiteral("no longer in the folder \"Junk\"")));
    // The failed restore keeps the log entry and leaves the message where it was.
    EXPECT_EQ(data.DeletedMailLog().Count(), 1);
    EXPECT_TRUE(dovecot.messages(kOwner).isEmpty());
    EXPECT_EQ(dovecot.folderMessages(kOwner, QStringLiteral("Junk")).size(), 1);
}

} // namespace
