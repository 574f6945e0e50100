// siftgate-check as a cron job runs it: a separate process on a data folder, against real servers.
#include "uHeadlessCheck.h"

#include "common/uDataFolder.h"
#include "engine/uDataFolderLock.h"
#include "engine/uDataModuleCore.h"
#include "protocols/uMessageHeaders.h"
#include "storage/uSecretIniFile.h"

#include "TestServers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using siftgate::test::DovecotServer;
using siftgate::test::SmtpServer;

namespace {

const QString kUser = QStringLiteral("cron");

TEST(CheckArguments, OptionsAndUsageErrors)
{
    const auto plain = ParseCheckArguments({});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->dryRun);
    EXPECT_TRUE(plain->dataDir.isEmpty());
    const auto both = ParseCheckArguments({"--dry-run", "--data-dir", "/x y"});
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->dryRun);
    EXPECT_EQ(both->dataDir.toStdString(), "/x y");
    EXPECT_EQ(ParseCheckArguments({"--data-dir=/d"})->dataDir.toStdString(), "/d");
    for (const QStringList& bad : {QStringList{"--data-dir"}, QStringList{"--dryrun"}, QStringList{"extra"},
                                   QStringList{"--data-dir="}})
        EXPECT_FALSE(ParseCheckArguments(bad)) << bad.join(' ').toStdString();
}

class HeadlessCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_date = QDateTime::currentDateTime().addSecs(-3600).toString(Qt::RFC2822Date); // the log keeps a month
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(kUser, QStringLiteral("pw"));
        dovecot.addUser(QStringLiteral("stranger"), QStringLiteral("pw"));
        SmtpServer::instance().clear();
        // The data files as the tray program would have left them.
        SetDataFolder(m_dir.path());
        {
            TDataModuleCore data;
            data.LoadAll();
            data.Config().GeneralParameters().SetProgramMode(0);
            data.EnabledAddresses().AddCopy(TEnabledAddress(QStringLiteral("friend@x.org"), QString()));
            auto account = std::make_unique<TMailAccount>();
            account->SetMailAddress(QStringLiteral("cron@home.test"));
            account->SetPopServer(dovecot.host());
            account->SetPopPort(dovecot.port());
            account->SetPopAccount(kUser);
            account->SetPopPassword(QStringLiteral("pw"));
            account->SetSmtpServer(SmtpServer::instance().host());
            account->SetSmtpPort(SmtpServer::instance().port());
            data.MailAccounts().Add(std::move(account));
            ASSERT_TRUE(data.SaveAll());
        }
        SetDataFolder(QString());
        Deliver(QStringLiteral("Friend <friend@x.org>"), QStringLiteral("Lunch\ttoday"));
        Deliver(QStringLiteral("stranger@any.domain"), QStringLiteral("Cheap pills"));
    }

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
        EXPECT_TRUE(process.waitForFinished(120000));
        m_out = QString::fromUtf8(process.readAllStandardOutput());
        m_err = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Every file of the data folder with its bytes.
    QMap<QString, QByteArray> DataFiles() const
    {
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
    const QString date = DaysToDateTime(ParseMailDate(m_date)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QStringList lines = m_out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << m_out.toStdString();
    const QStringList first = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(first.size(), 6) << "a tab inside the subject must not add a field";
    EXPECT_EQ(first[0].toStdString(), "1");
    EXPECT_EQ(first[1].toStdString(), "ApprovedAddress");
    EXPECT_EQ(first[2].toInt(), mailBefore[0].size() + mailBefore[0].count('\n')) << "the size with CRLF line ends";
    EXPECT_EQ(first[3].toStdString(), "friend@x.org");
    EXPECT_EQ(first[4], date);
    EXPECT_EQ(first[5].toStdString(), "lunch today");
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2\tUnknown\t"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tstranger@any.domain\t") + date + QStringLiteral("\tcheap pills")));

    EXPECT_EQ(DovecotServer::instance().messages(kUser), mailBefore);
    EXPECT_TRUE(SmtpServer::instance().received().isEmpty());
    QMap<QString, QByteArray> filesAfter = DataFiles();
    filesAfter.remove(QString::fromLatin1(kDataFolderLockName));
    EXPECT_EQ(filesAfter.keys(), filesBefore.keys());
    EXPECT_TRUE(filesAfter == filesBefore);
}

TEST_F(HeadlessCheck, RealRunFiltersTheMailboxAndSavesTheDataFiles)
{
    ASSERT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 0) << m_err.toStdString();
    EXPECT_TRUE(m_out.isEmpty());
    // The server removes deleted messages after the session's QUIT, which the client does not wait for.
    QDeadlineTimer deadline(5000);
    while (DovecotServer::instance().messageCount(kUser) != 1 && !deadline.hasExpired())
        QThread::msleep(20);
    const QList<QByteArray> left = DovecotServer::instance().messages(kUser);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].contains("friend@x.org"));
    EXPECT_EQ(DovecotServer::instance().messageCount(QStringLiteral("stranger")), 1) << "challenged";

    SetDataFolder(m_dir.path());
    TDataModuleCore data;
    EXPECT_TRUE(data.LoadAll());
    SetDataFolder(QString());
    const int code = data.GeneratedCodes().FindCode(QStringLiteral("stranger@any.domain"));
    EXPECT_GE(code, 100000);
    ASSERT_EQ(data.DeletedMails().Count(), 1);
    EXPECT_EQ(data.DeletedMails().Items(0).Code, code);
}

TEST_F(HeadlessCheck, ALogThatCannotBeSavedFailsTheRun)
{
    // The log file leads into a folder that does not exist: it reads as empty, and no save can replace it.
    const QString logPath = QDir(m_dir.path()).filePath(QString::fromLatin1(kDeletedFileName));
    QFile::remove(logPath);
    ASSERT_TRUE(QFile::link(QDir(m_dir.path()).filePath(QStringLiteral("gone/log.sif")), logPath));
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 1)
        << "the stranger's message was deleted and its record is lost";
    EXPECT_TRUE(m_err.contains(QStringLiteral("Unsuccessful saving of deleted e-mail data."))) << m_err.toStdString();
}

TEST_F(HeadlessCheck, AFolderWithoutAccountsSaysSoAndTouchesNothing)
{
    QTemporaryDir empty;
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), empty.path()}), 0);
    EXPECT_TRUE(m_err.contains(QStringLiteral("No mail account is set up in ") + empty.path())) << m_err.toStdString();
    EXPECT_TRUE(m_out.isEmpty());
    EXPECT_EQ(QDir(empty.path()).entryList(QDir::Files), QStringList{}) << "no data file written, lock released";
}

TEST_F(HeadlessCheck, ExitCodesForAFailedAccountAUsageErrorAndABusyDataFolder)
{
    EXPECT_EQ(Run({QStringLiteral("--bogus")}), 2);
    EXPECT_TRUE(m_err.contains(QStringLiteral("usage:")));
    const QString missing = QDir(m_dir.path()).filePath(QStringLiteral("missing"));
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), missing}), 2);
    EXPECT_TRUE(m_err.contains(QStringLiteral("Cannot use the data folder ") + missing)) << m_err.toStdString();
    EXPECT_FALSE(m_err.contains(QString::fromLatin1(kAlreadyRunningText))) << "no other process holds it";

    SetDataFolder(m_dir.path());
    {
        TDataFolderLock lock;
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
        codes.write("damaged");
    }
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 1);
    EXPECT_TRUE(m_err.contains(QStringLiteral("Unsuccessful reading of control codes.")));
    EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2);
    QFile::remove(codesPath);
    {
        TDataModuleCore data;
        data.LoadAll();
        data.MailAccounts().Items(0).SetPopPassword(QStringLiteral("wrong"));
        data.SaveAll();
    }
    SetDataFolder(QString());
    EXPECT_EQ(Run({QStringLiteral("--data-dir"), m_dir.path()}), 1);
    EXPECT_EQ(DovecotServer::instance().messageCount(kUser), 2);
}

} // namespace
