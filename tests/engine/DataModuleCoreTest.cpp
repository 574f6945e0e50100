/*
 * Checks that TDataModuleCore saves each list it holds into the data folder and loads it back. It
 * also checks that when one file cannot be read, only that list's load and save steps fail while
 * the other steps still run. Before each test the fixture points the data folder at a fresh
 * temporary directory, and afterwards it clears it. Collect gives the module a failure callback
 * that appends every reported message to m_messages, so the tests can compare the exact texts.
 */
#include "engine/uDataModuleCore.h"

#include "common/uDataFolder.h"
#include "storage/uSecretIniFile.h"

#include "QtPrint.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DataModuleCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every data file the module reads or writes is placed in this folder, and DataFilePath
        // below resolves the codes file against it.
        SetDataFolder(m_dir.path());
    }
    // Resetting to an empty folder keeps later tests away from this directory, which QTemporaryDir
    // removes along with the fixture.
    void TearDown() override { SetDataFolder(QString()); }

    // The callback captures this, so it must not outlive the fixture. Messages are appended in the
    // order they are reported, and the exact QStringList comparisons depend on that order.
    TFailureReport Collect() { return [this](const QString& message) { m_messages.append(message); }; }

    QTemporaryDir m_dir;
    QStringList m_messages;
};

TEST_F(DataModuleCore, EveryListSurvivesSaveAndLoadAndSharedFileKeepsEachOwnersSections)
{
    {
        // The inner scope destroys the first module before the second one loads, so the second
        // module sees only what SaveAll wrote to disk.
        TDataModuleCore data({}, Collect());
        ASSERT_TRUE(data.LoadAll()) << "no files at all: everything loads empty";
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(QStringLiteral("me@home.test"));
        data.MailAccounts().Add(std::move(account));
        data.EnabledAddresses().AddCopy(TEnabledAddress(QStringLiteral("friend@x.org"), QStringLiteral("F")));
        auto domain = std::make_unique<TEnabledDomain>(QStringLiteral("good.org"));
        int index = 0;
        data.EnabledDomains().Add(domain, index, false);
        data.GeneratedCodes().IssueCode(QStringLiteral("stranger@y.org"));
        // This single deleted-mail record is what the reloaded module rebuilds its MailItems list
        // from.
        data.DeletedMails().AddEntry(QStringLiteral("stranger@y.org"), QString(), false, 0, 10, Now(),
                                     QStringLiteral("s"), QStringLiteral("me@home.test"));
        // The collected messages are joined into the failure output, so a failed save names the
        // step that failed.
        EXPECT_TRUE(data.SaveAll()) << m_messages.join(QLatin1Char('|')).toStdString();
    }
    TDataModuleCore data({}, Collect());
    ASSERT_TRUE(data.LoadAll());
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(data.MailAccounts().Count(), 1);
    EXPECT_TRUE(data.EnabledAddresses().Contains(QStringLiteral("friend@x.org")));
    EXPECT_TRUE(data.EnabledDomains().ContainsAddress(QStringLiteral("a@good.org")));
    EXPECT_GT(data.GeneratedCodes().FindCode(QStringLiteral("stranger@y.org")), 0);
    EXPECT_EQ(data.DeletedMails().Count(), 1);
    EXPECT_EQ(data.MailItems().List().Count(), 1) << "the shown list is rebuilt from the log";
}

TEST_F(DataModuleCore, AnUnreadableFileFailsOnlyItsOwnStep)
{
    {
        // This module has no failure callback because this pass only has to leave files on disk.
        TDataModuleCore data;
        data.LoadAll();
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(QStringLiteral("me@home.test"));
        data.MailAccounts().Add(std::move(account));
        ASSERT_TRUE(data.SaveAll());
    }
    // The saved codes file is overwritten with text that is not in the data file format, so only
    // the control-codes step can fail to read.
    QFile codes(DataFilePath(QString::fromLatin1(kCodesFileName)));
    ASSERT_TRUE(codes.open(QIODevice::WriteOnly));
    codes.write("this is no data file");
    codes.close();

    TDataModuleCore data({}, Collect());
    // LoadAll reports failure overall, yet it collects exactly one message and still loads the
    // accounts.
    EXPECT_FALSE(data.LoadAll());
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Unsuccessful reading of control codes.")});
    EXPECT_EQ(data.MailAccounts().Count(), 1) << "the later steps still run";

    m_messages.clear();
    // The codes step also refuses to save, so the unreadable file stays as it was, as the byte
    // comparison below confirms.
    EXPECT_FALSE(data.SaveAll());
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Unsuccessful saving of control codes.")});
    codes.open(QIODevice::ReadOnly);
    EXPECT_EQ(codes.readAll(), QByteArray("this is no data file")) << "a file that cannot be read is never overwritten";
}

} // namespace
