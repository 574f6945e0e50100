// The check cycle end to end: a real Dovecot mailbox, challenges through the real SMTP server into the
// senders' own Dovecot mailboxes, and the data files in a temporary data folder.
#include "engine/ChallengeMail.h"
#include "engine/CodePicture.h"
#include "engine/ProgramData.h"

#include "common/DataFolder.h"
#include "protocols/MessageHeaders.h"
#include "storage/SecretIniFile.h"

#include "PictureCheck.h"
#include "QtPrinters.h"
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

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
    // Only the header is parsed: lines are split on LF with any trailing CR removed, and the loop
    // stops at the first empty line that ends the header. The body is ignored.
    TMailMessage message;
    for (const QByteArray& line : data.split('\n')) {
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        if (trimmed.isEmpty())
            break;
        message.RawHeaders.append(QString::fromLatin1(trimmed));
    }
    // ParseHeaders runs only after every raw line is in, so fields such as Subject are filled from
    // the complete header.
    message.ParseHeaders();
    return message;
}

// The decoded GIF attachment of a challenge mail.
QImage Attachment(const QByteArray& data)
{
    // CRLF is turned into LF first so that the blank-line and boundary tests below work for mail
    // stored either way. `data` is const, so it is copied before replace.
    const QList<QByteArray> lines = QByteArray(data).replace("\r\n", "\n").split('\n');
    qsizetype i = 0;
    // Finds the first part whose Content-Type is image/gif. The match ignores case because each
    // line is lowered first. With no such part, i runs past the end, the base64 text stays empty
    // and a null image comes back.
    while (i < lines.size() && !lines[i].toLower().startsWith("content-type: image/gif"))
        ++i;
    // Skips the rest of that part's header lines, up to the blank line that separates them from
    // the encoded data.
    while (i < lines.size() && !lines[i].isEmpty())
        ++i;
    QByteArray base64;
    // The ++i steps over that blank line. Base64 lines are then collected until a MIME boundary (a
    // line starting with "--") or another blank line.
    for (++i; i < lines.size() && !lines[i].startsWith("--") && !lines[i].isEmpty(); ++i)
        base64 += lines[i];
    return QImage::fromData(QByteArray::fromBase64(base64), "GIF");
}

// Each test gets a fresh temporary data folder and a fresh TProgramData, while the server fixtures
// are shared singletons used by every test.
class MailCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The data folder must point into the temporary directory before the program data is used,
        // so that files such as the code picture land there. TearDown resets it to an empty path.
        ASSERT_TRUE(m_dir.isValid());
        SetDataFolder(m_dir.path());
        // Every user from the first test on: the server may not see a user added a moment after a login.
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(kOwner, QStringLiteral("secret"));
        dovecot.addUser(kStranger, QStringLiteral("x"));
        dovecot.addUser(QStringLiteral("second"), QStringLiteral("pw"));
        dovecot.addUser(QStringLiteral("alice"), QStringLiteral("pa"));
        dovecot.addUser(QStringLiteral("bob"), QStringLiteral("pb"));
        // Only the SMTP server's list of received mail is cleared here. Challenges() and
        // ChallengedAddresses() therefore count from the start of each test.
        SmtpServer::instance().clear();
        // Every address the check approves is reported to m_notices, so a test can see which
        // senders became known.
        m_data.SetNewAddressNotice(&m_notices);
        m_data.MailCheck().SetNetworkTimeout(10000);
        // The owner account is added first, so it is always Items(0) for the tests that fetch it
        // by index.
        AddAccount(kOwner, kOwnerAddress, QStringLiteral("secret"));
        // In these tests mode 0 challenges unknown senders, mode 1 deletes them without a
        // challenge and mode 2 leaves them on the server marked as deleted.
        SetMode(0);
    }
    void TearDown() override { SetDataFolder(QString()); }

    // Points both POP3 and SMTP at the test servers. It returns the account just appended, which
    // is the last item after Add.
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
    // The mode is stored as an unsigned 8-bit value, so callers pass small integers.
    void SetMode(int mode) { m_data.Config().GeneralParameters().SetProgramMode(std::uint8_t(mode)); }
    void Deliver(const QString& from, const QString& subject)
    {
        DovecotServer::instance().deliver(kOwner, Mail(from, subject));
    }
    bool Check()
    {
        // One full check cycle over every configured account, writing to the fixture's
        // deleted-mail log. It returns false when any account's check failed.
        return m_data.MailCheck().CheckAllAccounts(m_data.MailAccounts(), m_data.DeletedMailLog(), true);
    }
    // Counts the mailbox at once. After a check that deleted messages, use OnServerAfterDeletion
    // instead, because the removal lands only after QUIT.
    int OnServer() const { return DovecotServer::instance().messageCount(kOwner); }
    // The server removes deleted messages after the session's QUIT, which the client does not wait for.
    int OnServerAfterDeletion(int expected) const
    {
        // Returns the count the wait ended with. A test compares it with `expected` to tell a
        // finished removal from a timeout.
        return DovecotServer::instance().waitForMessageCount(kOwner, expected);
    }
    int Challenges() const { return int(SmtpServer::instance().received().size()); }
    TDeletedMailLog& Log() { return m_data.DeletedMailLog(); }
    // Yields 0 when no code is on record for the address. The tests rely on this after an approval
    // and after a failed send.
    int CodeOf(const QString& address) { return m_data.ControlCodes().FindCode(address); }

    QTemporaryDir m_dir;
    Notices m_notices;
    TProgramData m_data;
};

// Follows one unknown sender from challenge through repeated mail to approval by the code. After
// that, the sender's mail simply stays.
TEST_F(MailCheck, UnknownSenderIsChallengedAndApprovedByAnsweringWithTheCode)
{
    // The display name and the capitalised address are given on purpose. The code is later found
    // under the lower-case address, so sender addresses are compared without regard to case.
    Deliver(QStringLiteral("Stranger <Stranger@any.domain>"), QStringLiteral("Hello There"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0) << "deleted from the server";
    const int code = CodeOf(kStrangerAddress);
    ASSERT_GE(code, 100000);
    ASSERT_EQ(Log().Count(), 1);
    // The log record carries the same code that the control-code table holds for the sender.
    EXPECT_EQ(Log().Items(0).Code, code);
    EXPECT_EQ(Log().Items(0).Subject(), QStringLiteral("Hello There")) << "as the sender wrote it";
    EXPECT_EQ(m_data.MailCheck().List().Count(), 1);
    EXPECT_EQ(m_data.MailCheck().NewMailCount(), 0);
    EXPECT_EQ(m_data.MailCheck().TotalMessages(), 1);
    // The picture file written for the attachment is not left behind in the data folder after
    // sending.
    EXPECT_FALSE(QFile::exists(DataFilePath(kCodePictureFileName)));

    // The challenge arrives in the sender's own mailbox.
    const QList<QByteArray> challenges = DovecotServer::instance().messages(kStranger);
    ASSERT_EQ(challenges.size(), 1);
    const TMailMessage header = Header(challenges[0]);
    // The subject is "Re: " plus the original subject, two spaces, and a tag whose id is derived
    // from the sender's address by SubjectTagId.
    EXPECT_EQ(header.Subject,
              QStringLiteral("Re: Hello There  - [Sift-Gate ID:%1]").arg(SubjectTagId(kStrangerAddress)));
    EXPECT_EQ(SenderAddress(header.HeaderValue(QStringLiteral("From"))), kOwnerAddress);
    EXPECT_TRUE(challenges[0].contains("text/plain"));
    // Its own identity in the account's domain, and the account's address in the text to answer to.
    EXPECT_TRUE(header.HeaderValue(QStringLiteral("Message-ID")).endsWith(QStringLiteral("@home.test>")));
    // Quoted-printable text: "=20" is the trailing space of the "-- " signature separator and
    // "=40" is "@". The text part therefore ends with the account address as its signature.
    EXPECT_TRUE(challenges[0].contains("\n--=20\nowner=40home.test\n"));
    // The digits drawn in the GIF attachment must match the issued code, as checked by
    // PictureShowsCode.
    EXPECT_TRUE(PictureShowsCode(Attachment(challenges[0]), code));

    // A second message before the answer: deleted without a second challenge, but with a record of its own.
    Deliver(kStrangerAddress, QStringLiteral("are you there?"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    EXPECT_EQ(Challenges(), 1);
    ASSERT_EQ(Log().Count(), 2);
    EXPECT_EQ(Log().Items(1).Subject(), QStringLiteral("are you there?"));
    // The follow-up gets no code of its own. Its reason, OpenChallenge, records that a challenge
    // is already outstanding.
    EXPECT_EQ(Log().Items(1).Code, 0);
    EXPECT_EQ(Log().Items(1).NoChallenge, TNoChallengeReason::OpenChallenge);
    // The same message again (the duplicate rule): not logged twice.
    Deliver(kStrangerAddress, QStringLiteral("Are you there?"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(Log().Count(), 2);
    EXPECT_EQ(Challenges(), 1);

    // The answer with the code in the subject approves the sender and stays for the user.
    Deliver(kStrangerAddress, QStringLiteral("Re: Hello there - code %1").arg(code));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServer(), 1);
    EXPECT_TRUE(m_data.ApprovedAddresses().Contains(kStrangerAddress));
    EXPECT_EQ(CodeOf(kStrangerAddress), 0);
    EXPECT_EQ(Log().Count(), 0);
    EXPECT_EQ(m_data.MailCheck().List().Count(), 0);
    EXPECT_EQ(m_notices.shown, QStringList{kStrangerAddress});
    EXPECT_EQ(m_data.MailCheck().NewMailCount(), 1);

    // From now on the sender's mail simply stays.
    Deliver(kStrangerAddress, QStringLiteral("thanks"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServer(), 2);
    EXPECT_EQ(Challenges(), 1);
}

// Modes 1 and 2 never send a challenge. Mode 1 deletes from the server, and mode 2 keeps the
// message there with a record flagged VirtualDeleted.
TEST_F(MailCheck, ManualModesDeleteOrMarkWithoutChallenge)
{
    SetMode(1);
    Deliver(kStrangerAddress, QStringLiteral("offer"));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    ASSERT_EQ(Log().Count(), 1);
    EXPECT_EQ(Log().Items(0).Code, 0);
    // A message deleted for real is not flagged virtual, which tells its record apart from the
    // mode 2 one below.
    EXPECT_FALSE(Log().Items(0).VirtualDeleted);

    SetMode(2);
    Deliver(QStringLiteral("other@any.domain"), QStringLiteral("offer two"));
    // Two checks in a row show that a message still on the server is recognised as already logged
    // and not recorded again.
    for (int check = 0; check < 2; ++check) {
        ASSERT_TRUE(Check());
        EXPECT_EQ(OnServer(), 1) << "left on the server";
        // Count 2 means the mode 1 record plus a single one for this message.
        ASSERT_EQ(Log().Count(), 2) << "logged once across checks";
        EXPECT_TRUE(Log().Items(1).VirtualDeleted);
    }
    EXPECT_EQ(Challenges(), 0);
    EXPECT_EQ(m_data.MailCheck().NewMailCount(), 0);

    // The user deletes the entry: the next check removes the message and does not log it again.
    TMailItemList& items = m_data.MailCheck().List();
    // Without a display name, the sender's name equals its address, so the address is passed for
    // both. The log record is looked up through the list item's own fields.
    const int index = items.FindItem(QStringLiteral("other@any.domain"), QStringLiteral("other@any.domain"),
                                     QStringLiteral("offer two"), kOwnerAddress);
    ASSERT_GE(index, 0);
    const TMailItem& item = items.Item(index);
    const int record = Log().FindEntry(item.FromAddress(), item.FromName(), item.Subject(), item.ToAddress());
    ASSERT_GE(record, 0);
    Log().Delete(record);
    // Removing the list item with the pending-removals set is what makes the next check delete the
    // message from the server.
    items.DeleteAt(index, &m_data.PendingRemovals());
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    // Only the mode 1 record from the start of the test is left.
    EXPECT_EQ(Log().Count(), 1);
}

TEST_F(MailCheck, OldOrMissingDatesBecomeTheCheckTimeAndLeaveARecord)
{
    SetMode(1);
    DovecotServer& dovecot = DovecotServer::instance();
    // One message has a date long in the past and one has no Date header. Mode 1 deletes both, so
    // both must leave a record.
    dovecot.deliver(kOwner,
                    "From: a@any.domain\nSubject: nineties\nDate: Sun, 1 Jan 1995 10:00:00 +0000\n\nx\n");
    dovecot.deliver(kOwner, "From: b@any.domain\nSubject: undated\n\nx\n");
    // Taken before the check, so every record date set during the check compares at or after it.
    const TDateTime before = Now();
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0) << "both are removed";
    ASSERT_EQ(Log().Count(), 2) << "a message of the nineties is removed with a trace too";
    EXPECT_EQ(Log().Items(0).FromAddress(), QStringLiteral("a@any.domain"));
    EXPECT_EQ(Log().Items(1).FromAddress(), QStringLiteral("b@any.domain"));
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(Log().Items(i).DateTime, before) << "an old or missing date becomes the check time";
    EXPECT_EQ(m_data.MailCheck().List().Count(), 2) << "and both are listed";
}

// The callable given to TProgramData is asked whether to stop. Here it says yes once one message
// is judged, so the loop ends before the second message but still closes the session normally.
TEST_F(MailCheck, ClosingTheProgramStopsBeforeTheNextMessageAndStillEndsTheSession)
{
    std::vector<int> judgedWhenAsked; // how many messages were judged each time the check asked
    int judged = 0;
    // Each time it is asked, it records how many messages were judged so far. With three messages
    // this gives 0 (go on) and then 1 (stop), so exactly one message is deleted.
    TProgramData data({[&judgedWhenAsked, &judged] {
        judgedWhenAsked.push_back(judged);
        return judged >= 1;
    }});
    data.Config().GeneralParameters().SetProgramMode(1);
    data.MailAccounts().Add(std::make_unique<TMailAccount>());
    // This separate program data reuses the fixture owner's settings, so it reads the same mailbox
    // as the fixture.
    data.MailAccounts().Items(0).Assign(m_data.MailAccounts().Items(0));
    data.MailCheck().SetVerdictObserver([&judged](const TMessageVerdict&) { ++judged; });
    for (const char* subject : {"one", "two", "three"})
        Deliver(kStrangerAddress, QString::fromLatin1(subject));
    ASSERT_TRUE(data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true));
    EXPECT_EQ(judged, 1);
    ASSERT_FALSE(judgedWhenAsked.empty());
    EXPECT_EQ(judgedWhenAsked.front(), 0) << "asked before the first message";
    EXPECT_EQ(judgedWhenAsked.back(), 1) << "and again before the second, which ended the loop";
    // Two of the three messages remain. That the first deletion took effect shows the session
    // ended with QUIT rather than being dropped.
    EXPECT_EQ(OnServerAfterDeletion(2), 2) << "the deletion made before closing is committed";
}

// A function-local static, because the message handler below is a lambda without captures. It must
// convert to a plain function pointer, so it can only reach the list through a global path like
// this.
QStringList& Warnings()
{
    static QStringList warnings;
    return warnings;
}

// A fault of the program (anything but an ESiftGate, here what a wrong index raises) ends the account's check
// at once and is written to the journal once; a failure of the server or the network is retried.
TEST_F(MailCheck, AProgramErrorIsReportedOnceAndNotRetried)
{
    // One scenario: the fault raised before each message, the expected number of tries, the prefix
    // of the account's LastFailure, and how many warnings the check writes.
    struct Row
    {
        const char* name;
        std::function<void()> fault;
        int attempts;
        const char* reason;
        int warnings;
    };
    // An out-of-range at() throws a standard exception: it is tried once, and the failure text
    // starts with "a program error: " and the exception's own message. A thrown ESiftGate is tried
    // three times and writes no warning.
    const Row rows[] = {
        {"program error", [] { (void)std::vector<int>().at(1); }, 1,
         "a program error: vector::_M_range_check", 1},
        {"server failure", [] { throw ESiftGate(QStringLiteral("the server went away")); }, 3,
         "the server went away", 0},
    };
    // Delivered once for both rows. Neither row deletes it, so the second row finds it still
    // there.
    Deliver(kStrangerAddress, QStringLiteral("offer"));
    for (const Row& row : rows) {
        int attempts = 0;
        TEngineHooks hooks;
        // The hook runs before each message, so every session attempt counts once and then fails
        // before any verdict.
        hooks.beforeMessage = [&](int) {
            ++attempts;
            row.fault();
        };
        TProgramData data(hooks);
        data.MailAccounts().Add(std::make_unique<TMailAccount>());
        data.MailAccounts().Items(0).Assign(m_data.MailAccounts().Items(0));
        Warnings().clear();
        // The handler catches every Qt log message during the check only. It is restored right
        // after, so later output is not collected.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { Warnings().append(text); });
        const bool succeeded =
            data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true);
        qInstallMessageHandler(previous);
        EXPECT_FALSE(succeeded) << row.name;
        EXPECT_EQ(attempts, row.attempts) << row.name;
        const TMailAccount& account = data.MailAccounts().Items(0);
        EXPECT_TRUE(account.LastFailure().startsWith(QLatin1String(row.reason)))
            << row.name << ": " << account.LastFailure().toStdString();
        ASSERT_EQ(Warnings().size(), row.warnings)
            << row.name << ": " << Warnings().join(u'\n').toStdString();
        if (row.warnings > 0) {
            // The single warning names the account's address and contains the full failure text.
            EXPECT_TRUE(Warnings()[0].contains(kOwnerAddress)) << Warnings()[0].toStdString();
            EXPECT_TRUE(Warnings()[0].contains(account.LastFailure())) << Warnings()[0].toStdString();
        }
        EXPECT_EQ(OnServer(), 1) << row.name << ": the message stays";
    }
}

// A wrong password on the first account must not stop the second. The refused account gets an
// earlier LastCheck, so it comes due again soon.
TEST_F(MailCheck, ARefusedLoginDoesNotStopTheNextAccountAndComesDueSoon)
{
    m_data.MailAccounts().Clear();
    TMailAccount& refused = AddAccount(kOwner, QStringLiteral("refused@home.test"), QStringLiteral("wrong"));
    TMailAccount& second =
        AddAccount(QStringLiteral("second"), QStringLiteral("second@home.test"), QStringLiteral("pw"));
    // Approving the sender makes the second account's message stay as new mail, which proves that
    // account was checked.
    m_data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend@x.org"), QString()));
    DovecotServer::instance().deliver(
        QStringLiteral("second"),
        Mail(QStringLiteral("friend@x.org"), QStringLiteral("hi"), QStringLiteral("second@home.test")));
    const TDateTime start = Now();
    // Freezing the clock makes the LastCheck values exact, so they can be compared to a tolerance
    // of 1e-9 days.
    SetNowForTesting(start);
    const bool succeeded = Check();
    SetNowForTesting(std::nullopt);
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(m_data.MailCheck().NewMailCount(), 1) << "the second account was checked";
    EXPECT_EQ(m_data.MailCheck().TotalMessages(), 1);
    const int checkTime = m_data.Config().GeneralParameters().CheckTime();
    // With a check time of at least 4 minutes, the set-back below is at least 2 minutes.
    ASSERT_GE(checkTime, 4);
    EXPECT_NEAR(second.LastCheck(), start, 1e-9);
    // TDateTime counts days, so minutes are divided by 1440. For a check time of 10, LastCheck
    // becomes start − 8/1440, and the account is due 10 minutes after that, which is 2 minutes
    // after start.
    EXPECT_NEAR(refused.LastCheck(), start - (checkTime - 2) / 1440.0, 1e-9) << "due again two minutes later";
}

TEST_F(MailCheck, AChallengeThatCannotBeSentLeavesTheMessageForTheNextCheck)
{
    TMailAccount& account = m_data.MailAccounts().Items(0);
    // The closed port makes every challenge send fail, while POP3 still works.
    account.SetSmtpPort(siftgate::test::closedPort());
    Deliver(kStrangerAddress, QStringLiteral("important"));
    ASSERT_TRUE(Check()) << "the POP3 session itself succeeded";
    EXPECT_EQ(OnServer(), 1);
    EXPECT_EQ(Log().Count(), 0);
    // A failed send must leave no code behind. Otherwise a later check would take the sender for
    // one with an open challenge and delete the mail without a challenge.
    EXPECT_EQ(CodeOf(kStrangerAddress), 0) << "no entry may make the sender look challenged";
    EXPECT_EQ(m_data.MailCheck().NewMailCount(), 1);
    EXPECT_FALSE(QFile::exists(DataFilePath(kCodePictureFileName)));

    // An entry that existed before a failed attempt stays.
    TMailItem manual;
    manual.SetFromAddress(QStringLiteral("earlier@any.domain"));
    manual.SetToAddress(kOwnerAddress);
    // A code issued before the failed attempt must survive it, and the item is given no code.
    const int earlier = m_data.ControlCodes().IssueCode(manual.FromAddress()).Code();
    EXPECT_FALSE(m_data.MailCheck().Mailer().SendChallengeMail(account, manual));
    EXPECT_EQ(CodeOf(manual.FromAddress()), earlier);
    EXPECT_EQ(manual.Code, 0);

    // With SMTP reachable again, the message left on the server is challenged and deleted on the
    // next check.
    account.SetSmtpPort(SmtpServer::instance().port());
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    EXPECT_EQ(Challenges(), 1);
    ASSERT_EQ(Log().Count(), 1);
    EXPECT_EQ(Log().Items(0).Code, CodeOf(kStrangerAddress));
}

// Sending twice for one item reuses its code. With no subject, "Re: " plus an empty subject plus "
// - " gives the three spaces expected below.
TEST_F(MailCheck, SecondChallengeCarriesTheSameCodeAndAnEmptySubjectKeepsTheTag)
{
    TMailAccount& account = m_data.MailAccounts().Items(0);
    TMailItem item;
    item.SetFromAddress(kStrangerAddress);
    item.SetToAddress(kOwnerAddress);
    TChallengeMailer& mailer = m_data.MailCheck().Mailer();
    ASSERT_TRUE(mailer.SendChallengeMail(account, item));
    const int first = item.Code;
    ASSERT_TRUE(mailer.SendChallengeMail(account, item));
    EXPECT_EQ(item.Code, first);
    const QList<siftgate::test::ReceivedMail> received = SmtpServer::instance().received();
    ASSERT_EQ(received.size(), 2);
    // The challenge goes to the sender's address alone.
    EXPECT_EQ(received[0].rcptTo, QStringList{kStrangerAddress});
    EXPECT_EQ(Header(received[1].data).Subject,
              QStringLiteral("Re:   - [Sift-Gate ID:%1]").arg(SubjectTagId(kStrangerAddress)));
    EXPECT_TRUE(PictureShowsCode(Attachment(received[1].data), first));
}

TEST_F(MailCheck, TheTextPartIsTheTemplateOfTheMailLanguageOrElseTheFirst)
{
    {
        TSecretIniFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
        // Two challenge-text templates, each with a language id and one text line. Which one goes
        // out depends on the mail language set below.
        file.WriteInteger(QStringLiteral("NOTIFYMAIL_0"), QStringLiteral("LANGUAGEID"), 1031);
        file.WriteString(QStringLiteral("NOTIFYMAIL_0"), QStringLiteral("LINE_0"),
                         QStringLiteral("Bitte antworten."));
        file.WriteInteger(QStringLiteral("NOTIFYMAIL_1"), QStringLiteral("LANGUAGEID"), 1033);
        file.WriteString(QStringLiteral("NOTIFYMAIL_1"), QStringLiteral("LINE_0"),
                         QStringLiteral("Please reply."));
        file.UpdateFile();
    }
    ASSERT_TRUE(m_data.Config().Load());
    const struct
    {
        int language;
        QByteArray text;
    } cases[] = {{1033, "Please reply."}, {1031, "Bitte antworten."}, {9999, "Bitte antworten."}};
    for (const auto& c : cases) {
        // Cleared for each case, so received[0] is always this case's challenge.
        SmtpServer::instance().clear();
        m_data.Config().GeneralParameters().SetMailLanguage(c.language);
        TMailItem item;
        item.SetFromAddress(kStrangerAddress);
        item.SetToAddress(kOwnerAddress);
        ASSERT_TRUE(m_data.MailCheck().Mailer().SendChallengeMail(m_data.MailAccounts().Items(0), item));
        const QList<siftgate::test::ReceivedMail> received = SmtpServer::instance().received();
        ASSERT_EQ(received.size(), 1);
        EXPECT_TRUE(received[0].data.contains(c.text)) << c.language;
        EXPECT_TRUE(PictureShowsCode(Attachment(received[0].data), item.Code)) << c.language;
    }
}

// ---- Challenges only where they help ----

QByteArray MailWith(const QString& from, const QString& subject, const QString& headers,
                    const QString& messageId = QString())
{
    // Like Mail but with extra header lines appended raw, each ending in LF. The Message-ID line
    // is left out when messageId is empty.
    QString text =
        QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\n")
            .arg(from, kOwnerAddress, subject, QDateTime::currentDateTime().toString(Qt::RFC2822Date));
    if (!messageId.isEmpty())
        text += QStringLiteral("Message-ID: %1\n").arg(messageId);
    // The leading LF of "\nbody\n" is the blank line that ends the header.
    return (text + headers + QStringLiteral("\nbody\n")).toUtf8();
}

// Subjects of the messages still in the user's mailbox.
QStringList SubjectsOnServer(const QString& user)
{
    // In the mailbox's order, which the cap test compares with an expected list.
    QStringList subjects;
    for (const QByteArray& data : DovecotServer::instance().messages(user))
        subjects.append(Header(data).Subject);
    return subjects;
}

QStringList ChallengedAddresses()
{
    // The envelope recipients of every mail received since the last clear, in order of arrival.
    QStringList addresses;
    for (const siftgate::test::ReceivedMail& mail : SmtpServer::instance().received())
        addresses += mail.rcptTo;
    return addresses;
}

TEST_F(MailCheck, AutomaticListAndForgedMailIsLoggedWithItsReasonButNeverChallenged)
{
    m_data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend@x.org"), QString()));
    AddAccount(QStringLiteral("second"), QStringLiteral("second@home.test"), QStringLiteral("pw"));
    using R = TNoChallengeReason;
    const struct
    {
        const char* from;
        const char* headers;
        bool admitted;
        bool challenged;
        TNoChallengeReason reason;
    } cases[] = {
        {"plain@any.domain", "", false, true, R::None},
        {"vacation@any.domain", "Auto-Submitted: auto-replied\n", false, false, R::AutoSubmitted},
        {"robot@any.domain", "Auto-Submitted: auto-generated (daily report)\n", false, false,
         R::AutoSubmitted},
        {"human@any.domain", "Auto-Submitted: no\n", false, true, R::None},
        {"bulk@any.domain", "Precedence: bulk\n", false, false, R::BulkPrecedence},
        {"listp@any.domain", "Precedence: list\n", false, false, R::BulkPrecedence},
        {"junk@any.domain", "Precedence: junk\n", false, false, R::BulkPrecedence},
        {"listid@any.domain", "List-Id: News <news.x.org>\n", false, false, R::MailingList},
        {"unsub@any.domain", "List-Unsubscribe: <mailto:leave@x.org>\n", false, false, R::MailingList},
        {"report@any.domain", "Return-Path: <>\n", false, false, R::DeliveryReport},
        {"bounces@any.domain", "Return-Path: <bounces@any.domain>\n", false, true, R::None},
        {"second@home.test", "", false, false, R::OwnAddress},
        {"dmarc@any.domain", "Authentication-Results: mx.home.test; dmarc=fail header.from=any.domain\n",
         false, false, R::ForgedSender},
        {"spf@any.domain", "Authentication-Results: mx.home.test; spf=fail smtp.mailfrom=any.domain\n", false,
         false, R::ForgedSender},
        {"signed@any.domain",
         "Authentication-Results: mx.home.test; spf=fail; dkim=pass header.d=any.domain\n", false, true,
         R::None},
        {"passed@any.domain",
         "Authentication-Results: mx.home.test; spf=pass; dkim=pass header.d=any.domain; dmarc=pass\n", false,
         true, R::None},
        // Only the topmost header counts: one planted below it changes nothing, in either direction.
        {"planted@any.domain",
         "Authentication-Results: mx.home.test; spf=fail\n"
         "Authentication-Results: mx.home.test; dkim=pass header.d=any.domain; dmarc=pass\n",
         false, false, R::ForgedSender},
        {"spared@any.domain",
         "Authentication-Results: mx.home.test; dmarc=pass\n"
         "Authentication-Results: mx.home.test; dmarc=fail\n",
         false, true, R::None},
        // A header never admits, and never keeps an approved sender's mail from the user.
        {"friend@x.org", "Auto-Submitted: auto-replied\nList-Id: <team.x.org>\n", true, false, R::None},
    };
    // All cases are delivered before a single check, so the results show each message's own
    // verdict.
    for (const auto& c : cases)
        DovecotServer::instance().deliver(
            kOwner, MailWith(QLatin1String(c.from), QLatin1String(c.from), QLatin1String(c.headers)));
    ASSERT_TRUE(Check());
    // Waits until only the approved friend's message is left, since every other case is deleted.
    OnServerAfterDeletion(1);
    const QStringList kept = SubjectsOnServer(kOwner);
    const QStringList challenged = ChallengedAddresses();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const QString from = QLatin1String(c.from);
        EXPECT_EQ(kept.contains(from), c.admitted) << "admitted";
        EXPECT_EQ(challenged.contains(from), c.challenged) << "challenged";
        const int record = Log().FindEntry(from, from, from, kOwnerAddress);
        EXPECT_EQ(record >= 0, !c.admitted) << "logged";
        if (record >= 0) {
            EXPECT_EQ(Log().Items(record).NoChallenge, c.reason);
            // A nonzero code on the record tells a challenged message from one that was only
            // logged.
            EXPECT_EQ(Log().Items(record).Code != 0, c.challenged);
        }
    }
    // The friend's message is the only one kept.
    EXPECT_EQ(kept.size(), 1);
}

TEST_F(MailCheck, AChallengeIsAnAutomaticReplyToTheChallengedMessage)
{
    DovecotServer& dovecot = DovecotServer::instance();
    // One message carries a Message-ID and the other does not, to show the reply headers are added
    // only when there is an id to refer to.
    dovecot.deliver(kOwner, MailWith(kStrangerAddress, QStringLiteral("hello"), QString(),
                                     QStringLiteral("<first.1@any.domain>")));
    dovecot.deliver(kOwner, MailWith(QStringLiteral("other@any.domain"), QStringLiteral("no id"), QString()));
    ASSERT_TRUE(Check());
    const QList<siftgate::test::ReceivedMail> received = SmtpServer::instance().received();
    ASSERT_EQ(received.size(), 2);
    // The envelope sender is the account's address, so bounces and answers come back to the
    // checked mailbox.
    EXPECT_EQ(received[0].mailFrom, kOwnerAddress) << "answers to the code still reach the account";
    const TMailMessage withId = Header(received[0].data);
    EXPECT_EQ(withId.HeaderValue(QStringLiteral("Auto-Submitted")), QStringLiteral("auto-replied"));
    EXPECT_EQ(withId.HeaderValue(QStringLiteral("In-Reply-To")), QStringLiteral("<first.1@any.domain>"));
    EXPECT_EQ(withId.HeaderValue(QStringLiteral("References")), QStringLiteral("<first.1@any.domain>"));
    const TMailMessage withoutId = Header(received[1].data);
    EXPECT_EQ(withoutId.HeaderValue(QStringLiteral("Auto-Submitted")), QStringLiteral("auto-replied"));
    EXPECT_FALSE(withoutId.HasHeader(QStringLiteral("In-Reply-To")));
    EXPECT_FALSE(withoutId.HasHeader(QStringLiteral("References")));
}

// Two users of the filter write to each other from addresses the other does not know (an alias, so the
// subject tag of one's challenge does not name the other's account): each copy challenges once, and the
// challenges themselves are recorded without a challenge back.
TEST_F(MailCheck, TwoCopiesChallengingEachOtherSettleAfterOneChallengeEach)
{
    // Builds an independent program instance with one account for the given test user. Each
    // instance keeps its own codes, log and approved addresses.
    const auto copy = [](const QString& user, const QString& password) {
        auto data = std::make_unique<TProgramData>();
        data->Config().GeneralParameters().SetProgramMode(0);
        data->MailCheck().SetNetworkTimeout(10000);
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(user + QStringLiteral("@home.test"));
        account->SetPopServer(DovecotServer::instance().host());
        account->SetPopPort(DovecotServer::instance().port());
        account->SetPopAccount(user);
        account->SetPopPassword(password);
        account->SetSmtpServer(SmtpServer::instance().host());
        account->SetSmtpPort(SmtpServer::instance().port());
        data->MailAccounts().Add(std::move(account));
        return data;
    };
    const std::unique_ptr<TProgramData> alice = copy(QStringLiteral("alice"), QStringLiteral("pa"));
    const std::unique_ptr<TProgramData> bob = copy(QStringLiteral("bob"), QStringLiteral("pb"));
    DovecotServer& dovecot = DovecotServer::instance();
    // Each mails from a work address while the accounts are at home.test. So neither instance sees
    // the other's account address in what it receives.
    dovecot.deliver(QStringLiteral("alice"), Mail(QStringLiteral("bob@work.test"), QStringLiteral("lunch?"),
                                                  QStringLiteral("alice@home.test")));
    dovecot.deliver(QStringLiteral("bob"), Mail(QStringLiteral("alice@work.test"), QStringLiteral("dinner?"),
                                                QStringLiteral("bob@home.test")));
    const auto check = [](TProgramData& data) {
        return data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true);
    };
    // Four rounds are more than needed. Further checks must send nothing more once each side has
    // challenged once.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(check(*alice));
        ASSERT_TRUE(check(*bob));
    }
    EXPECT_EQ(ChallengedAddresses(),
              (QStringList{QStringLiteral("bob@work.test"), QStringLiteral("alice@work.test")}));
    EXPECT_EQ(dovecot.messageCount(QStringLiteral("alice")), 0);
    EXPECT_EQ(dovecot.messageCount(QStringLiteral("bob")), 0);
    for (TProgramData* data : {alice.get(), bob.get()}) {
        ASSERT_EQ(data->DeletedMailLog().Count(), 2) << "the other's mail and the other's challenge";
        // The first record is the challenged original. The second is the other side's challenge,
        // which carries Auto-Submitted and so gets no challenge back.
        EXPECT_NE(data->DeletedMailLog().Items(0).Code, 0);
        EXPECT_EQ(data->DeletedMailLog().Items(1).NoChallenge, TNoChallengeReason::AutoSubmitted);
    }
}

// With a cap of five per hour, unknown senders beyond the cap are left on the server untouched.
// They are challenged in later checks once an hour has passed.
TEST_F(MailCheck, TheHourlyCapLeavesFurtherUnknownMessagesUntouchedForALaterCheck)
{
    m_data.Config().GeneralParameters().SetChallengeCap(5);
    for (int i = 1; i <= 12; ++i)
        Deliver(QStringLiteral("sender%1@any.domain").arg(i), QStringLiteral("wave %1").arg(i));
    // One message that gets no challenge anyway is not held back by the cap.
    DovecotServer::instance().deliver(kOwner,
                                      MailWith(QStringLiteral("news@any.domain"), QStringLiteral("news"),
                                               QStringLiteral("List-Id: <n.x>\n")));
    const TDateTime start = Now();
    // Runs a check at start plus the given hours. Hours are divided by 24 because TDateTime counts
    // days, and the clock is released afterwards.
    const auto checkAt = [this, start](double hours) {
        SetNowForTesting(start + hours / 24);
        const bool succeeded = Check();
        SetNowForTesting(std::nullopt);
        return succeeded;
    };

    ASSERT_TRUE(checkAt(0));
    EXPECT_EQ(Challenges(), 5);
    // The 5 challenged messages and the list mail are deleted, leaving senders 6 to 12.
    EXPECT_EQ(OnServerAfterDeletion(7), 7);
    QStringList waiting;
    for (int i = 6; i <= 12; ++i)
        waiting.append(QStringLiteral("wave %1").arg(i));
    EXPECT_EQ(SubjectsOnServer(kOwner), waiting) << "the messages beyond the cap stay as they were";
    EXPECT_EQ(m_data.MailCheck().HeldBackCount(), 7);
    EXPECT_EQ(m_data.MailCheck().NewMailCount(), 0) << "held back is not new mail";
    // The seven held-back messages leave no record yet.
    EXPECT_EQ(Log().Count(), 6) << "five challenged and the list mail";
    EXPECT_EQ(CodeOf(QStringLiteral("sender6@any.domain")), 0) << "nothing marks a held-back sender";

    ASSERT_TRUE(checkAt(0.5));
    // At half an hour the five earlier challenges still fill the hour, so nothing more is sent.
    EXPECT_EQ(Challenges(), 5) << "still within the hour";
    EXPECT_EQ(OnServer(), 7);
    EXPECT_EQ(m_data.MailCheck().HeldBackCount(), 7);

    ASSERT_TRUE(checkAt(1.01));
    // Just past one hour the window is free again: senders 6 to 10 are challenged, leaving 11 and
    // 12.
    EXPECT_EQ(Challenges(), 10);
    EXPECT_EQ(OnServerAfterDeletion(2), 2);
    EXPECT_EQ(m_data.MailCheck().HeldBackCount(), 2);

    ASSERT_TRUE(checkAt(2.02));
    EXPECT_EQ(Challenges(), 12);
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    EXPECT_EQ(m_data.MailCheck().HeldBackCount(), 0);
    // Twelve challenged messages plus the one list mail.
    EXPECT_EQ(Log().Count(), 13);
    for (int i = 1; i <= 12; ++i)
        EXPECT_GT(CodeOf(QStringLiteral("sender%1@any.domain").arg(i)), 0) << i;

    // Without a cap the whole wave goes out at once.
    m_data.Config().GeneralParameters().SetChallengeCap(0);
    for (int i = 13; i <= 20; ++i)
        Deliver(QStringLiteral("sender%1@any.domain").arg(i), QStringLiteral("wave %1").arg(i));
    ASSERT_TRUE(checkAt(2.03));
    EXPECT_EQ(Challenges(), 20);
    EXPECT_EQ(m_data.MailCheck().HeldBackCount(), 0);
}

} // namespace
