// The quarantine of removed messages: what a check keeps before it deletes (byte for byte, against the real
// Dovecot), what it leaves on the server when keeping fails (full disk, a folder that cannot be written, a
// connection cut in the middle of the text), and what goes by age and by the folder's size.
#include "engine/Quarantine.h"

#include "common/DataFolder.h"
#include "engine/ProgramData.h"
#include "engine/RestoreMessage.h"

#include "QtPrinters.h"
#include "ScriptedServer.h"
#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using siftgate::test::DovecotServer;
using siftgate::test::ScriptedServer;
using siftgate::test::SmtpServer;
using S = siftgate::test::ScriptedServer;

namespace {

// Login name of the Dovecot mailbox that every fixture test fills and checks; the password "pw"
// goes with it both in SetUp and where a test empties the mailbox again.
const QString kOwner = QStringLiteral("keeper");
const QString kOwnerAddress = QStringLiteral("keeper@home.test");

// A message with what a careless copy would break: a line that starts with a dot (dot-stuffed on the
// wire), bytes that are not UTF-8, a long line, an empty last line.
QByteArray Mail(const QString& from, const QString& subject, qsizetype bodyBytes = 0)
{
    // Lines end in a bare LF, and the Date is taken at the moment of the call, so two calls a
    // second apart differ; tests therefore compare against the exact bytes they delivered rather
    // than building the message again.
    QByteArray text =
        QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\n\n")
            .arg(from, kOwnerAddress, subject, QDateTime::currentDateTime().toString(Qt::RFC2822Date))
            .toUtf8();
    // This fixed part alone is over 3,000 bytes, so a bodyBytes below that adds nothing. The byte
    // after "caf" is above 0x7F and is not valid UTF-8 on its own.
    text += ".a line with a leading dot\n..two dots\nLatin-1: caf\xe9\n" + QByteArray(3000, 'x') + "\n\n";
    // Each added line is "line N ", 70 copies of one letter (cycling a to z with N), and a LF,
    // about 80 bytes. The loop stops once the size reaches bodyBytes, so the result can exceed it
    // by up to one line; the default 0 adds none.
    for (int line = 0; text.size() < bodyBytes; ++line)
        text += "line " + QByteArray::number(line) + ' ' + QByteArray(70, char('a' + line % 26)) + '\n';
    return text;
}

// Files only, so "." and ".." never appear; Hidden also lists dot-named files. A folder that does
// not exist yields an empty list, which several tests rely on before anything is kept.
QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// A file that cannot be opened reads as an empty array, which never equals a non-empty message, so
// a missing file fails the comparison.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Quarantine : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary data folder and, through addUser, a mailbox that starts
    // empty. It also gets one account, at index 0, pointed at the shared Dovecot server, and mode
    // 1, which removes unapproved mail at once.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDataFolder(m_dir.path());
        DovecotServer::instance().addUser(kOwner, QStringLiteral("pw"));
        m_data.MailCheck().SetNetworkTimeout(10000);
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(kOwnerAddress);
        account->SetPopServer(DovecotServer::instance().host());
        account->SetPopPort(DovecotServer::instance().port());
        account->SetPopAccount(kOwner);
        account->SetPopPassword(QStringLiteral("pw"));
        m_data.MailAccounts().Add(std::move(account));
        SetMode(1);
    }
    // Clears the data folder before m_dir is destroyed, so no later code writes into a folder that
    // is gone.
    void TearDown() override { SetDataFolder(QString()); }

    void SetMode(int mode) { m_data.Config().GeneralParameters().SetProgramMode(std::uint8_t(mode)); }
    bool Check()
    {
        // The returned flag is the check's overall success; tests expect false whenever a message
        // could not be kept.
        return m_data.MailCheck().CheckAllAccounts(m_data.MailAccounts(), m_data.DeletedMailLog(), true);
    }
    // Reads the count at once, with no waiting; used where nothing is expected to change.
    int OnServer() const { return DovecotServer::instance().messageCount(kOwner); }
    // Waits for the mailbox to reach the expected count and returns the count then seen, so a
    // comparison with expected fails if it never got there.
    int OnServerAfterDeletion(int expected) const
    {
        return DovecotServer::instance().waitForMessageCount(kOwner, expected);
    }
    // Finished quarantine files live here; TmpFolder must be empty after every check.
    QString NewFolder() const { return m_dir.filePath(QStringLiteral("quarantine/new")); }
    QString TmpFolder() const { return m_dir.filePath(QStringLiteral("quarantine/tmp")); }
    TDeletedMailLog& Log() { return m_data.DeletedMailLog(); }

    // Declared before m_data, so m_data is destroyed first, while the folder still exists.
    QTemporaryDir m_dir;
    TProgramData m_data;
};

TEST_F(Quarantine, EveryRemovedMessageIsKeptByteForByteInEachModeAndAdmittedMailIsLeftAlone)
{
    // Approving this sender is what makes the friend's message the admitted one in both modes.
    m_data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend@x.org"), QString()));
    struct Case
    {
        int mode;
        const char* sender;
    };
    // Mode 0 challenges through the real SMTP server and removes; mode 1 removes at once.
    TMailAccount& account = m_data.MailAccounts().Items(0);
    // Mode 0 sends its challenge through this SMTP server, so the account needs it before the
    // loop.
    account.SetSmtpServer(SmtpServer::instance().host());
    account.SetSmtpPort(SmtpServer::instance().port());
    for (const Case& c : {Case{0, "stranger@y.org"}, Case{1, "other@y.org"}}) {
        SCOPED_TRACE(c.mode);
        SetMode(c.mode);
        const QByteArray removed = Mail(QString::fromLatin1(c.sender), QStringLiteral("mode %1").arg(c.mode));
        DovecotServer::instance().deliver(kOwner,
                                          Mail(QStringLiteral("friend@x.org"), QStringLiteral("hello")));
        DovecotServer::instance().deliver(kOwner, removed);
        // Names already present from the earlier iteration are subtracted below, so the new file
        // of this round can be picked out.
        const QStringList before = FilesIn(NewFolder());
        ASSERT_TRUE(Check());
        // The one message left is the friend's; the stranger's is gone.
        EXPECT_EQ(OnServerAfterDeletion(1), 1) << "the admitted message stays";
        QStringList after = FilesIn(NewFolder());
        for (const QString& name : before)
            after.removeOne(name);
        ASSERT_EQ(after.size(), 1) << "one file for the one removed message";
        EXPECT_EQ(ReadAll(NewFolder() + u'/' + after.first()), removed);
        // 0x0077 masks the group and other permission bits of QFile::Permissions, so any of them
        // being set fails.
        EXPECT_EQ(QFileInfo(NewFolder() + u'/' + after.first()).permissions() & 0x0077, 0) << "owner only";
        // The log accumulates across iterations: 1 entry after mode 0, 2 after mode 1, so
        // Items(c.mode) is the newest entry.
        ASSERT_EQ(Log().Count(), c.mode + 1);
        EXPECT_EQ(Log().Items(c.mode).QuarantineFile, after.first()) << "the record names its file";
        EXPECT_TRUE(FilesIn(TmpFolder()).isEmpty());
        // Without emptying the mailbox, the friend's message from mode 0 would remain and the
        // count in the mode 1 round would be 2.
        DovecotServer::instance().addUser(kOwner, QStringLiteral("pw")); // empties the mailbox
    }
}

// With a dry run the message stays on the server and the quarantine folder is never even created.
TEST_F(Quarantine, TheDryRunFetchesAndKeepsNothing)
{
    DovecotServer::instance().deliver(kOwner, Mail(QStringLiteral("stranger@y.org"), QStringLiteral("dry")));
    m_data.MailCheck().SetDryRun(true);
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServer(), 1);
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("quarantine"))));
}

TEST_F(Quarantine, KeepingSwitchedOffOrAMessageAboveTheCapDeletesWithoutAFile)
{
    // A cap of 1 MB against a message of 1,536 KiB, so the message is deleted but not kept and its
    // log record carries the kTooLargeToKeep marker.
    m_data.Config().GeneralParameters().SetKeepMb(1);
    DovecotServer::instance().deliver(kOwner,
                                      Mail(QStringLiteral("big@y.org"), QStringLiteral("big"), 1536 * 1024));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    ASSERT_EQ(Log().Count(), 1);
    EXPECT_EQ(Log().Items(0).QuarantineFile, QLatin1String(kTooLargeToKeep)) << "logged as not kept";
    EXPECT_TRUE(FilesIn(NewFolder()).isEmpty());

    // With keeping off, even a small message is deleted and its record names no file.
    m_data.Config().GeneralParameters().SetKeepRemoved(false);
    DovecotServer::instance().deliver(kOwner, Mail(QStringLiteral("small@y.org"), QStringLiteral("small")));
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    ASSERT_EQ(Log().Count(), 2);
    EXPECT_TRUE(Log().Items(1).QuarantineFile.isEmpty());
    EXPECT_TRUE(FilesIn(NewFolder()).isEmpty());
}

TEST_F(Quarantine, ARestoredMessageArrivesWholeWithOneHeaderAndTheNextCheckAdmitsIt)
{
    TMailAccount& account = m_data.MailAccounts().Items(0);
    account.SetSmtpServer(SmtpServer::instance().host());
    account.SetSmtpPort(SmtpServer::instance().port());
    // SMTP takes lines of at most 1,000 bytes: the long line of the other tests would be refused (and the
    // entry kept for another try, as the test of a failed restore shows).
    const QByteArray original =
        Mail(QStringLiteral("invoice@y.org"), QStringLiteral("your invoice"), 100 * 1024)
            .replace(QByteArray(3000, 'x') + '\n', "");
    DovecotServer::instance().deliver(kOwner, original);
    ASSERT_TRUE(Check());
    ASSERT_EQ(OnServerAfterDeletion(0), 0);
    ASSERT_EQ(Log().Count(), 1);
    const QString kept = Log().Items(0).QuarantineFile;
    // A non-empty path means the kept file exists in the quarantine.
    ASSERT_FALSE(m_data.MailCheck().Quarantine().FilePath(kept).isEmpty());

    TRestoreParts parts{Log(), m_data.MailCheck().List(), m_data.ApprovedAddresses(), m_data.MailAccounts(),
                        m_data.MailCheck().Quarantine()};
    parts.timeoutMs = 10000;
    // An empty string means success; the test below shows that a failed restore returns a
    // non-empty text and keeps the entry.
    EXPECT_EQ(RestoreRecord(parts, 0), QString());
    EXPECT_EQ(Log().Count(), 0) << "the entry goes";
    EXPECT_EQ(m_data.MailCheck().List().Count(), 0);
    EXPECT_TRUE(m_data.MailCheck().Quarantine().FilePath(kept).isEmpty()) << "and its file";
    EXPECT_GE(m_data.ApprovedAddresses().IndexOf(QStringLiteral("invoice@y.org")), 0)
        << "the sender is approved";

    ASSERT_EQ(OnServerAfterDeletion(1), 1);
    const QByteArray restored = DovecotServer::instance().messages(kOwner).first();
    // The restored copy must be the one added header line followed by the original bytes
    // unchanged.
    const qsizetype firstLineEnd = restored.indexOf('\n');
    EXPECT_TRUE(restored.startsWith("X-Sift-Gate-Restored: ")) << restored.left(200).toStdString();
    EXPECT_EQ(restored.mid(firstLineEnd + 1), original) << "the original bytes after the one added header";

    // The sender is now approved, so this check leaves the message on the server and counts it as
    // new mail.
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServer(), 1) << "an approved sender's mail stays";
    EXPECT_EQ(m_data.MailCheck().NewMailCount(), 1);
    EXPECT_EQ(Log().Count(), 0);
}

TEST_F(Quarantine, AMessageThatWasNotKeptCannotBeRestored)
{
    TDeletedMailLog& log = Log();
    log.AddEntry(QStringLiteral("a@b.c"), QString(), false, 0, 10, Now(), QStringLiteral("s"), kOwnerAddress);
    TRestoreParts parts{log, m_data.MailCheck().List(), m_data.ApprovedAddresses(), m_data.MailAccounts(),
                        m_data.MailCheck().Quarantine()};
    // These three cover an empty name, the too-large marker and a well-formed name whose file does
    // not exist; each must refuse the restore.
    for (const QString& name :
         {QString(), QString::fromLatin1(kTooLargeToKeep), QStringLiteral("1.M1P1Q1.gone")}) {
        SCOPED_TRACE(name.toStdString());
        log.Items(0).QuarantineFile = name;
        EXPECT_FALSE(RestoreRecord(parts, 0).isEmpty());
        EXPECT_EQ(log.Count(), 1) << "the entry stays";
    }
}

// Lowers this process's file-size limit for its lifetime, as a full disk would stop a write: the write fails
// with EFBIG instead of the signal.
class FileSizeLimit
{
public:
    // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
    // back. The destructor undoes the steps in reverse, restoring the limit before the old SIGXFSZ
    // handler.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST_F(Quarantine, AMessageThatCannotBeKeptStaysOnTheServerAndFailsTheAttempt)
{
    // At 200 KiB, the message is well past the 64 KiB limit set below, so writing the quarantine
    // file fails partway through.
    const QByteArray message = Mail(QStringLiteral("stranger@y.org"), QStringLiteral("keep me"), 200 * 1024);
    {
        SCOPED_TRACE("full disk");
        DovecotServer::instance().deliver(kOwner, message);
        {
            // The inner scope lifts the limit before the assertions and before later checks run.
            const FileSizeLimit limit(64 * 1024);
            EXPECT_FALSE(Check());
        }
        EXPECT_EQ(OnServer(), 1);
        EXPECT_TRUE(FilesIn(NewFolder()).isEmpty());
        EXPECT_TRUE(FilesIn(TmpFolder()).isEmpty()) << "no torn file is left behind";
        // Nothing was removed, so nothing is logged.
        EXPECT_EQ(Log().Count(), 0);
        EXPECT_TRUE(m_data.MailAccounts().Items(0).LastFailure().contains(QLatin1String("could not be kept")))
            << m_data.MailAccounts().Items(0).LastFailure().toStdString();
    }
    {
        SCOPED_TRACE("a quarantine folder that cannot be written (a file in its place)");
        // Removes the folder tree the first attempt created, so that a plain file can take its
        // path below and the folder cannot be created.
        ASSERT_TRUE(QDir(m_dir.filePath(QStringLiteral("quarantine"))).removeRecursively());
        QFile blocker(m_dir.filePath(QStringLiteral("quarantine")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EXPECT_FALSE(Check());
        EXPECT_EQ(OnServer(), 1);
        EXPECT_EQ(Log().Count(), 0);
        // Removing the blocker lets the final check create the folder again.
        ASSERT_TRUE(QFile::remove(blocker.fileName()));
    }
    // Once the folder can be written again, the next check keeps and deletes it.
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    ASSERT_EQ(FilesIn(NewFolder()).size(), 1);
    EXPECT_EQ(ReadAll(NewFolder() + u'/' + FilesIn(NewFolder()).first()), message);
}

TEST_F(Quarantine, AMessageOfTwentyMegabytesIsKeptWhole)
{
    const QByteArray message = Mail(QStringLiteral("huge@y.org"), QStringLiteral("huge"), 20 * 1024 * 1024);
    DovecotServer::instance().deliver(kOwner, message);
    // The default 10 s from SetUp is raised for the 20 MiB transfer.
    m_data.MailCheck().SetNetworkTimeout(60000);
    ASSERT_TRUE(Check());
    EXPECT_EQ(OnServerAfterDeletion(0), 0);
    ASSERT_EQ(FilesIn(NewFolder()).size(), 1);
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print both 20 MiB arrays.
    EXPECT_TRUE(ReadAll(NewFolder() + u'/' + FilesIn(NewFolder()).first()) == message);
}

// A connection cut in the middle of the text (a real server will not do it on request).
TEST(QuarantineScripted, AConnectionCutDuringRetrLeavesTheMessageAndNoFile)
{
    // STAT reports one message of 999 bytes; the header is then read with TOP 1 0 and the size
    // with LIST 1.
    const S::Script login{S::Send("+OK ready"), S::Expect("USER u"), S::Send("+OK"),      S::Expect("PASS p"),
                          S::Send("+OK"),       S::Expect("STAT"),   S::Send("+OK 1 999")};
    const S::Script header{S::Expect("TOP 1 0"),    S::Send("+OK"), S::Send("From: stranger@y.org"),
                           S::Send("Subject: cut"), S::Send("."),   S::Expect("LIST 1"),
                           S::Send("+OK 1 999")};
    // The server sends part of the body and drops the connection with no terminating ".", so the
    // text is never complete.
    const S::Script cut{S::Expect("RETR 1"),
                        S::Send("+OK"),
                        S::Send("From: stranger@y.org"),
                        S::Send("Subject: cut"),
                        S::Send(""),
                        S::Send("half of the bo"),
                        S::CloseNow()};
    // One script for each connection the server serves; all three play the same login, header
    // fetch and cut.
    ScriptedServer server({login + header + cut, login + header + cut, login + header + cut});
    ASSERT_TRUE(server.listening());
    QTemporaryDir folder;
    SetDataFolder(folder.path());
    TProgramData data;
    data.Config().GeneralParameters().SetProgramMode(1);
    TMailAccount account;
    account.SetMailAddress(QStringLiteral("me@home.test"));
    account.SetPopServer(server.host());
    account.SetPopPort(server.port());
    account.SetPopAccount(QStringLiteral("u"));
    account.SetPopPassword(QStringLiteral("p"));
    data.MailCheck().SetNetworkTimeout(20000);
    int counter = 0;
    EXPECT_FALSE(data.MailCheck().CheckAccount(account, data.DeletedMailLog(), counter));
    EXPECT_TRUE(server.waitFinished(20000));
    // No mismatches means the client sent exactly the scripted commands in order.
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(", ").toStdString();
    // A DELE line would mean the message was deleted even though its text was never fully
    // received.
    for (const QByteArray& line : server.received())
        EXPECT_FALSE(line.startsWith("DELE")) << "never deleted";
    EXPECT_EQ(data.DeletedMailLog().Count(), 0);
    EXPECT_TRUE(FilesIn(folder.filePath(QStringLiteral("quarantine/new"))).isEmpty());
    EXPECT_TRUE(FilesIn(folder.filePath(QStringLiteral("quarantine/tmp"))).isEmpty());
    SetDataFolder(QString());
}

// Expiry without a server: files of given ages and sizes, records naming them.
TEST(QuarantineExpiry, FilesGoByAgeAndOldestFirstBySizeAndTheirReferencesWithThem)
{
    struct File
    {
        int ageDays;
        int kb;
    };
    struct Case
    {
        const char* name;
        QList<File> files;
        int days;
        qint64 capKb;
        QList<bool> kept;
    };
    // Traces: in "over the cap" the three files total 1,200 KB against a cap of 900, so removing
    // the oldest (age 3) leaves 800. In "age and size together" the 40-day file goes by age; the
    // remaining 1,300 KB are over 1,000, so the oldest of them (age 5, 600 KB) goes next, leaving
    // 700.
    const Case cases[] = {
        {"all young and small", {{1, 10}, {2, 10}}, 30, 1000, {true, true}},
        {"one past its days", {{31, 10}, {29, 10}, {0, 10}}, 30, 1000, {false, true, true}},
        {"days of 7", {{8, 1}, {6, 1}}, 7, 1000, {false, true}},
        {"over the cap: the oldest go first", {{3, 400}, {1, 400}, {2, 400}}, 30, 900, {false, true, true}},
        {"age and size together",
         {{40, 10}, {5, 600}, {4, 600}, {1, 100}},
         30,
         1000,
         {false, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        TQuarantine quarantine(dir.path());
        TDeletedMailLog log;
        QStringList names;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const File& f : c.files) {
            // A 1 GiB cap, so no test file is ever refused as too large.
            TQuarantineWriter writer(dir.path(), 1LL << 30);
            ASSERT_TRUE(writer.Open());
            ASSERT_TRUE(writer.WriteLine(QByteArray(f.kb * 1024 - 1, 'm')));
            ASSERT_TRUE(writer.Commit()) << writer.ErrorText().toStdString();
            QFile file(dir.filePath(QStringLiteral("new/") + writer.Name()));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // The extra minute puts each file clearly past its whole-day age, so no age sits
            // exactly on the day limit.
            ASSERT_TRUE(
                file.setFileTime(now.addDays(-f.ageDays).addSecs(-60), QFileDevice::FileModificationTime));
            names.append(writer.Name());
            log.AddEntry(QStringLiteral("a@b.c"), QString(), false, 0, 0, Now(), writer.Name(), QString());
            // Each record names its own file, so Expire can clear the reference when it removes
            // that file.
            log.Items(log.Count() - 1).QuarantineFile = writer.Name();
        }
        // The same "now" both dates the files and drives the expiry, so the ages are exact; the
        // cap is passed in bytes.
        quarantine.Expire(log, TKeepLimits{true, c.days, c.capKb * 1024}, now);
        for (qsizetype i = 0; i < names.size(); ++i) {
            // The file and its record's reference must agree: both kept, or both gone.
            EXPECT_EQ(!quarantine.FilePath(names[i]).isEmpty(), c.kept[i]) << "file " << i;
            EXPECT_EQ(log.Items(int(i)).QuarantineFile.isEmpty(), !c.kept[i]) << "reference " << i;
        }
    }
}

TEST(QuarantineExpiry, ANameFromTheLogNeverLeadsOutsideTheFolder)
{
    QTemporaryDir dir;
    // The root is dir/q, and kept files sit in dir/q/new, so "../secret" from the root and
    // "../../secret" from new/ both point at dir/secret.
    TQuarantine quarantine(dir.path() + QStringLiteral("/q"));
    QFile outside(dir.filePath(QStringLiteral("secret")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    for (const char* name :
         {"../../secret", "../secret", "/etc/passwd", "", "TOO-LARGE", "1.M2P3Q4.h/../../x"})
        EXPECT_TRUE(quarantine.FilePath(QString::fromLatin1(name)).isEmpty()) << name;
    // Remove with an escaping name must leave the file outside the folder in place.
    quarantine.Remove(QStringLiteral("../../secret"));
    EXPECT_TRUE(outside.exists());
}

} // namespace
