// The settings window over a real tray controller in a temporary data folder: Cancel keeps everything (but
// blocked addresses), OK copies back and saves, the value tables, the keyword rules, the enable rules, hot
// keys, double clicks, help keys, autostart and the keyboard walk over every page.
#include "ui/SettingsWindow.h"

#include "common/DataFolder.h"
#include "import/AddressImport.h"
#include "import/ImportedAddresses.h"
#include "platform/LinuxPlatform.h"
#include "shell/AutoRun.h"
#include "shell/DialogRunner.h"
#include "shell/HtmlHelp.h"
#include "shell/MessageDialogs.h"
#include "shell/TrayController.h"
#include "storage/SecretIniFile.h"
#include "ui/AccountDialog.h"
#include "ui/ApprovedAddressDialog.h"
#include "ui/ApprovedDomainDialog.h"
#include "ui/KeywordDialog.h"

#include "FindChild.h"
#include "KeyboardCheck.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <deque>

using siftgate::test::CheckKeyboard;
using siftgate::test::Child;

namespace {

// The desktop as the tests want it: an autostart folder and a help browser of their own, no foreign stores.
class TestPlatform final : public TPlatform
{
public:
    // Root the fixture points the platform's home folder at: a folder inside the temporary
    // directory that SetUp never creates.
    QString home;
    QString autostart;
    // Records every URL the window asks the platform to open; F1OpensThePageTopic counts and
    // inspects these. It is mutable because OpenUrl is const.
    mutable QList<QUrl> opened;
    QString HomeFolder() const override { return home; }
    const TForeignMailStores& ForeignMailStores() const override { return m_stores; }
    // Returns true without opening anything, so a help request counts as successful and no error
    // dialog follows; that is why F1OpensThePageTopic expects no shown messages.
    bool OpenUrl(const QUrl& url) const override
    {
        opened << url;
        return true;
    }
    // Lets the autostart tests write and read entries inside the temporary directory.
    QString AutostartFolder() const override { return autostart; }

private:
    // Returned as ForeignMailStores(), so the platform hands out this member's stores rather than
    // building its own.
    TLinuxForeignMailStores m_stores;
};

// Owner window for the tray controller. RefreshList does nothing, so list refreshes the controller
// asks for have no visible effect here.
class StandInMainWindow final : public IMainWindow
{
public:
    QWidget* Window() override { return &window; }
    void RefreshList(int) override {}
    QWidget window;
};

// The import's dialogs: the scope the test chooses, and no selection.
class ScriptedImportDialogs final : public TImportDialogs
{
public:
    // Always returns false, so every import in these tests runs with that one scope answer.
    std::optional<bool> AskScope(QWidget*) override { return false; }
    // Only counts calls. ImportThatFindsNothingSaysSo expects zero, which shows an empty import
    // never reaches the selection step.
    void SelectAddresses(const TImportedAddresses&, TApprovedAddresses&, QWidget*) override { ++selections; }
    int selections = 0;
};

// One message the window raised through the message dialog responder, kept so tests can check its
// wording, type and buttons.
struct ShownMessage
{
    QString text;
    TMsgDlgType type;
    TMsgDlgButtons buttons;
};

// Sender who has a rejected-mail log entry and an issued control code, but is not yet approved.
// Approving it in the window and pressing OK must clear both.
const QString kNewSender = QStringLiteral("new@friend.test");

class SettingsWindow : public ::testing::Test
{
protected:
    // Order matters here. The data folder, platform and dialog hooks must be in place and the
    // configuration written before the tray controller is built, because the controller reads its
    // data when it is constructed.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The data folder must exist before SetDataFolder points at it and WriteConfiguration
        // writes into it.
        QDir(m_dir.path()).mkpath(QStringLiteral("data"));
        SetDataFolder(m_dir.filePath(QStringLiteral("data")));
        m_platform.home = m_dir.filePath(QStringLiteral("home"));
        m_platform.autostart = m_dir.filePath(QStringLiteral("autostart"));
        SetPlatform(&m_platform);
        // Every message box is recorded and answered with m_answer. Unless a test changes it, each
        // confirmation is answered Yes.
        SetMessageDialogResponder([this](const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
            m_shown.append({text, type, buttons});
            return m_answer;
        });
        // Modal dialogs are never run for real. Each one takes the next scripted run from m_runs.
        // If none is queued, the dialog counts as a test failure and as Rejected, so a stray
        // dialog cannot hang the test.
        SetDialogRunner([this](QDialog& dialog) {
            if (m_runs.empty()) {
                ADD_FAILURE() << "unexpected dialog " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            // The queue is first in, first out, so runs must be queued in the order the window
            // opens its dialogs.
            auto run = std::move(m_runs.front());
            m_runs.pop_front();
            return run(dialog);
        });
        WriteConfiguration();
        // Built after WriteConfiguration, so it starts with the two accounts, three addresses, one
        // domain and two keywords written there.
        m_dm = std::make_unique<TTrayController>(TShellWindows{&m_main});
        // The controller's timer is stopped so it does not fire while a test runs and change the
        // data the assertions compare.
        Child<QTimer>(*m_dm, "tmrDefault")->stop();
        // A rejected message from a sender the window will approve, and one from an approved sender.
        AddLogEntry(kNewSender);
        AddLogEntry(QStringLiteral("a@x.test"));
        // Gives the new sender a code. The tests read FindCode as positive while a code is issued,
        // zero when there is none, and -1 once the address is blocked.
        m_dm->ControlCodes().IssueCode(kNewSender);
    }
    void TearDown() override
    {
        // The controller goes first, while the platform, data folder and hooks it was built with
        // are still set. The global hooks are reset afterwards so the next test starts clean.
        m_dm.reset();
        SetDialogRunner({});
        SetMessageDialogResponder({});
        SetPlatform(nullptr);
        SetHelpFolder(QString());
        SetDataFolder(QString());
    }

    // Writes the starting configuration file directly, so the controller loads a known state.
    // CHECKTIME 7 has no entry in the window's check-time list, which
    // ListsShowAndStoreThroughTheirTables relies on.
    static void WriteConfiguration()
    {
        TSecretIniFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
        const QString general = QString::fromLatin1(TGeneralParameters::kSection);
        file.WriteInteger(general, QStringLiteral("CHECKTIME"), 7); // not in the table
        file.WriteInteger(general, QStringLiteral("POPUPCOUNT"), 20);
        file.WriteInteger(general, QStringLiteral("POPUPDAYS"), 15);
        file.WriteInteger(general, QStringLiteral("PROGRAMMODE"), 2);
        file.WriteInteger(general, QStringLiteral("IMPORTMODE"), 1);
        // Two accounts, so the account list has a row to edit and another to delete.
        TMailAccounts accounts;
        for (const char* name : {"one", "two"}) {
            auto account = std::make_unique<TMailAccount>();
            account->SetMailAddress(QStringLiteral("%1@home.test").arg(QLatin1String(name)));
            account->SetPopServer(QStringLiteral("pop.home.test"));
            account->SetPopAccount(QLatin1String(name));
            account->SetSmtpServer(QStringLiteral("smtp.home.test"));
            accounts.Add(std::move(account));
        }
        accounts.SaveToIni(file);
        TApprovedAddresses addresses;
        for (const char* address : {"a@x.test", "blocked@x.test", "c@x.test"})
            addresses.AddCopy(TApprovedAddress(QLatin1String(address), QString()));
        addresses.SaveToIni(file);
        TApprovedDomains domains;
        domains.Add(std::make_unique<TApprovedDomain>(QStringLiteral("good.test")));
        domains.SaveToIni(file);
        // Keyword entries are written as numbered LINE_ keys of the keyword section.
        file.WriteString(QString::fromLatin1(TKeywords::kSection), QStringLiteral("LINE_0"),
                         QStringLiteral("Offer"));
        file.WriteString(QString::fromLatin1(TKeywords::kSection), QStringLiteral("LINE_1"),
                         QStringLiteral("Spam"));
        // Nothing reaches the disk until UpdateFile, and the controller reads the file right after
        // this returns.
        file.UpdateFile();
    }

    // Adds a message from the sender to the mail check list and to the deleted mail log at once.
    // After OK, the tests expect both to lose the entries of newly approved senders.
    void AddLogEntry(const QString& sender)
    {
        auto item = std::make_unique<TMailItem>();
        item->SetFromAddress(sender);
        item->SetToAddress(QStringLiteral("one@home.test"));
        item->DateTime = Now();
        // ASSERT_TRUE inside a void helper only ends this helper, not the calling test.
        ASSERT_TRUE(m_dm->MailCheck().List().AddItem(item, &m_dm->DeletedMailLog()));
    }
    // Counts the deleted-log entries whose sender matches exactly, so only entries with this exact
    // spelling are counted.
    int LogEntriesOf(const QString& sender) const
    {
        int count = 0;
        for (int i = 0; i < m_dm->DeletedMailLog().Count(); ++i)
            count += m_dm->DeletedMailLog().Items(i).FromAddress() == sender;
        return count;
    }

    // Everything the window may change in the program's data, as text.
    QStringList Snapshot() const
    {
        // Each part becomes one line of text. A failed comparison then shows which setting,
        // account, address, domain or keyword differs.
        QStringList state;
        const TGeneralParameters& general = m_dm->General();
        state << QStringLiteral("general %1 %2 %3 %4 %5 %6 %7")
                     .arg(general.CheckTime())
                     .arg(general.PopupCount())
                     .arg(general.PopupDays())
                     .arg(general.ProgramMode())
                     .arg(general.ImportMode())
                     .arg(general.PopupEnabled())
                     .arg(general.NotifyEnabled());
        for (int i = 0; i < m_dm->MailAccounts().Count(); ++i) {
            const TMailAccount& account = m_dm->MailAccounts().Items(i);
            state << QStringLiteral("account %1 %2 %3")
                         .arg(account.MailAddress(), account.PopServer(), account.PopAccount());
        }
        for (int i = 0; i < m_dm->ApprovedAddresses().Count(); ++i)
            state << QStringLiteral("address ") + m_dm->ApprovedAddresses().Items(i).DisplayText();
        for (int i = 0; i < m_dm->ApprovedDomains().Count(); ++i)
            state << QStringLiteral("domain ") + m_dm->ApprovedDomains().Items(i).Value();
        // Appends the accepted words one per line, in the order the settings object keeps them.
        state << m_dm->Config().AcceptedWords().Words();
        // The log count and the mail list count catch entries removed from either place.
        state << QStringLiteral("log %1 items %2")
                     .arg(m_dm->DeletedMailLog().Count())
                     .arg(m_dm->MailCheck().List().Count());
        return state;
    }

    // Queues what the next property dialog does: fill it in and press OK, or Cancel.
    template <class TDialog> void Next(std::function<void(TDialog&)> fill)
    {
        // The run checks the dialog's type before filling it, so a different dialog showing up in
        // this slot becomes a failure and is rejected.
        m_runs.push_back([fill](QDialog& dialog) {
            auto* typed = dynamic_cast<TDialog*>(&dialog);
            if (!typed) {
                ADD_FAILURE() << "another dialog came: " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            fill(*typed);
            // Returns whatever result the clicks left in the dialog. An OK that the dialog refuses
            // is therefore not reported as Accepted, as the leading-blank case in the OK test
            // shows.
            return typed->result();
        });
    }
    void NextAddress(const QString& address, const QString& name = {})
    {
        Next<TApprovedAddressDialog>([=](TApprovedAddressDialog& d) {
            Child<QLineEdit>(d, "edtValue")->setText(address);
            Child<QLineEdit>(d, "edtName")->setText(name);
            Child<QPushButton>(d, "btnOK")->click();
        });
    }
    void NextDomain(const QString& domain)
    {
        Next<TApprovedDomainDialog>([=](TApprovedDomainDialog& d) {
            Child<QLineEdit>(d, "edtValue")->setText(domain);
            Child<QPushButton>(d, "btnOK")->click();
        });
    }
    void NextKeyword(const QString& word)
    {
        Next<TKeywordDialog>([=](TKeywordDialog& d) {
            Child<QLineEdit>(d, "edtAcceptedWord")->setText(word);
            Child<QPushButton>(d, "btnOK")->click();
        });
    }

    // Selects exactly these rows by index, replacing any earlier selection.
    static void Select(QTreeView* list, const QList<qsizetype>& rows)
    {
        // One change, as a click makes it (an empty selection in between would select the first row).
        QItemSelection selection;
        for (qsizetype row : rows)
            selection.select(list->model()->index(int(row), 0), list->model()->index(int(row), 0));
        list->selectionModel()->select(selection,
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Reads column 0 of every row, top to bottom, as the list shows it.
    static QStringList Rows(const QTreeView* list)
    {
        QStringList rows;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            rows << list->model()->index(i, 0).data().toString();
        return rows;
    }
    // Sorted, because selectedRows returns rows in selection order, and the comparisons expect
    // ascending lists.
    static QList<int> SelectedRows(const QTreeView* list)
    {
        QList<int> rows;
        for (const QModelIndex& index : list->selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    QTemporaryDir m_dir;
    TestPlatform m_platform;
    StandInMainWindow m_main;
    std::unique_ptr<TTrayController> m_dm;
    QList<ShownMessage> m_shown;
    // The answer every message box gets. mrYes is the default; tests set mrCancel to see a
    // refusal.
    int m_answer = mrYes;
    // Scripted dialog runs, consumed front first by the dialog runner. Tests check it is empty at
    // the end to prove every queued dialog was opened.
    std::deque<std::function<int(QDialog&)>> m_runs;
};

// ---- Cancel and OK ----

TEST_F(SettingsWindow, CancelAfterEditsKeepsEverythingButBlockedAddresses)
{
    // Baseline of the in-memory data, and below it the raw bytes of the configuration file, both
    // compared after Cancel.
    const QStringList before = Snapshot();
    const QByteArray configFile = [] {
        QFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    {
        TSettingsWindow window(*m_dm);
        // Queued before the click that opens the account dialog, because the runner takes runs in
        // order.
        Next<TAccountDialog>([](TAccountDialog& d) {
            Child<QLineEdit>(d, "edtMailAddress")->setText(QStringLiteral("three@home.test"));
            Child<QLineEdit>(d, "edtPOPServer")->setText(QStringLiteral("pop.home.test"));
            Child<QLineEdit>(d, "edtPOPAccount")->setText(QStringLiteral("three"));
            Child<QLineEdit>(d, "edtSMTPServer")->setText(QStringLiteral("smtp.home.test"));
            Child<QPushButton>(d, "btnOK")->click();
        });
        Child<QPushButton>(window, "btnAddAccount")->click();
        Select(Child<QTreeView>(window, "lvAccounts"), {0});
        Next<TAccountDialog>([](TAccountDialog& d) {
            Child<QLineEdit>(d, "edtPOPAccount")->setText(QStringLiteral("renamed"));
            Child<QPushButton>(d, "btnOK")->click();
        });
        Child<QPushButton>(window, "btnEditAccount")->click();
        Select(Child<QTreeView>(window, "lvAccounts"), {1});
        Child<QPushButton>(window, "btnDeleteAccount")->click();

        // Approving the new sender in the window must not yet touch its log entry or code; that
        // happens only on OK.
        NextAddress(kNewSender);
        Child<QPushButton>(window, "btnAddEnabledAddress")->click();
        EXPECT_EQ(LogEntriesOf(kNewSender), 1) << "adding in the window leaves the log alone";
        // The row is looked up by its text, so the test does not depend on the position the row
        // has in the list.
        Select(Child<QTreeView>(window, "lvEnabledAddresses"),
               {Rows(Child<QTreeView>(window, "lvEnabledAddresses")).indexOf(QStringLiteral("c@x.test"))});
        Child<QPushButton>(window, "btnDeleteEnabledAddress")->click();
        Select(Child<QTreeView>(window, "lvEnabledAddresses"), {0});
        NextAddress(QStringLiteral("a@x.test"), QStringLiteral("Named"));
        Child<QPushButton>(window, "btnEditEnabledAddress")->click();
        Select(
            Child<QTreeView>(window, "lvEnabledAddresses"),
            {Rows(Child<QTreeView>(window, "lvEnabledAddresses")).indexOf(QStringLiteral("blocked@x.test"))});
        // Blocking acts on the tray controller straight away; the assertions after Cancel show
        // that it is the one change Cancel cannot undo.
        Child<QPushButton>(window, "btnAddToBlackList")->click();
        EXPECT_FALSE(
            Rows(Child<QTreeView>(window, "lvEnabledAddresses")).contains(QStringLiteral("blocked@x.test")));

        NextDomain(QStringLiteral("other.test"));
        Child<QPushButton>(window, "btnAddEnabledDomain")->click();
        Select(Child<QTreeView>(window, "lvEnabledDomains"), {0});
        Child<QPushButton>(window, "btnDeleteEnabledDomain")->click();
        NextKeyword(QStringLiteral("ham"));
        // Called directly rather than through the button, to exercise the same action from code.
        window.AddKeyword();
        Select(Child<QTreeView>(window, "lvAcceptedWords"), {0});
        Child<QPushButton>(window, "btnDeleteAcceptedWord")->click();
        // Index 12 is the last check-time entry, 240 minutes in the value table test. Together
        // with the popup box and the mode list it covers the General page.
        Child<QComboBox>(window, "cbCheckTime")->setCurrentIndex(12);
        Child<QCheckBox>(window, "cbPopupEnabled")->setChecked(false);
        Child<QComboBox>(window, "cbProgramMode")->setCurrentIndex(0);

        Child<QPushButton>(window, "btnCancel")->click();
        EXPECT_EQ(window.result(), QDialog::Rejected);
    }
    // All three queued dialogs, the two account edits and the address, the domain and the keyword,
    // were opened and used.
    EXPECT_TRUE(m_runs.empty());
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(LogEntriesOf(kNewSender), 1);
    EXPECT_GT(m_dm->ControlCodes().FindCode(kNewSender), 0) << "the sender's code stays";
    EXPECT_EQ(m_dm->ControlCodes().FindCode(QStringLiteral("blocked@x.test")), -1) << "blocking is immediate";
    QFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Byte-for-byte equal to the file before the window opened, so Cancel wrote nothing, not even
    // the same content again.
    EXPECT_EQ(file.readAll(), configFile) << "Cancel saves nothing";
}

TEST_F(SettingsWindow, OkCopiesBackSavesAndClearsTheTracesOfNewlyApprovedSenders)
{
    {
        TSettingsWindow window(*m_dm);
        // The dialog refuses an address with leading blanks, so this run ends without acceptance.
        NextAddress(QStringLiteral("  New@Friend.test"), QStringLiteral("Friend")); // fails: leading blank
        Child<QPushButton>(window, "btnAddEnabledAddress")->click();
        EXPECT_EQ(window.AddressesCopy().Count(), 3) << "a refused address dialog adds nothing";
        // Accepted despite the capitals. The saved text below shows the address stored in lower
        // case after the name is added.
        NextAddress(QStringLiteral("New@Friend.test"), QStringLiteral("Friend"));
        Child<QPushButton>(window, "btnAddEnabledAddress")->click();
        // A new address is appended at the end and selected, so row 3 follows the three starting
        // rows.
        EXPECT_EQ(SelectedRows(Child<QTreeView>(window, "lvEnabledAddresses")), QList<int>{3})
            << "the new row is selected";
        // Stored in lower case, as other.test, when read back below.
        NextDomain(QStringLiteral("Other.TEST"));
        Child<QPushButton>(window, "btnAddEnabledDomain")->click();
        // The blanks are trimmed, and the word is read back as "ham".
        NextKeyword(QStringLiteral(" ham "));
        Child<QPushButton>(window, "btnAddAcceptedWord")->click();
        // Index 4 of the check-time list is stored as 10 minutes, as the saved value below shows.
        Child<QComboBox>(window, "cbCheckTime")->setCurrentIndex(4);
        Child<QCheckBox>(window, "cbNotifyEnabled")->setChecked(true);
        Child<QPushButton>(window, "btnOK")->click();
        EXPECT_EQ(window.result(), QDialog::Accepted);
    }
    // OK removes the log entry and the code of a sender that this window session approved.
    EXPECT_EQ(LogEntriesOf(kNewSender), 0) << "the new sender's log entry goes on OK";
    EXPECT_EQ(m_dm->ControlCodes().FindCode(kNewSender), 0) << "and its code";
    EXPECT_EQ(LogEntriesOf(QStringLiteral("a@x.test")), 1) << "a sender approved before is left alone";
    EXPECT_EQ(m_dm->MailCheck().List().Count(), 1);

    // Read every file back.
    TConfigSettings config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.GeneralParameters().CheckTime(), 10);
    EXPECT_TRUE(config.GeneralParameters().NotifyEnabled());
    // Sorted without regard to case, which puts the lower-case "ham" before "Offer".
    EXPECT_EQ(config.AcceptedWords().Words(), QStringList({"ham", "Offer", "Spam"}));
    TSecretIniFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
    TApprovedAddresses addresses;
    addresses.LoadFromIni(file);
    ASSERT_EQ(addresses.Count(), 4);
    EXPECT_EQ(addresses.Items(3).DisplayText(), QStringLiteral("new@friend.test (Friend)"));
    TApprovedDomains domains;
    domains.LoadFromIni(file);
    ASSERT_EQ(domains.Count(), 2);
    EXPECT_EQ(domains.Items(1).Value(), QStringLiteral("other.test"));
    // The deleted log has a file of its own, and it is reloaded to confirm the new sender's entry
    // is gone from disk too.
    TDeletedMailLog log;
    TSecretIniFile logFile(DataFilePath(QString::fromLatin1(kDeletedFileName)));
    log.LoadFromIni(logFile);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Items(0).FromAddress(), QStringLiteral("a@x.test"));
}

// ---- Values of the drop-down lists ----

TEST_F(SettingsWindow, ListsShowAndStoreThroughTheirTables)
{
    {
        // A stored value missing from the table shows the list's first entry, "1", and OK then
        // stores 1 in its place.
        TSettingsWindow window(*m_dm); // CHECKTIME 7 is not in the table
        EXPECT_EQ(Child<QComboBox>(window, "cbCheckTime")->currentText(), QStringLiteral("1"));
        EXPECT_EQ(Child<QComboBox>(window, "cbPopupCount")->currentText(),
                  QStringLiteral("after 20 deleted messages"));
        EXPECT_EQ(Child<QComboBox>(window, "cbPopupDays")->currentText(), QStringLiteral("every 15 days"));
        EXPECT_EQ(Child<QComboBox>(window, "cbProgramMode")->currentText(),
                  QStringLiteral("Delete spam and send code manually"));
        EXPECT_EQ(Child<QComboBox>(window, "cbImportMode")->currentText(),
                  QStringLiteral("Import address book at startup"));
        EXPECT_TRUE(Child<QCheckBox>(window, "cbPopupEnabled")->isChecked());
        // The window always opens on the General page.
        EXPECT_EQ(Child<QTabWidget>(window, "pcDefault")->currentWidget(),
                  Child<QWidget>(window, "tsGeneral"));
        Child<QPushButton>(window, "btnOK")->click();
    }
    EXPECT_EQ(m_dm->General().CheckTime(), 1);
    EXPECT_EQ(m_dm->General().PopupCount(), 20);
    EXPECT_EQ(m_dm->General().PopupDays(), 15);
    EXPECT_EQ(m_dm->General().ProgramMode(), 2);
    EXPECT_EQ(m_dm->General().ImportMode(), 1);

    // Each case pairs list positions with the values they store. For example, check-time position
    // 5 stores 15 minutes, popup-count position 4 stores 10 messages, and popup-days position 4
    // stores 7 days.
    const struct
    {
        int checkTime, popupCount, popupDays; // positions
        int minutes, count, days;             // stored
    } cases[] = {{0, 0, 0, 1, 1, 1}, {5, 4, 4, 15, 10, 7}, {12, 8, 8, 240, 100, 30}};
    for (const auto& c : cases) {
        TSettingsWindow window(*m_dm);
        Child<QComboBox>(window, "cbCheckTime")->setCurrentIndex(c.checkTime);
        Child<QComboBox>(window, "cbPopupCount")->setCurrentIndex(c.popupCount);
        Child<QComboBox>(window, "cbPopupDays")->setCurrentIndex(c.popupDays);
        // Turning the popup off disables both popup lists, but OK still stores what they show.
        Child<QCheckBox>(window, "cbPopupEnabled")->setChecked(false);
        EXPECT_FALSE(Child<QComboBox>(window, "cbPopupCount")->isEnabled());
        EXPECT_FALSE(Child<QComboBox>(window, "cbPopupDays")->isEnabled());
        Child<QPushButton>(window, "btnOK")->click();
        EXPECT_EQ(m_dm->General().CheckTime(), c.minutes);
        EXPECT_EQ(m_dm->General().PopupCount(), c.count) << "a disabled list still stores its value";
        EXPECT_EQ(m_dm->General().PopupDays(), c.days);
        EXPECT_FALSE(m_dm->General().PopupEnabled());
    }
    // The last case, check-time position 12, left 240 minutes, which must also be in the saved
    // file.
    TConfigSettings saved;
    ASSERT_TRUE(saved.Load());
    EXPECT_EQ(saved.GeneralParameters().CheckTime(), 240);
}

// ---- Keywords ----

TEST_F(SettingsWindow, KeywordRenameAndDuplicateRules)
{
    TSettingsWindow window(*m_dm);
    // Selects the keyword by its position in the window's copy of the settings, then queues the
    // new text and presses Edit.
    const auto edit = [&](const QString& word, const QString& text) {
        Select(Child<QTreeView>(window, "lvAcceptedWords"),
               {window.ConfigCopy().AcceptedWords().Words().indexOf(word)});
        NextKeyword(text);
        Child<QPushButton>(window, "btnEditAcceptedWord")->click();
    };
    // A rename that only changes case is taken as no change: no message appears and "Spam" stays
    // as it was.
    edit(QStringLiteral("Spam"), QStringLiteral("SPAM"));
    EXPECT_TRUE(m_shown.isEmpty()) << "another case of the same word is no error";
    EXPECT_EQ(window.ConfigCopy().AcceptedWords().Words(), QStringList({"Offer", "Spam"}));

    // Renaming to another word already on the list, whatever its case, shows an error and keeps
    // the list unchanged.
    edit(QStringLiteral("Spam"), QStringLiteral("offer"));
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("The 'offer' keyword is on the list already."));
    EXPECT_EQ(m_shown[0].type, TMsgDlgType::Error);
    EXPECT_EQ(window.ConfigCopy().AcceptedWords().Words(), QStringList({"Offer", "Spam"}));

    // The trimmed "Ham" replaces "Spam", and the sorted list puts it first, both in the settings
    // copy and in the view.
    edit(QStringLiteral("Spam"), QStringLiteral("  Ham "));
    EXPECT_EQ(window.ConfigCopy().AcceptedWords().Words(), QStringList({"Ham", "Offer"}));
    EXPECT_EQ(Rows(Child<QTreeView>(window, "lvAcceptedWords")), QStringList({"Ham", "Offer"}));

    NextKeyword(QStringLiteral("OFFER"));
    Child<QPushButton>(window, "btnAddAcceptedWord")->click();
    ASSERT_EQ(m_shown.size(), 2);
    // Adding a duplicate gives a message worded differently from the rename error above.
    EXPECT_EQ(m_shown[1].text, QStringLiteral("The 'OFFER' keyword is already on the list."));
    EXPECT_EQ(window.ConfigCopy().AcceptedWords().Count(), 2);
}

// ---- Enable rules, confirmations, blocking ----

TEST_F(SettingsWindow, EnableRulesFollowTheSelection)
{
    TSettingsWindow window(*m_dm);
    // Every list with rows starts with its first row selected, so Edit is enabled at once.
    EXPECT_EQ(SelectedRows(Child<QTreeView>(window, "lvAccounts")), QList<int>{0})
        << "a list with rows gets its first row selected";
    EXPECT_TRUE(Child<QPushButton>(window, "btnEditAccount")->isEnabled());

    // With two rows selected, only Delete and Block stay enabled. Add, Edit and Approve Domain
    // need one row or none.
    Select(Child<QTreeView>(window, "lvEnabledAddresses"), {0, 2});
    EXPECT_FALSE(Child<QPushButton>(window, "btnAddEnabledAddress")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(window, "btnDeleteEnabledAddress")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(window, "btnEditEnabledAddress")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(window, "btnEnableDomain")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(window, "btnAddToBlackList")->isEnabled());

    // Removing rows 0 and 2 of three refills at position 0: nothing, so the first row is selected again.
    Child<QPushButton>(window, "btnDeleteEnabledAddress")->click();
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Do you really want to remove the selected addresses?"));
    EXPECT_EQ(m_shown[0].type, TMsgDlgType::Confirmation);
    EXPECT_EQ(m_shown[0].buttons, TMsgDlgButtons(mbYes | mbCancel));
    EXPECT_EQ(Rows(Child<QTreeView>(window, "lvEnabledAddresses")), QStringList{"blocked@x.test"});
    EXPECT_EQ(SelectedRows(Child<QTreeView>(window, "lvEnabledAddresses")), QList<int>{0});
    EXPECT_TRUE(Child<QPushButton>(window, "btnAddEnabledAddress")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(window, "btnEnableDomain")->isEnabled());

    // Cancel on the block warning changes nothing; Yes blocks at once.
    m_answer = mrCancel;
    Child<QPushButton>(window, "btnAddToBlackList")->click();
    ASSERT_EQ(m_shown.size(), 2);
    EXPECT_EQ(m_shown[1].text,
              QStringLiteral(
                  "If you remove the selected addresses from the list of approved addresses, they will be "
                  "placed on the list of rejected addresses, and all future e-mail received from these "
                  "addresses will be immediately deleted!\n\nDo you really want to delete the selected "
                  "addresses from the list?"));
    EXPECT_EQ(m_shown[1].type, TMsgDlgType::Warning);
    EXPECT_EQ(window.AddressesCopy().Count(), 1);
    EXPECT_EQ(m_dm->ControlCodes().FindCode(QStringLiteral("blocked@x.test")), 0);
    m_answer = mrYes;
    // Answered Yes, the address leaves the list and its code reads -1 at once, before any OK.
    Child<QPushButton>(window, "btnAddToBlackList")->click();
    EXPECT_EQ(window.AddressesCopy().Count(), 0);
    EXPECT_EQ(m_dm->ControlCodes().FindCode(QStringLiteral("blocked@x.test")), -1);
    // With the list empty, only Add stays enabled among the address buttons.
    EXPECT_FALSE(Child<QPushButton>(window, "btnDeleteEnabledAddress")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(window, "btnEditEnabledAddress")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(window, "btnAddToBlackList")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(window, "btnAddEnabledAddress")->isEnabled());
}

TEST_F(SettingsWindow, ApproveDomainOffersTheSelectedAddressesDomain)
{
    TSettingsWindow window(*m_dm);
    // The domain dialog opens prefilled with the part after the @ of the selected address.
    Select(Child<QTreeView>(window, "lvEnabledAddresses"), {2}); // c@x.test
    Next<TApprovedDomainDialog>([](TApprovedDomainDialog& d) {
        EXPECT_EQ(Child<QLineEdit>(d, "edtValue")->text(), QStringLiteral("x.test"));
        Child<QPushButton>(d, "btnOK")->click();
    });
    Child<QPushButton>(window, "btnEnableDomain")->click();
    // The approved domain is appended after good.test and selected.
    EXPECT_EQ(Rows(Child<QTreeView>(window, "lvEnabledDomains")), QStringList({"good.test", "x.test"}));
    EXPECT_EQ(SelectedRows(Child<QTreeView>(window, "lvEnabledDomains")), QList<int>{1});

    // Duplicates are found whatever their case, so Good.test collides with good.test and shows an
    // error.
    NextDomain(QStringLiteral("Good.test")); // present already
    Child<QPushButton>(window, "btnAddEnabledDomain")->click();
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].type, TMsgDlgType::Error);
    EXPECT_EQ(window.DomainsCopy().Count(), 2);
}

// ---- Keys and mouse ----

TEST_F(SettingsWindow, HotKeysWorkOnTheFocusedListOnly)
{
    TSettingsWindow window(*m_dm);
    // A second domain, so Ctrl+A has two rows to select.
    NextDomain(QStringLiteral("third.test"));
    Child<QPushButton>(window, "btnAddEnabledDomain")->click();
    window.show();
    window.activateWindow();
    // Key clicks are only handled by an active window, hence the wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Child<QTabWidget>(window, "pcDefault")->setCurrentWidget(Child<QWidget>(window, "tsDomains"));

    // With focus outside every list, Delete and the delete action do nothing.
    Child<QPushButton>(window, "btnOK")->setFocus(); // no list has the focus
    QTest::keyClick(&window, Qt::Key_Delete);
    EXPECT_TRUE(m_shown.isEmpty());
    EXPECT_FALSE(Child<QAction>(window, "aiDeleteItem")->isEnabled());

    Child<QTreeView>(window, "lvEnabledDomains")->setFocus();
    // The enable state of the actions follows the focus change, which arrives through events, so
    // the test waits for it rather than checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Child<QAction>(window, "aiSelectAll")->isEnabled(); }));
    QTest::keyClick(Child<QTreeView>(window, "lvEnabledDomains"), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(Child<QTreeView>(window, "lvEnabledDomains")), QList<int>({0, 1}));
    // Delete works on the focused list. With m_answer still Yes, it removes both domains after the
    // confirmation.
    QTest::keyClick(Child<QTreeView>(window, "lvEnabledDomains"), Qt::Key_Delete);
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Do you really want to remove the selected domains?"));
    EXPECT_EQ(window.DomainsCopy().Count(), 0);
}

TEST_F(SettingsWindow, DoubleClickOnARowOpensItsProperties)
{
    TSettingsWindow window(*m_dm);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Child<QTabWidget>(window, "pcDefault")->setCurrentWidget(Child<QWidget>(window, "tsAddresses"));
    Next<TApprovedAddressDialog>([](TApprovedAddressDialog& d) {
        EXPECT_EQ(Child<QLineEdit>(d, "edtValue")->text(), QStringLiteral("blocked@x.test"));
        Child<QPushButton>(d, "btnCancel")->click();
    });
    const QRect row = Child<QTreeView>(window, "lvEnabledAddresses")
                          ->visualRect(Child<QTreeView>(window, "lvEnabledAddresses")->model()->index(1, 0));
    QTest::mouseClick(Child<QTreeView>(window, "lvEnabledAddresses")->viewport(), Qt::LeftButton, {},
                      row.center());
    QTest::mouseDClick(Child<QTreeView>(window, "lvEnabledAddresses")->viewport(), Qt::LeftButton, {},
                       row.center());
    // The queued run was used, so the double click opened exactly one dialog.
    EXPECT_TRUE(m_runs.empty()) << "the address dialog was opened";
    // Below the last row nothing opens (the runner would report an unexpected dialog).
    QTest::mouseDClick(
        Child<QTreeView>(window, "lvEnabledAddresses")->viewport(), Qt::LeftButton, {},
        QPoint(row.center().x(), Child<QTreeView>(window, "lvEnabledAddresses")->viewport()->height() - 3));
}

TEST_F(SettingsWindow, F1OpensThePageTopic)
{
    // Empty topic files for the five pages; opening a file for writing is enough to create it.
    QTemporaryDir help;
    for (int page = 1; page <= 5; ++page) {
        QFile topic(help.filePath(QStringLiteral("topic_2_%1.html").arg(page)));
        ASSERT_TRUE(topic.open(QIODevice::WriteOnly));
    }
    SetHelpFolder(help.path());
    TSettingsWindow window(*m_dm);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Page index n opens topic_2_(n+1).html through the platform, one URL for each F1.
    for (int page = 0; page < 5; ++page) {
        Child<QTabWidget>(window, "pcDefault")->setCurrentIndex(page);
        QTest::keyClick(&window, Qt::Key_F1);
        ASSERT_EQ(m_platform.opened.size(), page + 1);
        EXPECT_TRUE(
            m_platform.opened.last().path().endsWith(QStringLiteral("/topic_2_%1.html").arg(page + 1)));
    }
    EXPECT_TRUE(m_shown.isEmpty());
}

// ---- Autostart and import ----

TEST_F(SettingsWindow, AutostartFollowsTheBoxAndLeavesAnotherCopysEntryAlone)
{
    {
        TSettingsWindow window(*m_dm);
        // No autostart entry exists yet, so the box starts cleared.
        EXPECT_FALSE(Child<QCheckBox>(window, "cbAutoStart")->isChecked());
        Child<QCheckBox>(window, "cbAutoStart")->setChecked(true);
        Child<QPushButton>(window, "btnOK")->click();
    }
    // Ticking the box and pressing OK writes the autostart entry.
    EXPECT_TRUE(IsAutoStartSet());
    {
        TSettingsWindow window(*m_dm);
        EXPECT_TRUE(Child<QCheckBox>(window, "cbAutoStart")->isChecked());
        Child<QCheckBox>(window, "cbAutoStart")->setChecked(false);
        Child<QPushButton>(window, "btnOK")->click();
    }
    // Clearing the box removes the entry again.
    EXPECT_FALSE(AutoRunExists(QString::fromLatin1(kAutoRunName)));

    // An entry under the same name that points at another executable path.
    ASSERT_TRUE(SetAutoRun(QString::fromLatin1(kAutoRunName), QStringLiteral("/opt/other-copy/siftgate")));
    {
        TSettingsWindow window(*m_dm);
        // The box is only ticked for an entry that points at this program, so it stays cleared
        // here.
        EXPECT_FALSE(Child<QCheckBox>(window, "cbAutoStart")->isChecked())
            << "another copy's entry is not ours";
        Child<QPushButton>(window, "btnOK")->click();
    }
    // Pressing OK with the box cleared leaves the other program's entry as it was.
    EXPECT_EQ(ReadAutoRun(QString::fromLatin1(kAutoRunName)), QStringLiteral("/opt/other-copy/siftgate"));
}

TEST_F(SettingsWindow, ImportThatFindsNothingSaysSo)
{
    ScriptedImportDialogs dialogs;
    TSettingsWindow window(*m_dm);
    // Scripted dialogs replace the real import dialogs for this window.
    window.SetImportDialogs(&dialogs);
    // Nothing in the test environment gives the import any addresses, so it ends with the
    // information message and never reaches the selection dialog.
    Child<QPushButton>(window, "btnImportEnabledAddress")->click();
    ASSERT_EQ(m_shown.size(), 1);
    EXPECT_EQ(m_shown[0].text, QString::fromLatin1(kNoAddressesToImport));
    EXPECT_EQ(m_shown[0].type, TMsgDlgType::Information);
    EXPECT_EQ(dialogs.selections, 0);
    // The import button is enabled again afterwards, and the address list keeps its three rows.
    EXPECT_TRUE(Child<QPushButton>(window, "btnImportEnabledAddress")->isEnabled());
    EXPECT_EQ(window.AddressesCopy().Count(), 3);
}

// ---- Keyboard and looks ----

TEST_F(SettingsWindow, EveryPageIsReachedByTabWithDistinctMnemonics)
{
    TSettingsWindow window(*m_dm);
    window.show();
    // Checks each page in turn. An empty string from CheckKeyboard means the page passed, and any
    // other text is shown as the failure message with the tab name.
    for (int page = 0; page < Child<QTabWidget>(window, "pcDefault")->count(); ++page) {
        Child<QTabWidget>(window, "pcDefault")->setCurrentIndex(page);
        EXPECT_EQ(CheckKeyboard(
                      &window, Child<QTabWidget>(window, "pcDefault")->widget(page),
                      {Child<QComboBox>(window, "cbPopupCount"), Child<QComboBox>(window, "cbPopupDays")}),
                  "")
            << Child<QTabWidget>(window, "pcDefault")->tabText(page).toStdString();
    }
}

// Pictures of the pages for a look by eye: SIFTGATE_SCREENSHOT_DIR names the folder.
TEST_F(SettingsWindow, Screenshots)
{
    // Runs only on request, because it writes files outside the temporary directory.
    const QString folder = qEnvironmentVariable("SIFTGATE_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "SIFTGATE_SCREENSHOT_DIR is not set";
    TSettingsWindow window(*m_dm);
    window.show();
    for (int page = 0; page < Child<QTabWidget>(window, "pcDefault")->count(); ++page) {
        Child<QTabWidget>(window, "pcDefault")->setCurrentIndex(page);
        // grab() renders the window with the current page showing, one image file per page index.
        EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/settings_%1.png").arg(page)));
    }
}

} // namespace
