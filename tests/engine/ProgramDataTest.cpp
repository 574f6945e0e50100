/*
 * Tests how TProgramData loads and saves its data files in a temporary data folder, with failure
 * messages collected in order through a TFailureReport. It checks that every list round-trips and
 * that one SaveAll replaces each shared file exactly once, counted through inotify. When one owner
 * of the configuration file fails, that owner keeps its old sections while the others are written.
 * A file that could not be read or opened is never saved over, only the first of two repeated
 * sections is read, and one unreadable file fails only its own load and save steps.
 */
#include "engine/ProgramData.h"

#include "common/DataFolder.h"
#include "storage/DataFileCipher.h"
#include "storage/SecretIniFile.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts how often a file of one folder is put in place, created or renamed onto, as the kernel reports it:
// every replace of a data file, however it is written.
class ReplaceCounter
{
public:
    // Non-blocking, so Take's read loop ends when the queue is empty instead of waiting.
    // Close-on-exec keeps the descriptor out of child processes.
    explicit ReplaceCounter(const QString& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        // A file written directly reports IN_CREATE, and one written elsewhere and renamed into
        // place reports IN_MOVED_TO. Either way the count falls under the final name, and
        // temporaries are counted too.
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~ReplaceCounter() { close(m_fd); }
    ReplaceCounter(const ReplaceCounter&) = delete;
    ReplaceCounter& operator=(const ReplaceCounter&) = delete;

    // The replaces since the last call, by file name.
    std::map<std::string, int> Take()
    {
        // Aligned for inotify_event, so the casts below read whole events.
        alignas(inotify_event) char buffer[64 * 1024];
        std::map<std::string, int> counts;
        // read returns -1 once the non-blocking queue is empty, which ends the loop.
        for (ssize_t size; (size = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events without a name are not counted.
                if (event->len > 0)
                    ++counts[event->name];
                // Each event is a fixed header followed by len bytes of padded name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return counts;
    }

private:
    int m_fd;
};

class DataModuleCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Every TProgramData in a test reads and writes this folder. TearDown clears the setting
        // so the next test starts afresh.
        SetDataFolder(m_dir.path());
    }
    void TearDown() override { SetDataFolder(QString()); }

    TFailureReport Collect()
    {
        // Appends each message in order, so the tests can compare the whole list of failures.
        return [this](const QString& message) { m_messages.append(message); };
    }

    QTemporaryDir m_dir;
    QStringList m_messages;
};

TEST_F(DataModuleCore, EveryListSurvivesSaveAndLoadAndSharedFileKeepsEachOwnersSections)
{
    {
        // This instance is destroyed before the second one loads the same files.
        TProgramData data({}, Collect());
        ASSERT_TRUE(data.LoadAll()) << "no files at all: everything loads empty";
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(QStringLiteral("me@home.test"));
        data.MailAccounts().Add(std::move(account));
        data.ApprovedAddresses().AddCopy(
            TApprovedAddress(QStringLiteral("friend@x.org"), QStringLiteral("F")));
        auto domain = std::make_unique<TApprovedDomain>(QStringLiteral("good.org"));
        int index = 0;
        data.ApprovedDomains().Add(domain, index, false);
        data.ControlCodes().IssueCode(QStringLiteral("stranger@y.org"));
        data.DeletedMailLog().AddEntry(QStringLiteral("stranger@y.org"), QString(), false, 0, 10, Now(),
                                       QStringLiteral("s"), QStringLiteral("me@home.test"));
        EXPECT_TRUE(data.SaveAll()) << m_messages.join(QLatin1Char('|')).toStdString();
    }
    TProgramData data({}, Collect());
    ASSERT_TRUE(data.LoadAll());
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(data.MailAccounts().Count(), 1);
    EXPECT_TRUE(data.ApprovedAddresses().Contains(QStringLiteral("friend@x.org")));
    EXPECT_TRUE(data.ApprovedDomains().ContainsAddress(QStringLiteral("a@good.org")));
    EXPECT_GT(data.ControlCodes().FindCode(QStringLiteral("stranger@y.org")), 0);
    EXPECT_EQ(data.DeletedMailLog().Count(), 1);
    // A single log entry gives one shown item.
    EXPECT_EQ(data.MailCheck().List().Count(), 1) << "the shown list is rebuilt from the log";
}

TEST_F(DataModuleCore, OneSaveReplacesTheSharedConfigurationFileOnce)
{
    TProgramData data({}, Collect());
    ASSERT_TRUE(data.LoadAll());
    data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend@x.org"), QString()));
    // Started after the load, so only the saves' replaces are counted.
    ReplaceCounter counter(m_dir.path());
    const std::map<std::string, int> once{{kCodesFileName, 1}, {kConfigFileName, 1}, {kDeletedFileName, 1}};
    // The first save creates the files and the second replaces them, and each must touch a file
    // exactly once.
    for (int save = 0; save < 2; ++save) { // creating the files, then replacing them
        ASSERT_TRUE(data.SaveAll()) << m_messages.join(QLatin1Char('|')).toStdString();
        std::map<std::string, int> replaced = counter.Take();
        // Leaves out names other than the three data files, such as temporaries.
        std::erase_if(replaced,
                      [&](const auto& entry) { return !once.contains(entry.first); }); // temporaries
        EXPECT_EQ(replaced, once) << "save " << save;
    }
}

// One owner of the configuration file, with something of its own to tell its saves apart.
struct ConfigOwner
{
    TConfigFileOwner owner;
    const char* loadMessage;
    const char* saveMessage;
    // Writes a value that depends on generation, and value reads it back so a reloaded program can
    // be compared with a fresh one.
    std::function<void(TProgramData&, int generation)> set;
    std::function<QString(TProgramData&)> value;
};

// Four owners share the configuration file, each with the messages LoadAll and SaveAll report for
// it.
const ConfigOwner kConfigOwners[] = {
    {TConfigFileOwner::General, "Unsuccessful reading of general configurations.",
     "Unsuccessful saving of general configurations.",
     [](TProgramData& data, int generation) {
         data.Config().GeneralParameters().SetCheckTime(generation);
         data.Config().AcceptedWords().Clear();
         data.Config().AcceptedWords().AddWord(QStringLiteral("word%1").arg(generation));
     },
     [](TProgramData& data) {
         return QString::number(data.Config().GeneralParameters().CheckTime()) + QLatin1Char('/') +
                data.Config().AcceptedWords().Words().join(QLatin1Char(','));
     }},
    {TConfigFileOwner::ApprovedAddresses, "Unsuccessful reading of approved addresses.",
     "Unsuccessful saving of approved addresses.",
     [](TProgramData& data, int generation) {
         data.ApprovedAddresses().Clear();
         data.ApprovedAddresses().AddCopy(
             TApprovedAddress(QStringLiteral("a%1@x.org").arg(generation), QString()));
     },
     [](TProgramData& data) { return data.ApprovedAddresses().Items(0).Address(); }},
    {TConfigFileOwner::ApprovedDomains, "Unsuccessful reading of approved domains.",
     "Unsuccessful saving of approved domains.",
     [](TProgramData& data, int generation) {
         data.ApprovedDomains().Clear();
         data.ApprovedDomains().Add(
             std::make_unique<TApprovedDomain>(QStringLiteral("d%1.org").arg(generation)));
     },
     [](TProgramData& data) { return data.ApprovedDomains().Items(0).Value(); }},
    {TConfigFileOwner::MailAccounts, "Unsuccessful reading of mail account settings.",
     "Unsuccessful saving of mail account settings.",
     [](TProgramData& data, int generation) {
         data.MailAccounts().Clear();
         auto account = std::make_unique<TMailAccount>();
         account->SetMailAddress(QStringLiteral("m%1@home.test").arg(generation));
         data.MailAccounts().Add(std::move(account));
     },
     [](TProgramData& data) { return data.MailAccounts().Items(0).MailAddress(); }},
};

TEST_F(DataModuleCore, AFailingOwnerOfTheConfigurationFileKeepsItsSectionsAndTheOthersAreWritten)
{
    // Returns a hook that throws only for the failing owner, so the other three proceed.
    const auto failOn = [](TConfigFileOwner failing) {
        return [failing](TConfigFileOwner owner) {
            if (owner == failing)
                throw std::runtime_error("injected");
        };
    };
    for (const ConfigOwner& failing : kConfigOwners) {
        SCOPED_TRACE(failing.saveMessage);
        // A folder of its own for each failing owner, so the files of one run never reach the
        // next.
        const QString folder = m_dir.filePath(QString::number(int(failing.owner)));
        ASSERT_TRUE(QDir().mkpath(folder));
        SetDataFolder(folder);
        {
            TProgramData data({}, Collect());
            ASSERT_TRUE(data.LoadAll());
            for (const ConfigOwner& owner : kConfigOwners)
                owner.set(data, 1);
            ASSERT_TRUE(data.SaveAll());
            // Generation 1 is on disk; generation 2 is only in memory.
            for (const ConfigOwner& owner : kConfigOwners)
                owner.set(data, 2);
            // Raised after the owner wrote its sections into the table: its writing is undone.
            data.SetConfigOwnerFaultForTesting(failOn(failing.owner));
            ReplaceCounter counter(folder);
            EXPECT_FALSE(data.SaveAll());
            EXPECT_EQ(m_messages, QStringList{QString::fromLatin1(failing.saveMessage)});
            // Even with one owner failing, the shared file is still replaced, exactly once.
            EXPECT_EQ(counter.Take()[kConfigFileName], 1);
        }
        m_messages.clear();
        TProgramData reread({}, Collect());
        ASSERT_TRUE(reread.LoadAll());
        for (const ConfigOwner& owner : kConfigOwners) {
            // A program without any loading, given the generation the file should now hold, serves
            // as the expected value.
            TProgramData expected;
            // The failing owner's sections keep generation 1 and every other owner reads back 2.
            owner.set(expected, &owner == &failing ? 1 : 2);
            EXPECT_EQ(owner.value(reread), owner.value(expected)) << owner.saveMessage;
        }

        // The same hook on loading makes LoadAll fail with the failing owner's load message alone.
        reread.SetConfigOwnerFaultForTesting(failOn(failing.owner));
        EXPECT_FALSE(reread.LoadAll());
        EXPECT_EQ(m_messages, QStringList{QString::fromLatin1(failing.loadMessage)});
        m_messages.clear();
    }
}

TEST_F(DataModuleCore, AConfigurationFileThatCannotBeReadIsNeverOverwritten)
{
    QFile config(DataFilePath(QString::fromLatin1(kConfigFileName)));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("[GENERAL]\r\nCHECKTIME=5\r\n"); // plain text: fails validation
    config.close();
    QStringList loadMessages;
    QStringList saveMessages;
    for (const ConfigOwner& owner : kConfigOwners) {
        loadMessages.append(QString::fromLatin1(owner.loadMessage));
        saveMessages.append(QString::fromLatin1(owner.saveMessage));
    }
    TProgramData data({}, Collect());
    EXPECT_FALSE(data.LoadAll());
    // All four owners report the failure, in table order.
    EXPECT_EQ(m_messages, loadMessages);
    for (const ConfigOwner& owner : kConfigOwners)
        owner.set(data, 1);
    m_messages.clear();
    ReplaceCounter counter(m_dir.path());
    EXPECT_FALSE(data.SaveAll());
    EXPECT_EQ(m_messages, saveMessages);
    // No replace at all, and the bytes are those written above.
    EXPECT_EQ(counter.Take()[kConfigFileName], 0);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(config.readAll(), QByteArray("[GENERAL]\r\nCHECKTIME=5\r\n"));
}

TEST_F(DataModuleCore, AConfigurationFileThatCouldNotBeOpenedIsNotSavedOverOnceItReads)
{
    // A folder in its place cannot be opened; then the file is back (restored by hand, say) while the
    // program runs with nothing read from it.
    const QString path = DataFilePath(QString::fromLatin1(kConfigFileName));
    // A folder at the file's path makes the open fail.
    ASSERT_TRUE(QDir().mkpath(path));
    TProgramData data({}, Collect());
    EXPECT_FALSE(data.LoadAll());
    QStringList loadMessages;
    QStringList saveMessages;
    for (const ConfigOwner& owner : kConfigOwners) {
        loadMessages.append(QString::fromLatin1(owner.loadMessage));
        saveMessages.append(QString::fromLatin1(owner.saveMessage));
    }
    EXPECT_EQ(m_messages, loadMessages);

    // The folder goes and another program writes a valid file in its place.
    ASSERT_TRUE(QDir().rmdir(path));
    {
        TProgramData other;
        ASSERT_TRUE(other.LoadAll());
        for (const ConfigOwner& owner : kConfigOwners)
            owner.set(other, 1);
        ASSERT_TRUE(other.SaveAll());
    }
    QFile config(path);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    const QByteArray restored = config.readAll();
    config.close();
    m_messages.clear();
    // data never read this file, so its save fails for all four owners and the file keeps what the
    // other program wrote.
    EXPECT_FALSE(data.SaveAll());
    EXPECT_EQ(m_messages, saveMessages);
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    EXPECT_EQ(config.readAll(), restored) << "what was never read is not saved over";
}

TEST_F(DataModuleCore, ARepeatedSectionIsNeverReadAndTheFirstSurvivesTheSave)
{
    // Hand-edited files: a stale second keyword section, and two records under one number.
    QByteArray text = ValidatorDigits() +
                      "[ACCEPTEDWORDS]\r\nLINE_0=invoice\r\n\r\n[GENERAL]\r\nCHECKTIME=5\r\n"
                      "[ENABLEDADDRESS_0]\r\nVALUE=first@x.org\r\nNAME=First\r\n"
                      "[ENABLEDADDRESS_1]\r\nVALUE=b@x.org\r\n"
                      "[acceptedwords]\r\nLINE_0=viagra\r\nLINE_1=casino\r\n"
                      "[EnabledAddress_0]\r\nVALUE=second@x.org\r\n";
    // The validator digits and the cipher make a file that loads. Section names are matched
    // ignoring case, so "[acceptedwords]" and "[EnabledAddress_0]" repeat earlier sections.
    CipherBuffer(text, kDataPassPhrase);
    QFile config(DataFilePath(QString::fromLatin1(kConfigFileName)));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(text);
    config.close();

    const auto expectFirstSections = [](TProgramData& data) {
        EXPECT_EQ(data.Config().AcceptedWords().Words(), QStringList{"invoice"});
        // "viagra" comes only from the repeated section, which is not read.
        EXPECT_FALSE(data.Config().AcceptedWords().Matches(QStringLiteral("cheap viagra")));
        ASSERT_EQ(data.ApprovedAddresses().Count(), 2);
        EXPECT_EQ(data.ApprovedAddresses().Items(0).Address(), QStringLiteral("first@x.org"));
        EXPECT_EQ(data.ApprovedAddresses().Items(1).Address(), QStringLiteral("b@x.org"));
        EXPECT_FALSE(data.ApprovedAddresses().Contains(QStringLiteral("second@x.org")));
    };
    {
        TProgramData data({}, Collect());
        ASSERT_TRUE(data.LoadAll()) << m_messages.join(QLatin1Char('|')).toStdString();
        expectFirstSections(data);
        ASSERT_TRUE(data.SaveAll()) << m_messages.join(QLatin1Char('|')).toStdString();
    }
    TSecretIniFile saved(DataFilePath(QString::fromLatin1(kConfigFileName)));
    QStringList sections = saved.ReadSections();
    for (QString& name : sections)
        name = name.toUpper();
    sections.sort();
    EXPECT_EQ(sections, (QStringList{"ACCEPTEDWORDS", "ENABLEDADDRESS_0", "ENABLEDADDRESS_1", "GENERAL"}));
    TProgramData reread({}, Collect());
    ASSERT_TRUE(reread.LoadAll());
    expectFirstSections(reread);
    // The first section is kept whole: its NAME survives and nothing from the repeat is merged in.
    EXPECT_EQ(reread.ApprovedAddresses().Items(0).Name(), QStringLiteral("First"));
}

TEST_F(DataModuleCore, AnUnreadableFileFailsOnlyItsOwnStep)
{
    {
        // Without a report, failures are not collected; this run only writes valid files.
        TProgramData data;
        data.LoadAll();
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(QStringLiteral("me@home.test"));
        data.MailAccounts().Add(std::move(account));
        ASSERT_TRUE(data.SaveAll());
    }
    QFile codes(DataFilePath(QString::fromLatin1(kCodesFileName)));
    ASSERT_TRUE(codes.open(QIODevice::WriteOnly));
    // Text that is not a data file, so reading the control codes fails.
    codes.write("this is no data file");
    codes.close();

    TProgramData data({}, Collect());
    EXPECT_FALSE(data.LoadAll());
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Unsuccessful reading of control codes.")});
    // The accounts, loaded after the codes, are still there.
    EXPECT_EQ(data.MailAccounts().Count(), 1) << "the later steps still run";

    m_messages.clear();
    EXPECT_FALSE(data.SaveAll());
    // Only the codes step fails; the other files are saved.
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Unsuccessful saving of control codes.")});
    codes.open(QIODevice::ReadOnly);
    EXPECT_EQ(codes.readAll(), QByteArray("this is no data file"))
        << "a file that cannot be read is never overwritten";
}

} // namespace

// The codes file as a folder, as in the configuration case. Only the presence of the codes message
// is checked, not the whole list.
TEST_F(DataModuleCore, ACodesFileThatCouldNotBeOpenedIsNotSavedOverOnceItReads)
{
    const QString path = DataFilePath(QString::fromLatin1(kCodesFileName));
    ASSERT_TRUE(QDir().mkpath(path)); // a folder in its place cannot be opened
    TProgramData data({}, Collect());
    EXPECT_FALSE(data.LoadAll());
    EXPECT_TRUE(m_messages.contains(QStringLiteral("Unsuccessful reading of control codes.")));

    ASSERT_TRUE(QDir().rmdir(path));
    {
        TProgramData other;
        ASSERT_TRUE(other.LoadAll());
        other.ControlCodes().IssueCode(QStringLiteral("someone@example.com"));
        ASSERT_TRUE(other.SaveAll());
    }
    QFile codes(path);
    ASSERT_TRUE(codes.open(QIODevice::ReadOnly));
    const QByteArray restored = codes.readAll();
    codes.close();
    m_messages.clear();
    EXPECT_FALSE(data.SaveAll());
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Unsuccessful saving of control codes.")});
    ASSERT_TRUE(codes.open(QIODevice::ReadOnly));
    // The other program's codes are left as they were.
    EXPECT_EQ(codes.readAll(), restored) << "codes that were never read are not saved over";
}
