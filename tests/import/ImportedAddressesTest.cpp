/*
 * Tests collecting addresses from other mail programs into one sorted list with one entry per
 * address, and the import flow that offers them for approval. A scripted fake of the foreign
 * stores records which sources are asked and delivers one known pair from each, and it can throw
 * partway through. A fake platform points the home folder at a temporary folder that the ImportRun
 * fixture fills with Thunderbird, mbox and Eudora files. Scripted dialogs answer the scope
 * question and approve chosen addresses, so tests can check both what was offered and what ended
 * up in the approved list.
 */
#include "ImportFixtures.h"

#include "import/AddressImport.h"
#include "import/ImportedAddresses.h"
#include "storage/ApprovedLists.h"

#include <QAction>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Flattens the list in index order, so expectations read as the list's sorted order.
TPairs ListOf(const TImportedAddresses& list)
{
    TPairs pairs;
    for (int i = 0; i < list.Count(); ++i)
        pairs.append({list.Items(i).Address(), list.Items(i).Name()});
    return pairs;
}

// A second overload is needed because the approved list is a distinct type with the same
// Count/Items shape.
TPairs ListOf(const TApprovedAddresses& list)
{
    TPairs pairs;
    for (int i = 0; i < list.Count(); ++i)
        pairs.append({list.Items(i).Address(), list.Items(i).Name()});
    return pairs;
}

// Stores of a desktop that has every Windows source; each delivers one known pair.
class TScriptedStores final : public TForeignMailStores
{
public:
    QString oeStore;
    QString eudoraFolder;
    bool outlookFails = false;
    bool eudoraFails = false;
    // This is mutable because the overridden readers are const but still record the order in which
    // sources are asked.
    mutable QStringList asked;

    // The first pair is delivered before the throw point and the mail pair after it. When
    // outlookFails is set, the tests can therefore see that the earlier pair is kept and the later
    // one lost. The mail pair also needs mail to be in scope.
    void ReadOutlook(bool mail, const TAddressPairSink& add, const TAddressPairSink& cleaned) const override
    {
        asked << "Outlook";
        add("Shared@Example.com", "Outlook Name");
        if (outlookFails)
            throw std::runtime_error("automation failed");
        if (mail)
            cleaned("'outlook-mail@example.com'", "outlook-mail@example.com");
    }
    // This source always delivers a pair with a blank name.
    void ReadWindowsAddressBook(const TAddressPairSink& add) const override
    {
        asked << "WAB";
        add("wab@example.com", "");
    }
    QString OutlookExpressStoreFolder() const override
    {
        asked << "OutlookExpress";
        return oeStore;
    }
    // This records "Eudora" in every run, including a books-only run, which is why that name
    // appears in both expected call orders.
    QString EudoraDataFolder() const override
    {
        asked << "Eudora";
        return eudoraFolder;
    }
    // The list text is handed over before the throw, yet the escaping-failure test expects
    // eudora-mail to be absent from the result.
    void ReadEudoraMailFolders(const TAddressListSink& list) const override
    {
        list("\"Eu, Dora\" <eudora-mail@example.com>");
        if (eudoraFails)
            throw std::runtime_error("automation failed");
    }
    QStringList EudoraRegisteredDataFolders() const override { return {}; }
};

class TFakePlatform final : public TPlatform
{
public:
    QString home;
    TScriptedStores stores;
    QString HomeFolder() const override { return home; }
    const TForeignMailStores& ForeignMailStores() const override { return stores; }
};

} // namespace

// Add merges case-insensitively under the lowercase address. The first non-blank name wins,
// trimmed, so for "Same" the blank name, then "  Named ", then "Third" gives "Named". Invalid or
// empty addresses are dropped, and the result is sorted by address, so "a_b" comes before "ann"
// because '_' (0x5F) is below 'n' (0x6E).
TEST(ImportedAddresses, AddKeepsOneSortedEntryPerAddress)
{
    TImportedAddresses list;
    list.Add("zed@example.com", "");
    list.Add("Same@Example.com", "");         // first source: no name
    list.Add("same@example.com", "  Named "); // second source: fills the name, trimmed
    list.Add("SAME@EXAMPLE.COM", "Third");    // third source: the name stays
    list.Add("Ann@Example.com", "Ann");
    list.Add("ann@example.com", "Other");
    list.Add("not valid", "X");
    list.Add("", "Empty");
    list.Add("a_b@example.com", "");
    EXPECT_EQ(ListOf(list), TPairs({{"a_b@example.com", ""},
                                    {"ann@example.com", "Ann"},
                                    {"same@example.com", "Named"},
                                    {"zed@example.com", ""}}));
    // DisplayText is the address followed by the name in parentheses, or the address alone when
    // the name is blank (next line).
    EXPECT_EQ(list.Items(1).DisplayText(), "ann@example.com (Ann)");
    EXPECT_EQ(list.Items(0).DisplayText(), "a_b@example.com");
}

// AddCleaned strips surrounding single or double quotes and spaces from both fields and treats a
// "*" name as blank. It also drops a name that is itself an address, whether it matches the
// address or not. An address that is still invalid after cleaning adds nothing.
TEST(ImportedAddresses, AddCleanedStripsQuotesAndDropsAddressNames)
{
    const QList<std::tuple<QString, QString, QString, QString>> cases{
        // address in, name in, address kept, name kept
        {"'single@example.com'", "'Single'", "single@example.com", "Single"},
        {"\"double@example.com\"", "\"Double\"", "double@example.com", "Double"},
        {" star@example.com ", " * ", "star@example.com", ""},
        {"*", "Star", "", ""},
        {"self@example.com", "'self@example.com'", "self@example.com", ""},
        {"other@example.com", "Friend@Example.com", "other@example.com", ""},
        {"\"bad address\"", "Name", "", ""},
    };
    for (const auto& [address, name, keptAddress, keptName] : cases) {
        TImportedAddresses list;
        list.AddCleaned(address, name);
        // An empty kept address in a row means the list must stay empty.
        const TPairs expected = keptAddress.isEmpty() ? TPairs() : TPairs({{keptAddress, keptName}});
        EXPECT_EQ(ListOf(list), expected) << address.toStdString();
    }
}

TEST(ImportedAddresses, RemoveApprovedFillsBlankApprovedNames)
{
    TImportedAddresses list;
    list.Add("blank@example.com", "Found Name");
    list.Add("named@example.com", "Found Too");
    list.Add("new@example.com", "New");
    TApprovedAddresses approved;
    approved.AddCopy(TApprovedAddress("Blank@Example.com", ""));
    approved.AddCopy(TApprovedAddress("named@example.com", "Kept"));
    approved.AddCopy(TApprovedAddress("elsewhere@example.com", ""));

    list.RemoveApproved(approved);

    EXPECT_EQ(ListOf(list), TPairs({{"new@example.com", "New"}}));
    EXPECT_EQ(ListOf(approved), TPairs({{"blank@example.com", "Found Name"},
                                        {"named@example.com", "Kept"},
                                        {"elsewhere@example.com", ""}}));
}

// Builds one home folder that every source can read: a Thunderbird profile with a .mab book, an
// mbox Inbox and a history.sqlite book, plus a Eudora nickname file.
class ImportRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_platform.home = m_home.path();
        const QDir home(m_home.path());
        // The .mab holds mab@ and Shared@ without names; the sqlite book later supplies "Named
        // Late" for mab@.
        WriteFixture(home.filePath(".thunderbird/x.default/abook.mab"),
                     "(80=mab@example.com)(81=Shared@example.com)");
        WriteFixture(home.filePath(".thunderbird/x.default/Mail/Local Folders/Inbox"),
                     "From: \"Box, Mail\" <mbox@example.com>\n");
        WriteFixture(home.filePath("eudora/Nickname/n.txt"), "alias n nick@example.com\n<name:Nick>\n");
        m_platform.stores.eudoraFolder = home.filePath("eudora");
        // The inner block destroys the QSqlDatabase handle before removeDatabase, as Qt requires
        // for a connection to be removed cleanly.
        const QString book = home.filePath(".thunderbird/x.default/history.sqlite");
        {
            QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            database.setDatabaseName(book);
            ASSERT_TRUE(database.open());
            QSqlQuery query(database);
            ASSERT_TRUE(query.exec("CREATE TABLE properties (card TEXT, name TEXT, value TEXT)"));
            ASSERT_TRUE(
                query.exec("INSERT INTO properties VALUES ('1', 'PrimaryEmail', 'sql@example.com'), "
                           "('1', 'DisplayName', 'Sequel'), ('2', 'PrimaryEmail', 'mab@example.com'), "
                           "('2', 'DisplayName', 'Named Late')"));
        }
        QSqlDatabase::removeDatabase("fixture");
    }

    QTemporaryDir m_home;
    TFakePlatform m_platform;
};

// With mail out of scope, Outlook Express is never asked and only book pairs appear. Shared keeps
// "Outlook Name" even though the .mab also lists it, because Outlook is asked first and its name
// was not blank.
TEST_F(ImportRun, CollectsEverySourceInOrder)
{
    const TImportedAddresses books(false, m_platform);
    EXPECT_EQ(m_platform.stores.asked, QStringList({"Outlook", "WAB", "Eudora"}));
    EXPECT_EQ(ListOf(books), TPairs({{"mab@example.com", "Named Late"},
                                     {"nick@example.com", "Nick"},
                                     {"shared@example.com", "Outlook Name"},
                                     {"sql@example.com", "Sequel"},
                                     {"wab@example.com", ""}}));

    m_platform.stores.asked.clear();
    // With mail in scope, Outlook's cleaned pair, the mbox sender and the Eudora mail-folder
    // address are added, giving eight entries.
    const TImportedAddresses all(true, m_platform);
    EXPECT_EQ(m_platform.stores.asked, QStringList({"Outlook", "WAB", "OutlookExpress", "Eudora"}));
    EXPECT_EQ(ListOf(all), TPairs({{"eudora-mail@example.com", "Eu, Dora"},
                                   {"mab@example.com", "Named Late"},
                                   {"mbox@example.com", "Box, Mail"},
                                   {"nick@example.com", "Nick"},
                                   {"outlook-mail@example.com", ""},
                                   {"shared@example.com", "Outlook Name"},
                                   {"sql@example.com", "Sequel"},
                                   {"wab@example.com", ""}}));
}

// The sorted seven entries are eudora-mail, mab, mbox, nick, shared, sql and wab. That puts shared
// at index 4 and wab at index 6, and only the outlook-mail pair is missing.
TEST_F(ImportRun, AFailingSourceKeepsWhatItAddedAndTheNextIsAsked)
{
    m_platform.stores.outlookFails = true;
    const TImportedAddresses list(true, m_platform);
    // Everything but the pair Outlook would have delivered after its failure.
    EXPECT_EQ(list.Count(), 7);
    EXPECT_EQ(list.Items(4).Address(), "shared@example.com");
    EXPECT_EQ(list.Items(6).Address(), "wab@example.com");
}

// A source that fails is written to the journal once, named, with its reason; a run without failure says
// nothing there.
TEST_F(ImportRun, AFailingSourceIsWrittenToTheJournalOnce)
{
    // Each row gets a fresh capture, whose constructor empties the shared list, so rows do not see
    // each other's lines.
    struct Row
    {
        const char* name;
        bool outlookFails;
        bool eudoraFails;
        QStringList journal;
    };
    const Row rows[] = {
        {"none fails", false, false, {}},
        {"Outlook fails", true, false, {"Address import: Outlook: automation failed"}},
        {"Eudora fails", false, true, {"Address import: the Eudora and Mozilla sources: automation failed"}},
    };
    for (const Row& row : rows) {
        m_platform.stores.outlookFails = row.outlookFails;
        m_platform.stores.eudoraFails = row.eudoraFails;
        TJournalCapture journal;
        const TImportedAddresses list(true, m_platform);
        EXPECT_EQ(TJournalCapture::Lines(), row.journal) << row.name;
    }
}

// Only Outlook and WAB results remain: Eudora's failure also skips the Thunderbird books, the mbox
// and the Eudora nicknames, which come in the same failing step.
TEST_F(ImportRun, AFailureEscapingEudoraEndsTheCollectingAndKeepsWhatWasFound)
{
    m_platform.stores.eudoraFails = true;
    const TImportedAddresses list(true, m_platform);
    // Neither Eudora's own pairs nor the Mozilla family's books and folders: only what came before.
    EXPECT_EQ(ListOf(list), TPairs({{"outlook-mail@example.com", ""},
                                    {"shared@example.com", "Outlook Name"},
                                    {"wab@example.com", ""}}));
}

namespace {

// Stands in for the two dialogs: answers the scope question and checks the given addresses.
class TScriptedDialogs final : public TImportDialogs
{
public:
    // When left unset, AskScope returns no answer, which the cancel test treats as the user
    // cancelling.
    std::optional<bool> scope;
    QStringList toApprove;
    // Runs while the selection dialog is open, so a test can observe the import's state mid-run.
    std::function<void()> whileSelecting;
    TPairs offered;
    int scopeAsked = 0;

    std::optional<bool> AskScope(QWidget*) override
    {
        ++scopeAsked;
        return scope;
    }
    // Approves the listed addresses in collected order, each with its collected name.
    void SelectAddresses(const TImportedAddresses& collected, TApprovedAddresses& approved, QWidget*) override
    {
        offered = ListOf(collected);
        if (whileSelecting)
            whileSelecting();
        for (int i = 0; i < collected.Count(); ++i)
            if (toApprove.contains(collected.Items(i).Address()))
                approved.AddCopy(TApprovedAddress(collected.Items(i).Address(), collected.Items(i).Name()));
    }
};

} // namespace

// Books-only scope yields the five book pairs. sql@ is already approved, so four are offered. The
// approved list ends sorted, with sql@ given the collected name "Sequel" and mab@ newly approved.
TEST_F(ImportRun, SettingsImportOffersOnlyUnapprovedAddressesAndSortsTheApprovedList)
{
    TScriptedDialogs dialogs;
    dialogs.scope = false;
    dialogs.toApprove = {"mab@example.com"};
    TApprovedAddresses approved;
    approved.AddCopy(TApprovedAddress("zz@example.com", ""));
    approved.AddCopy(TApprovedAddress("sql@example.com", ""));
    QStringList messages;

    TAddressImport import(dialogs, m_platform);
    EXPECT_TRUE(import.RunFromSettings(approved, nullptr, [&](const QString& m) { messages << m; }));

    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(dialogs.offered.size(), 4);
    EXPECT_FALSE(dialogs.offered.contains(std::pair<QString, QString>("sql@example.com", "Sequel")));
    EXPECT_EQ(
        ListOf(approved),
        TPairs({{"mab@example.com", "Named Late"}, {"sql@example.com", "Sequel"}, {"zz@example.com", ""}}));
}

// Without a scope answer, RunFromSettings returns false before any source is asked.
TEST_F(ImportRun, SettingsImportReportsAnEmptyResultAndStopsOnCancel)
{
    TScriptedDialogs dialogs;
    TApprovedAddresses approved;
    QStringList messages;
    const TInformUser inform = [&](const QString& m) { messages << m; };

    TAddressImport cancelled(dialogs, m_platform);
    EXPECT_FALSE(cancelled.RunFromSettings(approved, nullptr, inform));
    EXPECT_TRUE(m_platform.stores.asked.isEmpty());

    // Only Outlook and the address book deliver, and both addresses are approved already.
    TFakePlatform nothingNew;
    // The empty home and default scripted stores leave only Outlook's and WAB's book pairs, and
    // both are already approved.
    QTemporaryDir emptyHome;
    nothingNew.home = emptyHome.path();
    approved.AddCopy(TApprovedAddress("wab@example.com", ""));
    approved.AddCopy(TApprovedAddress("shared@example.com", ""));
    dialogs.scope = false;
    TAddressImport nothing(dialogs, nothingNew);
    EXPECT_TRUE(nothing.RunFromSettings(approved, nullptr, inform));
    EXPECT_EQ(messages, QStringList({"No addresses to import were found in the address book or the message "
                                     "folders, or the import was unsuccessful."}));
    // The dialog is never opened when nothing is left to offer, yet the blank approved name of
    // shared@ is still filled from Outlook.
    EXPECT_TRUE(dialogs.offered.isEmpty());
    EXPECT_EQ(ListOf(approved), TPairs({{"shared@example.com", "Outlook Name"}, {"wab@example.com", ""}}));
}

TEST_F(ImportRun, StartupImportMarksItselfRunningAndBlocksTheSettingsImport)
{
    TScriptedDialogs dialogs;
    dialogs.toApprove = {"mbox@example.com"};
    TApprovedAddresses approved;
    QAction aiOpen(nullptr);
    bool openWasEnabled = true;
    bool settingsImportRan = true;
    // Inside the dialog, the open action must be disabled and a nested settings import must refuse
    // to run and return false. The running flag must still be set while the nested call returns.
    dialogs.whileSelecting = [&] {
        openWasEnabled = aiOpen.isEnabled();
        TScriptedDialogs nested;
        nested.scope = true;
        TAddressImport second(nested, m_platform);
        settingsImportRan = second.RunFromSettings(approved, nullptr, {});
        EXPECT_TRUE(IsImportRunning());
    };

    TAddressImport import(dialogs, m_platform);
    import.RunAtStartup(TStartupImportMode::AllAddresses, approved, &aiOpen, nullptr);

    EXPECT_FALSE(openWasEnabled);
    EXPECT_FALSE(settingsImportRan);
    EXPECT_TRUE(aiOpen.isEnabled());
    EXPECT_FALSE(IsImportRunning());
    EXPECT_EQ(ListOf(approved), TPairs({{"mbox@example.com", "Box, Mail"}}));
    // All eight collected addresses are offered, since nothing was approved beforehand.
    EXPECT_EQ(dialogs.offered.size(), 8);
}

// None asks no source. AddressBook offers the five book pairs without ever asking the scope
// question.
TEST_F(ImportRun, StartupImportModes)
{
    TScriptedDialogs dialogs;
    TApprovedAddresses approved;
    TAddressImport import(dialogs, m_platform);

    import.RunAtStartup(TStartupImportMode::None, approved, nullptr, nullptr);
    EXPECT_TRUE(m_platform.stores.asked.isEmpty());

    import.RunAtStartup(TStartupImportMode::AddressBook, approved, nullptr, nullptr);
    EXPECT_EQ(dialogs.offered.size(), 5);
    EXPECT_EQ(dialogs.scopeAsked, 0);
}
