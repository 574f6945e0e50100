// siftgate-check as a cron job runs it: a separate process on a data folder, against real servers.
#include "HeadlessCheck.h"

#include "common/DataFolder.h"
#include "engine/DataFolderLock.h"
#include "engine/ProgramData.h"
#include "protocols/MessageHeaders.h"
#include "storage/SecretIniFile.h"

#include "ScriptedServer.h"
#include "TestCertificates.h"
#include "TestServers.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using siftgate::test::DovecotServer;
using siftgate::test::SmtpServer;

namespace {

// The Dovecot user whose mailbox the check reads. The scripted server below also expects this name
// in its USER line.
const QString kUser = QStringLiteral("cron");

TEST(CheckArguments, OptionsAndUsageErrors)
{
    // The result tests as true on success and gives the parsed options through ->. With no
    // arguments, there is no dry run and no data folder.
    const auto plain = ParseCheckArguments({});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->dryRun);
    EXPECT_TRUE(plain->dataDir.isEmpty());
    const auto both = ParseCheckArguments({"--dry-run", "--data-dir", "/x y"});
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->dryRun);
    EXPECT_EQ(both->dataDir.toStdString(), "/x y");
    // The "--data-dir=VALUE" form is read the same as the value given as a separate argument.
    EXPECT_EQ(ParseCheckArguments({"--data-dir=/d"})->dataDir.toStdString(), "/d");
    // Rejected: a missing value, a misspelled option, a positional argument and an empty value
    // after "=".
    for (const QStringList& bad : {QStringList{"--data-dir"}, QStringList{"--dryrun"}, QStringList{"extra"},
                                   QStringList{"--data-dir="}})
        EXPECT_FALSE(ParseCheckArguments(bad)) << bad.join(' ').toStdString();
}

TEST(CheckArguments, TheKeptMessagesOptionsTakeNoOtherAction)
{
    const auto list = ParseCheckArguments({"--list-quarantine", "--data-dir", "/d"});
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->listQuarantine);
    EXPECT_EQ(list->dataDir.toStdString(), "/d");
    // Every argument after --restore up to the next option is taken as an id, here two of them.
    const auto restore = ParseCheckArguments({"--restore", "1.a", "2.b", "--data-dir=/d"});
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->restoreIds, QStringList({"1.a", "2.b"}));
    EXPECT_EQ(restore->dataDir.toStdString(), "/d");
    EXPECT_FALSE(restore->listQuarantine);
    // Rejected: --restore without an id, with an option right after it, or with an empty id, and
    // --list-quarantine, --restore and --dry-run combined with one another.
    for (const QStringList& bad :
         {QStringList{"--restore"}, QStringList{"--restore", "--data-dir", "/d"},
          QStringList{"--restore", ""}, QStringList{"--list-quarantine", "--dry-run"},
          QStringList{"--restore", "1.a", "--list-quarantine"}, QStringList{"--dry-run", "--restore", "1.a"}})
        EXPECT_FALSE(ParseCheckArguments(bad)) << bad.join(' ').toStdString();
}

// Each test gets a fresh temporary data folder holding one account on the shared Dovecot and SMTP
// servers, plus two messages in the mailbox: one from an approved address and one from a stranger.
class HeadlessCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The date is formatted as an RFC 2822 Date header value. The same string later yields the
        // expected date column.
        m_date =
            QDateTime::currentDateTime().addSecs(-3600).toString(Qt::RFC2822Date); // the log keeps a month
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(kUser, QStringLiteral("pw"));
        dovecot.addUser(QStringLiteral("stranger"), QStringLiteral("pw"));
        // Empties the SMTP store so that received() reflects only this test's mail.
        SmtpServer::instance().clear();
        // The data files as the tray program would have left them.
        SetDataFolder(m_dir.path());
        {
            TProgramData data;
            data.LoadAll();
            data.Config().GeneralParameters().SetProgramMode(0);
            // This approval makes the first message come out as ApprovedAddress.
            data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend@x.org"), QString()));
            auto account = std::make_unique<TMailAccount>();
            account->SetMailAddress(QStringLiteral("cron@home.test"));
            account->SetPopServer(dovecot.host());
            account->SetPopPort(dovecot.port());
            account->SetPopAccount(kUser);
            account->SetPopPassword(QStringLiteral("pw"));
            account->SetSmtpServer(SmtpServer::instance().host());
            account->SetSmtpPort(SmtpServer::instance().port());
            data.MailAccounts().Add(std::move(account));
            // Data files written here are what the check later reads through --data-dir or
            // TCheckOptions.
            ASSERT_TRUE(data.SaveAll());
        }
        // Clears the process-wide folder setting again; each later step that needs the folder sets
        // it itself.
        SetDataFolder(QString());
        // The tab inside the subject checks that the tab-separated report escapes it; the dry run
        // expects "Lunch today".
        Deliver(QStringLiteral("Friend <friend@x.org>"), QStringLiteral("Lunch\ttoday"));
        Deliver(QStringLiteral("stranger@any.domain"), QStringLiteral("Cheap pills"));
    }

    // Builds a message with LF line ends and the fixture's date, then places it into the user's
    // Maildir in call order.
    void Deliver(const QString& from, const QString& subject)
    {
        DovecotServer::instance().deliver(
            kUser, QStringLiteral("From: %1\nTo: cron@home.test\nSubject: %2\nDate: %3\n\nbody\n")
                       .arg(from, subject, m_date)
                       .toUtf8());
    }

    int Run(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral(SIFTGATE_CHECK_PROGRAM), arguments);
        // Waits up to two minutes for the separate siftgate-check process.
        EXPECT_TRUE(process.waitForFinished(120000));
        m_out = QString::fromUtf8(process.readAllStandardOutput());
        m_err = QString::fromUtf8(process.readAllStandardError());
        // A crash gives -1, so it can never match an expected exit code.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Every file of the data folder with its bytes.
    QMap<QString, QByteArray> DataFiles() const
    {
        // Only files directly in the folder are listed, not the contents of subfolders.
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files)) {
            QFile file(m_dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                files.insert(name, file.readAll());
        }
        return files;
    }

    QTemporaryDir m_dir;
    QString m_date;
    QString m_out;
    QString m_err;
};

TEST_F(HeadlessCheck, DryRunReportsEachMessageAndChangesNothing)
{
    const QMap<QString, QByteArray> filesBefore = DataFiles();
    const QList<QByteArray> mailBefore = DovecotServer::instance().messages(kUser);
    ASSERT_EQ(Run({QStringLiteral("--dry-run"), QStringLiteral("--data-dir"), m_dir.path()}), 0)
        << m_err.toStdString();
    // The expected date column is derived from the same header value through the program's own
    // date parsing.
    const QString date =
        DaysToDateTime(ParseMailDate(m_date)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The report has one line per message, with six tab-separated fields: number, reason, size,
    // sender, date and subject.
    const QStringList lines = m_out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << m_out.toStdString();
    const QStringList first = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(first.size(), 6) << "a tab inside the subject must not add a field";
    EXPECT_EQ(first[0].toStdString(), "1");
    EXPECT_EQ(first[1].toStdString(), "ApprovedAddress");
    // The message was stored with LF line ends, and each LF counts one extra byte as CRLF. For
    // example, 40 bytes in 5 lines are reported as 45.
    EXPECT_EQ(first[2].toInt(), mailBefore[0].size() + mailBefore[0].count('\n'))
        << "the size with CRLF line ends";
    EXPECT_EQ(first[3].toStdString(), "friend@x.org");
    EXPECT_EQ(first[4], date);
    EXPECT_EQ(first[5].toStdString(), "Lunch today");
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2\tUnknown\t"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tstranger@any.domain\t") + date +
                                  QStringLiteral("\tCheap pills")));

    EXPECT_EQ(DovecotServer::instance().messages(kUser), mailBefore);
    EXPECT_TRUE(SmtpServer::instance().received().isEmpty());
    QMap<QString, QByteArray> filesAfter = DataFiles();
    // The run may leave the data folder's lock file behind. Every other file must match by name
    // and by bytes.
    filesAfter.remove(QString::fromLatin1(kDataFolderLockName));
    EXPECT_EQ(filesAfter.keys(), filesBefore.keys());
    EXPECT_TRUE(filesAfter == filesBefore);
}

TEST_F(HeadlessCheck, RealRunFiltersTheMailboxAndSavesTheDataFiles)
{
    ASSERT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 0) << m_err.toStdString();
    // A real run prints nothing on stdout when all goes well.
    EXPECT_TRUE(m_out.isEmpty());
    // The server has removed the deleted messages when it answered the session's QUIT.
    DovecotServer::instance().waitForMessageCount(kUser, 1);
    const QList<QByteArray> left = DovecotServer::instance().messages(kUser);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].contains("friend@x.org"));
    // The challenge went out through the SMTP server and was delivered into the stranger's
    // Maildir.
    EXPECT_EQ(DovecotServer::instance().messageCount(QStringLiteral("stranger")), 1) << "challenged";

    SetDataFolder(m_dir.path());
    TProgramData data;
    EXPECT_TRUE(data.LoadAll());
    SetDataFolder(QString());
    // The challenged address has a control code of at least 100000, and the deleted-mail log entry
    // carries that same code.
    const int code = data.ControlCodes().FindCode(QStringLiteral("stranger@any.domain"));
    EXPECT_GE(code, 100000);
    ASSERT_EQ(data.DeletedMailLog().Count(), 1);
    EXPECT_EQ(data.DeletedMailLog().Items(0).Code, code);
}

TEST_F(HeadlessCheck, ALogThatCannotBeSavedFailsTheRun)
{
    // The log file leads into a folder that does not exist: it reads as empty, and no save can replace it.
    const QString logPath = QDir(m_dir.path()).filePath(QString::fromLatin1(kDeletedFileName));
    QFile::remove(logPath);
    // The symbolic link points into a missing folder, so writing through it fails.
    ASSERT_TRUE(QFile::link(QDir(m_dir.path()).filePath(QStringLiteral("gone/log.sif")), logPath));
    // The expected exit is 1.
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 1)
        << "the stranger's message was deleted and its record is lost";
    EXPECT_TRUE(m_err.contains(QStringLiteral("Unsuccessful saving of deleted e-mail data.")))
        << m_err.toStdString();
}

TEST_F(HeadlessCheck, AFolderWithoutAccountsSaysSoAndTouchesNothing)
{
    QTemporaryDir empty;
    // A folder without accounts still exits 0, with the reason on stderr only.
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), empty.path()}), 0);
    EXPECT_TRUE(m_err.contains(QStringLiteral("No mail account is set up in ") + empty.path()))
        << m_err.toStdString();
    EXPECT_TRUE(m_out.isEmpty());
    // The folder ends up with no files at all, so the lock file taken for the run is removed too.
    EXPECT_EQ(QDir(empty.path()).entryList(QDir::Files), QStringList{})
        << "no data file written, lock released";
}

TEST_F(HeadlessCheck, ExitCodesForAFailedAccountAUsageErrorAndABusyDataFolder)
{
    EXPECT_EQ(Run({QStringLiteral("--bogus")}), 2);
    EXPECT_TRUE(m_err.contains(QStringLiteral("usage:")));
    const QString missing = QDir(m_dir.path()).filePath(QStringLiteral("missing"));
    // A data folder that does not exist is a usage error, reported without the already-running
    // text.
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), missing}), 2);
    EXPECT_TRUE(m_err.contains(QStringLiteral("Cannot use the data folder ") + missing))
        << m_err.toStdString();
    EXPECT_FALSE(m_err.contains(QString::fromLatin1(kAlreadyRunningText))) << "no other process holds it";

    // The folder stays set from here until the reset further down, for the lock, DataFilePath and
    // TProgramData.
    SetDataFolder(m_dir.path());
    {
        TDataFolderLock lock;
        // The lock is held by this process, so the child run must exit 2 and leave the mailbox
        // alone. The lock is released when the scope ends.
        ASSERT_TRUE(lock.TryLock());
        EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 2);
        EXPECT_TRUE(m_err.contains(QString::fromLatin1(kAlreadyRunningText)));
        EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2) << "nothing touched";
    }
    // A data file that cannot be read: no check on partly read lists, nothing on the server touched.
    const QString codesPath = DataFilePath(QString::fromLatin1(kCodesFileName));
    QFile::remove(codesPath);
    {
        QFile codes(codesPath);
        ASSERT_TRUE(codes.open(QIODevice::WriteOnly));
        // This content is not a valid codes file. The run must exit 1 before it touches the
        // server.
        codes.write("damaged");
    }
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 1);
    EXPECT_TRUE(m_err.contains(QStringLiteral("Unsuccessful reading of control codes.")));
    EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2);
    // The damaged file is removed so that the next run fails only on the wrong password.
    QFile::remove(codesPath);
    {
        TProgramData data;
        data.LoadAll();
        data.MailAccounts().Items(0).SetPopPassword(QStringLiteral("wrong"));
        data.SaveAll();
    }
    SetDataFolder(QString());
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 1);
    // The cause quotes the server's own refusal, starting with "-ERR".
    EXPECT_TRUE(m_err.contains(
        QStringLiteral("The check of cron@home.test failed: the server refused the password: -ERR")))
        << m_err.toStdString();
    EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2);
}

// Each failed account gives exit 1 and one line on stderr: the account, then the cause in words. Run in this
// process, so that the silent server is given up after half a second instead of the minute a user waits.
TEST_F(HeadlessCheck, AFailedAccountGivesOneLineWithItsCause)
{
    using siftgate::test::ScriptedServer;
    using S = ScriptedServer;
    // This value also shows up in the expected cause as "0.5 s".
    constexpr int kShortTimeoutMs = 500;
    // A server that logs in, counts one message and then says nothing more; a failed attempt is retried
    // twice, each on a connection of its own.
    const ScriptedServer::Script silent{S::Send("+OK ready"), S::Expect("USER cron"), S::Send("+OK"),
                                        S::Expect("PASS pw"), S::Send("+OK"),         S::Expect("STAT"),
                                        S::Send("+OK 1 120"), S::Expect("TOP 1 0"),   S::GoSilent()};
    // One script is played per connection, in order, for the first attempt and its two retries.
    ScriptedServer server(QList<ScriptedServer::Script>{silent, silent, silent});
    ASSERT_TRUE(server.listening());
    const quint16 closed = siftgate::test::closedPort();
    struct Row
    {
        const char* name;
        std::function<void(TMailAccount&)> change;
        QString cause;
    };
    // Each row changes one setting of the account and names the start of the cause expected on
    // stderr.
    const Row rows[] = {
        {"wrong password", [](TMailAccount& a) { a.SetPopPassword(QStringLiteral("wrong pass")); },
         QStringLiteral("the server refused the password: -ERR ")},
        {"unknown host", [](TMailAccount& a) { a.SetPopServer(QStringLiteral("mail.nowhere.invalid")); },
         QStringLiteral("the host name mail.nowhere.invalid could not be found")},
        {"refused port", [closed](TMailAccount& a) { a.SetPopPort(closed); },
         QStringLiteral("connection refused by 127.0.0.1:%1").arg(closed)},
        {"silent server",
         [&server](TMailAccount& a) {
             a.SetPopServer(server.host());
             a.SetPopPort(server.port());
         },
         QStringLiteral("no reply within 0.5 s while waiting for TOP 1")},
    };
    for (const Row& row : rows) {
        SetDataFolder(m_dir.path());
        // A copy of the working account is kept, so it can be written back once the row is done.
        TMailAccount saved;
        {
            TProgramData data;
            ASSERT_TRUE(data.LoadAll());
            saved.Assign(data.MailAccounts().Items(0));
            row.change(data.MailAccounts().Items(0));
            ASSERT_TRUE(data.SaveAll());
        }
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // A real run on the test folder, in this process. The shortened network time-out lets the
        // silent server be given up after half a second.
        TCheckOptions options{m_dir.path(), false, false, {}};
        options.networkTimeoutMs = kShortTimeoutMs;
        EXPECT_EQ(RunHeadlessCheck(options, outStream, errStream), 1) << row.name;
        // QTextStream buffers its output. The string is complete only after flushing.
        errStream.flush();
        const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << row.name << ": " << err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("The check of cron@home.test failed: ") + row.cause))
            << row.name << ": " << lines[0].toStdString();
        // The wrong password set in the first row must never appear in the message.
        EXPECT_FALSE(lines[0].contains(QStringLiteral("wrong pass"))) << "never the password";
        // No failed account may change the mailbox.
        EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2) << row.name;
        SetDataFolder(m_dir.path());
        {
            TProgramData data;
            ASSERT_TRUE(data.LoadAll());
            // Writes the saved account back, so the next row changes only its own setting.
            data.MailAccounts().Items(0).Assign(saved);
            ASSERT_TRUE(data.SaveAll());
        }
        SetDataFolder(QString());
    }
    // All three connections to the silent server were played out to their end.
    EXPECT_TRUE(server.waitFinished()) << "every attempt on the silent server was given up";
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
}

// The account as a provider wants it: POP3 over TLS, submission with STARTTLS and a login of its own.
void UseProvider(const QString& folder, const QString& smtpPassword)
{
    // Loads the fixture's account, switches POP3 to the implicit-TLS port and SMTP to the
    // submission server with STARTTLS and its login, then saves.
    SetDataFolder(folder);
    {
        TProgramData data;
        data.LoadAll();
        TMailAccount& account = data.MailAccounts().Items(0);
        account.SetPopSecurity(TSecurity::ImplicitTls);
        account.SetPopPort(DovecotServer::instance().tlsPort());
        account.SetSmtpSecurity(TSecurity::StartTls);
        account.SetSmtpServer(SmtpServer::submissionInstance().host());
        account.SetSmtpPort(SmtpServer::submissionInstance().port());
        account.SetSmtpAccount(SmtpServer::submissionUser());
        account.SetSmtpPassword(smtpPassword);
        data.SaveAll();
    }
    SetDataFolder(QString());
}

TEST_F(HeadlessCheck, AChallengeThatCannotBeSentFailsTheRunWithItsReasonAndTheMessageStays)
{
    // As a separate process the program trusts only the system's certificates: the test authority's
    // certificate of the submission server is refused, so the challenge cannot go out.
    UseProvider(m_dir.path(), SmtpServer::submissionPassword());
    SetDataFolder(m_dir.path());
    {
        TProgramData data;
        data.LoadAll();
        TMailAccount& account = data.MailAccounts().Items(0);
        account.SetPopSecurity(TSecurity::None); // the POP3 side needs no certificate here
        account.SetPopPort(DovecotServer::instance().port());
        data.SaveAll();
    }
    SetDataFolder(QString());
    // The challenge fails, so the whole run exits 1.
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 1);
    EXPECT_TRUE(
        m_err.contains(QStringLiteral("The challenge to stranger@any.domain could not be sent: The server's "
                                      "certificate was refused: ")))
        << m_err.toStdString();
    EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2) << "the unchallenged message stays";
    // Nothing reached the submission server, because the TLS handshake failed before any mail was
    // sent.
    EXPECT_TRUE(SmtpServer::submissionInstance().received().isEmpty());
}

// In this test program the test authority is trusted (through the test-only hook), and the check runs
// in-process: over TLS throughout, the dry run reads, the real run challenges after STARTTLS and the login,
// and a refused login fails the run with the server's reply while the message stays.
TEST_F(HeadlessCheck, OverTlsWithSubmissionLogin)
{
    // Trusts the test authority in this process only, so in-process TLS accepts the test servers'
    // certificates.
    AddTrustedCaCertificatesForTests(siftgate::test::TestCertificates::instance().authority());
    SmtpServer::submissionInstance().clear();
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    // Clears the captured text before each run, and the data-folder setting after it.
    const auto run = [&](bool dryRun) {
        out.clear();
        err.clear();
        const int code =
            RunHeadlessCheck(TCheckOptions{m_dir.path(), dryRun, false, {}}, outStream, errStream);
        SetDataFolder(QString());
        return code;
    };

    UseProvider(m_dir.path(), QStringLiteral("not the password"));
    // With the wrong SMTP password, the dry run still works, since it only reads and sends
    // nothing: one report line per message.
    EXPECT_EQ(run(true), 0) << err.toStdString();
    EXPECT_EQ(out.count(QLatin1Char('\n')), 2) << out.toStdString();
    // The real run fails on the SMTP login and reports the server's 535 reply.
    EXPECT_EQ(run(false), 1);
    EXPECT_TRUE(err.contains(QStringLiteral(
        "The challenge to stranger@any.domain could not be sent: the server refused the login: 535")))
        << err.toStdString();
    EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2) << "the unchallenged message stays";

    // With the right password, the stranger's message is challenged and removed, and only the
    // friend's message is left.
    UseProvider(m_dir.path(), SmtpServer::submissionPassword());
    EXPECT_EQ(run(false), 0) << err.toStdString();
    EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 1);
    EXPECT_EQ(DovecotServer::instance().messageCount(QStringLiteral("stranger")), 1) << "challenged";
    const QList<siftgate::test::ReceivedMail> sent = SmtpServer::submissionInstance().received();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].rcptTo, QStringList{QStringLiteral("stranger@any.domain")});
}

} // namespace

namespace {

// The stranger's message, removed by a real run (after its challenge) and kept.
class HeadlessQuarantine : public HeadlessCheck
{
protected:
    // Keeps the stranger's message bytes before the real run removes it. The wait then covers
    // deletions that Dovecot applies after QUIT.
    void SetUp() override
    {
        HeadlessCheck::SetUp();
        m_removed = DovecotServer::instance().messages(kUser).at(1);
        ASSERT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 0) << m_err.toStdString();
        ASSERT_EQ(DovecotServer::instance().waitForMessageCount(kUser, 1), 1);
    }

    // Each call replaces m_data, so a reference returned earlier is valid only until the next
    // call. Reading happens with the folder set, which is cleared again afterwards.
    TProgramData& Load()
    {
        SetDataFolder(m_dir.path());
        m_data = std::make_unique<TProgramData>();
        EXPECT_TRUE(m_data->LoadAll());
        SetDataFolder(QString());
        return *m_data;
    }

    QByteArray m_removed;
    std::unique_ptr<TProgramData> m_data;
};

} // namespace

TEST_F(HeadlessQuarantine, ListsTheKeptMessageAndRestoresItByItsId)
{
    QString listedWhileHeld;
    {
        // The list only reads: it works while the tray program holds the data folder; a restore waits.
        SetDataFolder(m_dir.path());
        TDataFolderLock lock;
        ASSERT_TRUE(lock.TryLock());
        // Listing only reads, so it succeeds while this process holds the lock.
        ASSERT_EQ(Run({QStringLiteral("--list-quarantine"), QStringLiteral("--data-dir"), m_dir.path()}), 0)
            << m_err.toStdString();
        listedWhileHeld = m_out;
        // The first tab field of the list line is the id. Restoring it needs the lock, so the run
        // exits 2 with the already-running text.
        EXPECT_EQ(Run({QStringLiteral("--restore"), m_out.section(u'\t', 0, 0), QStringLiteral("--data-dir"),
                       m_dir.path()}),
                  2);
        EXPECT_TRUE(m_err.contains(QString::fromLatin1(kAlreadyRunningText))) << m_err.toStdString();
        SetDataFolder(QString());
    }
    ASSERT_EQ(Run({QStringLiteral("--list-quarantine"), QStringLiteral("--data-dir"), m_dir.path()}), 0)
        << m_err.toStdString();
    // The same list comes back once the lock is released.
    EXPECT_EQ(listedWhileHeld, m_out);
    const QStringList lines = m_out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << m_out.toStdString();
    const QStringList fields = lines[0].split(QLatin1Char('\t'));
    // The fields are id, date, sender and subject.
    ASSERT_EQ(fields.size(), 4);
    const QString id = fields[0];
    EXPECT_EQ(fields[1],
              DaysToDateTime(ParseMailDate(m_date)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(fields[2].toStdString(), "stranger@any.domain");
    EXPECT_EQ(fields[3].toStdString(), "Cheap pills");
    // The listed id is the log entry's quarantine file name.
    EXPECT_EQ(Load().DeletedMailLog().Items(0).QuarantineFile, id);

    // An unknown id among known ones restores nothing.
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("--restore"), id,
                   QStringLiteral("1.M2P3Q4.nowhere")}),
              2);
    EXPECT_TRUE(m_err.contains("1.M2P3Q4.nowhere")) << m_err.toStdString();
    EXPECT_EQ(Load().DeletedMailLog().Count(), 1);

    SmtpServer::instance().clear();
    ASSERT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("--restore"), id}), 0)
        << m_err.toStdString();
    // The restored message reaches the user's mailbox; the wait allows up to ten seconds.
    DovecotServer::instance().waitForMessageCount(kUser, 2, 10000);
    const QList<QByteArray> mailbox = DovecotServer::instance().messages(kUser);
    ASSERT_EQ(mailbox.size(), 2);
    EXPECT_TRUE(mailbox[1].startsWith("X-Sift-Gate-Restored: ")) << mailbox[1].toStdString();
    // Exactly one header line is added. After its LF come the original bytes unchanged.
    EXPECT_EQ(mailbox[1].mid(mailbox[1].indexOf('\n') + 1), m_removed)
        << "the original bytes after the header";
    TProgramData& data = Load();
    // A successful restore removes the log entry, approves the sender and deletes the quarantine
    // file.
    EXPECT_EQ(data.DeletedMailLog().Count(), 0);
    EXPECT_GE(data.ApprovedAddresses().IndexOf(QStringLiteral("stranger@any.domain")), 0);
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("quarantine/new/")) + id));

    ASSERT_EQ(Run({QStringLiteral("--list-quarantine"), QStringLiteral("--data-dir"), m_dir.path()}), 0);
    EXPECT_TRUE(m_out.isEmpty()) << m_out.toStdString();
}

TEST_F(HeadlessQuarantine, ARestoreThatFailsExitsWithOneAndKeepsTheEntry)
{
    {
        TProgramData& data = Load();
        // A closed SMTP port makes the restore fail.
        data.MailAccounts().Items(0).SetSmtpPort(siftgate::test::closedPort());
        // The folder must be set again, because Load() cleared it.
        SetDataFolder(m_dir.path());
        ASSERT_TRUE(data.SaveAll());
        SetDataFolder(QString());
    }
    const QString id = Load().DeletedMailLog().Items(0).QuarantineFile;
    ASSERT_FALSE(id.isEmpty());
    // The failed restore exits 1. The entry, the quarantine file and the unapproved sender all
    // stay as they were.
    EXPECT_EQ(Run({QStringLiteral("--restore"), id, QStringLiteral("--data-dir"), m_dir.path()}), 1);
    EXPECT_TRUE(m_err.contains("The message from stranger@any.domain could not be restored: "))
        << m_err.toStdString();
    TProgramData& data = Load();
    ASSERT_EQ(data.DeletedMailLog().Count(), 1);
    EXPECT_EQ(data.DeletedMailLog().Items(0).QuarantineFile, id);
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("quarantine/new/")) + id));
    EXPECT_LT(data.ApprovedAddresses().IndexOf(QStringLiteral("stranger@any.domain")), 0);
}
