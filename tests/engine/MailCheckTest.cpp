// The check cycle end to end: a real Dovecot mailbox, challenges through the real SMTP server into the
// senders' own Dovecot mailboxes, and the data files in a temporary data folder.
#include "engine/uChallengeMail.h"
#include "engine/uDataModuleCore.h"

#include "common/uDataFolder.h"
#include "protocols/uMessageHeaders.h"
#include "storage/uSecretIniFile.h"

#include "PictureCheck.h"
#include "QtPrint.h"
#include "TestServers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using siftgate::test::DovecotServer;
using siftgate::test::SmtpServer;

namespace {

const QString kOwner = QStringLiteral("owner");
const QString kOwnerAddress = QStringLiteral("owner@home.test");
const QString kStranger = QStringLiteral("stranger");
const QString kStrangerAddress = QStringLiteral("stranger@any.domain");

class Notices : public INewAddressNotice
{
public:
    void ShowNewAddress(const QString& address) override { shown.append(address); }
    QStringList shown;
};

QByteArray Mail(const QString& from, const QString& subject, const QString& to = kOwnerAddress)
{
    return QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\n\nbody\n")
        .arg(from, to, subject, QDateTime::currentDateTime().toString(Qt::RFC2822Date))
        .toUtf8();
}

// The parsed header of a mail as the SMTP server received it.
TMailMessage Header(const QByteArray& data)
{
    TMailMessage message;
    for (const QByteArray& line : data.split('\n')) {
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        if (trimmed.isEmpty())
            break;
        message.RawHeaders.append(QString::fromLatin1(trimmed));
    }
    message.ParseHeaders();
    return message;
}

// The decoded GIF attachment of a challenge mail.
QImage Attachment(const QByteArray& data)
{
    const QList<QByteArray> lines = QByteArray(data).replace("\r\n", "\n").split('\n');
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].toLower().startsWith("content-type: image/gif"))
        ++i;
    while (i < lines.size() && !lines[i].isEmpty())
        ++i;
    QByteArray base64;
    for (++i; i < lines.size() && !lines[i].startsWith("--") && !lines[i].isEmpty(); ++i)
        base64 += lines[i];
    return QImage::fromData(QByteArray::fromBase64(base64), "GIF");
}

class MailCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDataFolder(m_dir.path());
        // Every user from the first test on: the server may not see a user added a moment after a login.
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(kOwner, QStringLiteral("secret"));
        dovecot.addUser(kStranger, QStringLiteral("x"));
        dovecot.addUser(QStringLiteral("second"), QStringLiteral("pw"));
        SmtpServer::instance().clear();
        m_data.SetNewAddressNotice(&m_notices);
        m_data.MailItems().SetNetworkTimeout(10000);
        AddAccount(kOwner, kOwnerAddress, QStringLiteral("secret"));
        SetMode(0);
    }
    void TearDown() override { SetDataFolder(QString()); }

    TMailAccount& AddAccount(const QString& user, const QString& address, const QString& password)
    {
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(address);
        account->SetPopServer(DovecotServer::instance().host());
        account->SetPopPort(DovecotServer::instance().port());
        account->SetPopAccount(user);
        account->SetPopPassword(password);
        account->SetSmtpServer(SmtpServer::instance().host());
        account->SetSmtpPort(SmtpServer::instance().port());
        TMailAccounts& accounts = m_data.MailAccounts();
        accounts.Add(std::move(account));
        return accounts.Items(accounts.Count() - 1);
    }
    void SetMode(int mode) { m_data.Config().GeneralParameters().SetProgramMode(std::uint8_t(mode)); }
    void Deliver(const QString& from, const QString& subject)
    {
        DovecotServer::instance().deliver(kOwner, Mail(from, subject));
    }
    bool Check() { return m_data.MailItems().CheckAllAccounts(m_data.MailAccounts(), m_data.DeletedMails(), true); }
    int OnServer() const { return DovecotServer::instance().messageCount(kOwner); }
    // The server removes deleted messages after the session's QUIT, which the client does not wait for.
    int OnServerAfterDeletion(int expected) const
    {
        QDeadlineTimer deadline(5000);
        while (OnServer() != expected && !deadline.hasExpired())
            QThread::msleep(20);
        return OnServer();
    }
    int Challenges() const { return int(SmtpServer::instance().received().size()); }
    TDeletedMails& Log() { return m_data.DeletedMails(); }
    int CodeOf(const QString& address) { return m_data.GeneratedCodes().FindCode(address); }

    QTemporaryDir m_dir;
    Notices m_notices;
    TDataModuleCore m_data;
};

TEST_F(MailCheck, UnknownSenderIsChallengedAndApprovedByAnsweringWithTheCode)
{
    Deliver(QStringLiteral("Stranger <Stranger@any.domain>"), QStringLiteral("Hello There"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0) << "deleted from the server";
    const int code = CodeOf(kStrangerAddress);
    ASSERT_GE(code, 100000);
    ASSERT_EQ(Log().Count(), 1);
    EXPECT_EQ(Log().Items(0).Code, code);
    EXPECT_EQ(Log().Items(0).Subject(), QStringLiteral("hello there"));
    EXPECT_EQ(m_data.MailItems().Count(), 1);
    EXPECT_EQ(m_data.MailItems().NewMailCount(), 0);
    EXPECT_EQ(m_data.MailItems().TotalMessages(), 1);
    EXPECT_FALSE(QFile::exists(DataFilePath(QStringLiteral("securitycode.gif"))));

    // The challenge arrives in the sender's own mailbox.
    const QList<QByteArray> challenges = DovecotServer::instance().messages(kStranger);
    ASSERT_EQ(challenges.size(), 1);
    const TMailMessage header = Header(challenges[0]);
    EXPECT_EQ(header.Subject, QStringLiteral("Re: hello there  - [Sift-Gate ID:%1]").arg(SubjectTagId(kStrangerAddress)));
    EXPECT_EQ(SenderAddress(header.HeaderValue(QStringLiteral("From"))), kOwnerAddress);
    EXPECT_TRUE(challenges[0].contains("text/plain"));
    EXPECT_TRUE(PictureShowsCode(Attachment(challenges[0]), code));

    // A second message before the answer: deleted, no second challenge, no second record.
    Deliver(kStrangerAddress, QStringLiteral("are you there?"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    EXPECT_EQ(Challenges(), 1);
    EXPECT_EQ(Log().Count(), 1);

    // The answer with the code in the subject approves the sender and stays for the user.
    Deliver(kStrangerAddress, QStringLiteral("Re: Hello there - code %1").arg(code));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServer(), 1);
    EXPECT_TRUE(m_data.EnabledAddresses().Contains(kStrangerAddress));
    EXPECT_EQ(CodeOf(kStrangerAddress), 0);
    EXPECT_EQ(Log().Count(), 0);
    EXPECT_EQ(m_data.MailItems().Count(), 0);
    EXPECT_EQ(m_notices.shown, QStringList{kStrangerAddress});
    EXPECT_EQ(m_data.MailItems().NewMailCount(), 1);

    // From now on the sender's mail simply stays.
    Deliver(kStrangerAddress, QStringLiteral("thanks"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServer(), 2);
    EXPECT_EQ(Challenges(), 1);
}

TEST_F(MailCheck, ManualModesDeleteOrMarkWithoutChallenge)
{
    SetMode(1);
    Deliver(kStrangerAddress, QStringLiteral("offer"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    ASSERT_EQ(Log().Count(), 1);
    EXPECT_EQ(Log().Items(0).Code, 0);
    EXPECT_FALSE(Log().Items(0).VirtualDeleted);

    SetMode(2);
    Deliver(QStringLiteral("other@any.domain"), QStringLiteral("offer two"));
    for (int check = 0; check < 2; ++check) {
        ASSERT_TRUE(Check());
        EXPECT_EQ(OnServer(), 1) << "left on the server";
        ASSERT_EQ(Log().Count(), 2) << "logged once across checks";
        EXPECT_TRUE(Log().Items(1).VirtualDeleted);
    }
    EXPECT_EQ(Challenges(), 0);
    EXPECT_EQ(m_data.MailItems().NewMailCount(), 0);

    // The user deletes the entry: the next check removes the message and does not log it again.
    TMailItems& items = m_data.MailItems();
    const int index = items.FindItem(QStringLiteral("other@any.domain"), QStringLiteral("other@any.domain"),
                                     QStringLiteral("offer two"), kOwnerAddress);
    ASSERT_GE(index, 0);
    const TMailItem& item = items.Item(index);
    const int record = Log().FindEntry(item.FromAddress(), item.FromName(), item.Subject(), item.ToAddress());
    ASSERT_GE(record, 0);
    Log().Delete(record);
    items.DeleteAt(index, &m_data.SelectedMails());
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    EXPECT_EQ(Log().Count(), 1);
}

TEST_F(MailCheck, OldOrMissingDatesAreHandledButOnlyThisCenturyIsLogged)
{
    SetMode(1);
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.deliver(kOwner, "From: a@any.domain\nSubject: nineties\nDate: Sun, 1 Jan 1995 10:00:00 +0000\n\nx\n");
    dovecot.deliver(kOwner, "From: b@any.domain\nSubject: undated\n\nx\n");
    const TDateTime before = Now();
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0) << "both are removed";
    ASSERT_EQ(Log().Count(), 1) << "a message of the nineties is never listed";
    EXPECT_EQ(Log().Items(0).FromAddress(), QStringLiteral("b@any.domain"));
    EXPECT_GE(Log().Items(0).DateTime, before) << "a missing date becomes the check time";
}

TEST_F(MailCheck, ClosingTheProgramStopsBeforeTheNextMessageAndStillEndsTheSession)
{
    int pumped = 0;
    int judged = 0;
    TDataModuleCore data({[&pumped] { ++pumped; }, [&judged] { return judged >= 1; }});
    data.Config().GeneralParameters().SetProgramMode(1);
    data.MailAccounts().Add(std::make_unique<TMailAccount>());
    data.MailAccounts().Items(0).Assign(m_data.MailAccounts().Items(0));
    data.MailItems().SetVerdictObserver([&judged](const TMessageVerdict&) { ++judged; });
    for (const char* subject : {"one", "two", "three"})
        Deliver(kStrangerAddress, QString::fromLatin1(subject));
    ASSERT_TRUE(data.MailItems().CheckAllAccounts(data.MailAccounts(), data.DeletedMails(), true));
    EXPECT_EQ(judged, 1);
    EXPECT_GT(pumped, 3) << "events are let through between the steps";
    EXPECT_EQ(OnServerAfterDeletion(2), 2) << "the deletion made before closing is committed";
}

TEST_F(MailCheck, ARefusedLoginDoesNotStopTheNextAccountAndComesDueSoon)
{
    m_data.MailAccounts().Clear();
    TMailAccount& refused = AddAccount(kOwner, QStringLiteral("refused@home.test"), QStringLiteral("wrong"));
    TMailAccount& second = AddAccount(QStringLiteral("second"), QStringLiteral("second@home.test"),
                                      QStringLiteral("pw"));
    m_data.EnabledAddresses().AddCopy(TEnabledAddress(QStringLiteral("friend@x.org"), QString()));
    DovecotServer::instance().deliver(QStringLiteral("second"), Mail(QStringLiteral("friend@x.org"), QStringLiteral("hi"),
                                                                    QStringLiteral("second@home.test")));
    const TDateTime start = Now();
    SetNowForTesting(start);
    const bool succeeded = Check();
    SetNowForTesting(std::nullopt);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(m_data.MailItems().NewMailCount(), 1) << "the second account was checked";
    EXPECT_EQ(m_data.MailItems().TotalMessages(), 1);
    const int checkTime = m_data.Config().GeneralParameters().CheckTime();
    ASSERT_GE(checkTime, 4);
    EXPECT_NEAR(second.LastCheck(), start, 1e-9);
    EXPECT_NEAR(refused.LastCheck(), start - (checkTime - 2) / 1440.0, 1e-9) << "due again two minutes later";
}

TEST_F(MailCheck, AChallengeThatCannotBeSentLeavesTheMessageForTheNextCheck)
{
    TMailAccount& account = m_data.MailAccounts().Items(0);
    account.SetSmtpPort(siftgate::test::closedPort());
    Deliver(kStrangerAddress, QStringLiteral("important"));
    ASSERT_TRUE(Check()) << "the POP3 session itself succeeded";
    EXPECT_EQ(OnServer(), 1);
    EXPECT_EQ(Log().Count(), 0);
    EXPECT_EQ(CodeOf(kStrangerAddress), 0) << "no entry may make the sender look challenged";
    EXPECT_EQ(m_data.MailItems().NewMailCount(), 1);
    EXPECT_FALSE(QFile::exists(DataFilePath(QStringLiteral("securitycode.gif"))));

    // An entry that existed before a failed attempt stays.
    TMailItem manual;
    manual.SetFromAddress(QStringLiteral("earlier@any.domain"));
    manual.SetToAddress(kOwnerAddress);
    const int earlier = m_data.GeneratedCodes().IssueCode(manual.FromAddress()).Code();
    EXPECT_FALSE(m_data.MailItems().Mailer().SendChallengeMail(account, manual));
    EXPECT_EQ(CodeOf(manual.FromAddress()), earlier);
    EXPECT_EQ(manual.Code, 0);

    account.SetSmtpPort(SmtpServer::instance().port());
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    EXPECT_EQ(Challenges(), 1);
    ASSERT_EQ(Log().Count(), 1);
    EXPECT_EQ(Log().Items(0).Code, CodeOf(kStrangerAddress));
}

TEST_F(MailCheck, SecondChallengeCarriesTheSameCodeAndAnEmptySubjectKeepsTheTag)
{
    TMailAccount& account = m_data.MailAccounts().Items(0);
    TMailItem item;
    item.SetFromAddress(kStrangerAddress);
    item.SetToAddress(kOwnerAddress);
    TChallengeMailer& mailer = m_data.MailItems().Mailer();
    ASSERT_TRUE(mailer.SendChallengeMail(account, item));
    const int first = item.Code;
    ASSERT_TRUE(mailer.SendChallengeMail(account, item));
    EXPECT_EQ(item.Code, first);
    const QList<siftgate::test::ReceivedMail> received = SmtpServer::instance().received();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].rcptTo, QStringList{kStrangerAddress});
    EXPECT_EQ(Header(received[1].data).Subject,
              QStringLiteral("Re:   - [Sift-Gate ID:%1]").arg(SubjectTagId(kStrangerAddress)));
    EXPECT_TRUE(PictureShowsCode(Attachment(received[1].data), first));
}

TEST_F(MailCheck, TheTextPartIsTheTemplateOfTheMailLanguageOrElseTheFirst)
{
    {
        TSecretIniFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
        file.WriteInteger(QStringLiteral("NOTIFYMAIL_0"), QStringLiteral("LANGUAGEID"), 1031);
        file.WriteString(QStringLiteral("NOTIFYMAIL_0"), QStringLiteral("LINE_0"), QStringLiteral("Bitte antworten."));
        file.WriteInteger(QStringLiteral("NOTIFYMAIL_1"), QStringLiteral("LANGUAGEID"), 1033);
        file.WriteString(QStringLiteral("NOTIFYMAIL_1"), QStringLiteral("LINE_0"), QStringLiteral("Please reply."));
        file.UpdateFile();
    }
    ASSERT_TRUE(m_data.Config().Load());
    const struct
    {
        int language;
        QByteArray text;
    } cases[] = {{1033, "Please reply."}, {1031, "Bitte antworten."}, {9999, "Bitte antworten."}};
    for (const auto& c : cases) {
        SmtpServer::instance().clear();
        m_data.Config().GeneralParameters().SetMailLanguage(c.language);
        TMailItem item;
        item.SetFromAddress(kStrangerAddress);
        item.SetToAddress(kOwnerAddress);
        ASSERT_TRUE(m_data.MailItems().Mailer().SendChallengeMail(m_data.MailAccounts().Items(0), item));
        const QList<siftgate::test::ReceivedMail> received = SmtpServer::instance().received();
        ASSERT_EQ(received.size(), 1);
        EXPECT_TRUE(received[0].data.contains(c.text)) << c.language;
        EXPECT_TRUE(PictureShowsCode(Attachment(received[0].data), item.Code)) << c.language;
    }
}

} // namespace
