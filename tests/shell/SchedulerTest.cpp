// The tray program's scheduler: the state machine with its tray pictures, tooltips and menu rules as one
// table, and the ticks (busy guard, pause expiry, offline and back, failed checks, the reminder and the
// new-message notice) with the checks talking to the real test servers.
#include "shell/TrayController.h"

#include "common/DataFolder.h"
#include "platform/LinuxPlatform.h"
#include "shell/MessageDialogs.h"
#include "shell/NoticeWindows.h"
#include "shell/RunGuarded.h"
#include "storage/SecretIniFile.h"

#include "FindChild.h"
#include "TestServers.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using siftgate::test::Child;
using siftgate::test::DovecotServer;
using siftgate::test::SmtpServer;

namespace {

const QString kOwner = QStringLiteral("schedowner");
// The address every delivered mail is sent To, and the mail address of every account WriteAccounts
// creates.
const QString kOwnerAddress = QStringLiteral("schedowner@home.test");
// A sender that only the new-message notice test approves; elsewhere it is just one more sender.
const QString kFriend = QStringLiteral("friend@good.test");

// The desktop as the tests want it: connected or not.
class FakePlatform final : public TPlatform
{
public:
    // Home folder and foreign mail stores come from the real Linux platform; only the connection
    // state is faked.
    QString HomeFolder() const override { return m_linux.HomeFolder(); }
    const TForeignMailStores& ForeignMailStores() const override { return m_linux.ForeignMailStores(); }
    bool IsInternetConnected() const override { return connected; }
    // Reach(Offline) clears this for one tick and then sets it again, so later ticks can check.
    bool connected = true;

private:
    TLinuxPlatform m_linux;
};

// The layer above: a plain window that counts how often its list was refilled.
class StandInMainWindow final : public IMainWindow
{
public:
    QWidget* Window() override { return &window; }
    // The check-window test expects exactly one more refill after a check ends.
    void RefreshList(int) override { ++refreshes; }
    QWidget window;
    int refreshes = 0;
};

QByteArray Mail(const QString& from, const QString& subject)
{
    // The headers end at the first blank line, so everything after it is the body. The Date is the
    // current time in RFC 2822 form.
    return QStringLiteral("From: %1\nTo: %2\nSubject: %3\nDate: %4\n\nbody\n")
        .arg(from, kOwnerAddress, subject, QDateTime::currentDateTime().toString(Qt::RFC2822Date))
        .toUtf8();
}

class Scheduler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before any global is installed.
        ASSERT_TRUE(m_dir.isValid());
        // Every data file the tests write or remove lands in the temporary folder and disappears
        // with it.
        SetDataFolder(m_dir.path());
        SetPlatform(&m_platform);
        // Each dialog answers Ok without blocking, and its text is kept so tests can require that
        // no dialog appeared.
        SetMessageDialogResponder([this](const QString& text, TMsgDlgType, TMsgDlgButtons) {
            m_dialogs.append(text);
            return mrOk;
        });
        // Adding the user again also empties its mailbox, as the notice test relies on when it
        // calls this mid-test, so each test starts with no mail.
        DovecotServer::instance().addUser(kOwner, QStringLiteral("secret"));
        SmtpServer::instance().clear();
    }
    void TearDown() override
    {
        // The controller goes first, while the platform, dialog responder and data folder it may
        // still use are installed.
        m_dm.reset();
        SetMessageDialogResponder({});
        SetPlatform(nullptr);
        SetDataFolder(QString());
        // Undoes the fixed clock that the pause test sets, so Now() is real time for the next
        // test.
        SetNowForTesting(std::nullopt);
    }

    // The tray controller over the files written so far; the main window stays hidden when an account exists.
    TTrayController& Create()
    {
        // The controller gets the fixture's windows by pointer. They are members declared before
        // m_dm, so they outlive it.
        m_dm = std::make_unique<TTrayController>(TShellWindows{&m_main, &m_check, &m_popup, &m_notify});
        // Without this, the running timer could tick in the middle of an assertion.
        Child<QTimer>(*m_dm, "tmrDefault")->stop(); // the tests tick by hand
        return *m_dm;
    }
    // An account on the real Dovecot (or on a closed port) written into the configuration before Create.
    static void WriteAccounts(const QList<quint16>& ports)
    {
        // An empty port list saves zero accounts. Per the start test, the main window then opens
        // at once, and no tick contacts a server.
        TMailAccounts accounts;
        // Every account has the same login and mailbox and differs only in its POP port, so
        // Items(n) follows the order of the ports.
        for (quint16 port : ports) {
            auto account = std::make_unique<TMailAccount>();
            account->SetMailAddress(kOwnerAddress);
            account->SetPopServer(DovecotServer::instance().host());
            account->SetPopPort(port);
            account->SetPopAccount(kOwner);
            account->SetPopPassword(QStringLiteral("secret"));
            account->SetSmtpServer(SmtpServer::instance().host());
            account->SetSmtpPort(SmtpServer::instance().port());
            accounts.Add(std::move(account));
        }
        TSecretIniFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
        accounts.SaveToIni(file);
        // The accounts reach the file on disk here, before Create reads it.
        file.UpdateFile();
    }
    static void Deliver(const QString& from, const QString& subject)
    {
        DovecotServer::instance().deliver(kOwner, Mail(from, subject));
    }
    void AddLogEntries(int count)
    {
        // Each entry gets its own sender, spam0, spam1 and so on, so `count` entries are added. An
        // AddItem failure ends only this helper, not the calling test.
        for (int i = 0; i < count; ++i) {
            auto item = std::make_unique<TMailItem>();
            item->SetFromAddress(QStringLiteral("spam%1@bad.test").arg(i));
            item->SetToAddress(kOwnerAddress);
            // Now() follows SetNowForTesting, so the entries are as recent as the test's clock.
            item->DateTime = Now();
            ASSERT_TRUE(m_dm->MailCheck().List().AddItem(item, &m_dm->DeletedMailLog()));
        }
    }
    static int SavedLogRecords()
    {
        // Reads the deleted-mail log back from disk with a fresh object, so it counts what was
        // saved, not what the controller holds in memory.
        TDeletedMailLog log;
        TSecretIniFile file(DataFilePath(QString::fromLatin1(kDeletedFileName)));
        log.LoadFromIni(file);
        return log.Count();
    }

    // Declared first, so the data folder outlives every other member.
    QTemporaryDir m_dir;
    FakePlatform m_platform;
    QStringList m_dialogs;
    StandInMainWindow m_main;
    TCheckProgressWindow m_check;
    TRemovedMailReminder m_popup;
    TNewMailNotice m_notify;
    // Declared last, so it is destroyed before the windows it points to, even if TearDown has not
    // reset it.
    std::unique_ptr<TTrayController> m_dm;
};

// One row per state of the picture, tooltip and menu expectations. The fields are filled
// positionally by the table.
struct MenuRules
{
    TSchedulerState state;
    TTrayImage picture;
    QString tooltip; // a prefix for the paused state, whose time follows
    // enable/disable are split into enabled ("On") and visible ("Shown") because the table expects
    // different values for each.
    bool open, checkNow, pause, pause120Checked, enableOn, enableShown, disableOn, disableShown, close;
};

// A tick that starts a check returns at once; the check ends later, on this thread, with the state Active
// again.
void AwaitCheck(TTrayController& dm)
{
    // qWaitFor keeps the event loop running, so the check can finish on this thread. A timeout
    // ends only this helper; its caller goes on and fails at its own expectations.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dm.CheckBusy(); }, 30000)) << "the check did not end";
}

// Puts a fresh tray controller into the state by the way a user (or the program) gets there.
void Reach(TTrayController& dm, FakePlatform& platform, TSchedulerState state)
{
    // Active and Checking are set directly; Checking then runs without a real check. Inactive and
    // Paused go through their menu actions, and Paused always uses the 120-minute pause.
    switch (state) {
    case TSchedulerState::Active:
        dm.SetState(TSchedulerState::Active);
        break; // at start the tooltip is the title
    case TSchedulerState::Inactive:
        Child<QAction>(dm, "aiDisable")->trigger();
        break;
    case TSchedulerState::Paused:
        Child<QAction>(dm, "aiPause120")->trigger();
        break;
    case TSchedulerState::Offline:
        // A tick without a connection goes Offline instead of checking. The flag is then restored,
        // but the state stays Offline until the next tick.
        platform.connected = false;
        dm.Tick(false);
        AwaitCheck(dm);
        platform.connected = true;
        break;
    case TSchedulerState::Checking:
        dm.SetState(TSchedulerState::Checking);
        break;
    case TSchedulerState::ConfigSuspended:
        dm.SuspendForConfiguration();
        break;
    }
}

TEST_F(Scheduler, EveryStateShowsItsPictureTooltipAndMenuRules)
{
    using S = TSchedulerState;
    // Every tooltip starts with the program title and this separator.
    const QString t = QStringLiteral("Sift-Gate - ");
    const MenuRules rules[] = {
        {S::Active, TTrayImage::Normal, t + "0 new messages 0 messages rejected and deleted", true, true,
         true, false, false, false, true, true, true},
        {S::Inactive, TTrayImage::Inactive, t + "Inactivated", true, false, false, false, true, true, false,
         false, true},
        {S::Paused, TTrayImage::Inactive, t + "Currently suspended, reactivated at: ", true, false, true,
         true, true, true, false, false, true},
        {S::Offline, TTrayImage::Inactive, t + "No Internet connection", true, true, false, false, false,
         false, false, false, true},
        {S::Checking, TTrayImage::Checking, t + "Mail check in progress...", false, false, false, false,
         false, false, false, true, false},
        {S::ConfigSuspended, TTrayImage::Inactive, t + "Suspended for configuration ", false, false, false,
         false, false, false, false, false, false},
    };
    // A reachable account, so Reach(Offline) only fails for lack of a connection.
    WriteAccounts({DovecotServer::instance().port()});
    for (const MenuRules& row : rules) {
        SCOPED_TRACE(SchedulerStateName(row.state).toStdString());
        TTrayController& dm = Create();
        Reach(dm, m_platform, row.state);
        ASSERT_EQ(dm.State(), row.state);
        EXPECT_EQ(dm.TrayPictureShown(), row.picture);
        const QString tooltip = Child<QSystemTrayIcon>(dm, "tiTrayIcon")->toolTip();
        // The paused tooltip ends with the reactivation time, which depends on the clock, so only
        // its prefix is compared.
        EXPECT_TRUE(row.state == S::Paused ? tooltip.startsWith(row.tooltip) : tooltip == row.tooltip)
            << tooltip.toStdString();
        EXPECT_EQ(Child<QAction>(dm, "aiOpen")->isEnabled(), row.open);
        EXPECT_EQ(Child<QAction>(dm, "aiCheckNow")->isEnabled(), row.checkNow);
        // Every pause length follows the same enabled rule as the row's `pause` flag.
        for (int minutes : TTrayController::kPauseMinutes) {
            const QAction* pause = Child<QAction>(dm, QStringLiteral("aiPause%1").arg(minutes));
            EXPECT_EQ(pause->isEnabled(), row.pause) << pause->text().toStdString();
        }
        EXPECT_EQ(Child<QAction>(dm, "aiPause120")->isChecked(), row.pause120Checked);
        // Reach(Paused) uses the 120-minute pause, so aiPause60 is unchecked in every row.
        EXPECT_FALSE(Child<QAction>(dm, "aiPause60")->isChecked())
            << "only the pause that runs carries the mark";
        EXPECT_EQ(Child<QAction>(dm, "aiEnable")->isEnabled(), row.enableOn);
        EXPECT_EQ(Child<QAction>(dm, "aiEnable")->isVisible(), row.enableShown);
        EXPECT_EQ(Child<QAction>(dm, "aiDisable")->isEnabled(), row.disableOn);
        EXPECT_EQ(Child<QAction>(dm, "aiDisable")->isVisible(), row.disableShown);
        EXPECT_EQ(Child<QAction>(dm, "aiClose")->isEnabled(), row.close);
        EXPECT_TRUE(Child<QAction>(dm, "aiHelp")->isEnabled() &&
                    Child<QAction>(dm, "aiSendInfoMail")->isEnabled());
        // Destroyed before the next row so that only one controller and one tray icon exist at a
        // time.
        m_dm.reset();
    }
    // No state may bring up a dialog, not even the Offline reach, whose tick does not check.
    EXPECT_TRUE(m_dialogs.isEmpty()) << m_dialogs.join(QLatin1Char('|')).toStdString();
}

TEST_F(Scheduler, ActionsMoveBetweenStatesAsTheMenuSays)
{
    using S = TSchedulerState;
    struct Row
    {
        S from;
        std::function<void(TTrayController&)> action;
        const char* name;
        S to;
    };
    const Row rows[] = {
        {S::Active, [](TTrayController& dm) { Child<QAction>(dm, "aiDisable")->trigger(); }, "Inactivate",
         S::Inactive},
        {S::Inactive, [](TTrayController& dm) { Child<QAction>(dm, "aiEnable")->trigger(); }, "Activate",
         S::Active},
        {S::Active, [](TTrayController& dm) { Child<QAction>(dm, "aiPause5")->trigger(); }, "5 minutes",
         S::Paused},
        {S::Paused, [](TTrayController& dm) { Child<QAction>(dm, "aiEnable")->trigger(); },
         "Activate ends a pause", S::Active},
        {S::Inactive, [](TTrayController& dm) { dm.SuspendForConfiguration(); }, "suspend",
         S::ConfigSuspended},
        {S::Paused,
         [](TTrayController& dm) {
             dm.SuspendForConfiguration();
             // Resuming returns to the state held before the suspension, so the pause survives.
             dm.ResumeAfterConfiguration();
         },
         "resume", S::Paused},
        {S::Offline,
         [](TTrayController& dm) {
             dm.Tick(false);
             AwaitCheck(dm);
         },
         "tick with a connection", S::Active},
        {S::Inactive,
         [](TTrayController& dm) {
             // An inactive scheduler ignores ticks and does not check.
             dm.Tick(false);
             AwaitCheck(dm);
         },
         "tick while inactive", S::Inactive},
    };
    // A closed port makes every check fail quickly. A failed check still returns to Active, which
    // the Offline row relies on.
    WriteAccounts({siftgate::test::closedPort()});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTrayController& dm = Create();
        Reach(dm, m_platform, row.from);
        row.action(dm);
        // Compared as names, so a failure prints readable states instead of numbers.
        EXPECT_EQ(SchedulerStateName(dm.State()), SchedulerStateName(row.to));
        m_dm.reset();
    }
}

TEST_F(Scheduler, PauseShowsItsEndAndExpiresAtTheFirstTickAfterIt)
{
    WriteAccounts({DovecotServer::instance().port()});
    // Dates are day counts, so 10.0 / 24 is 10:00. A 120-minute pause started then ends at 12:00,
    // the time the tooltip must show.
    const TDateTime tenOClock = EncodeDate(2026, 12, 14) + 10.0 / 24.0;
    SetNowForTesting(tenOClock);
    TTrayController& dm = Create();
    Child<QAction>(dm, "aiPause120")->trigger();
    EXPECT_TRUE(Child<QSystemTrayIcon>(dm, "tiTrayIcon")->toolTip().contains(QStringLiteral("12:00:00")))
        << Child<QSystemTrayIcon>(dm, "tiTrayIcon")->toolTip().toStdString();
    EXPECT_TRUE(Child<QAction>(dm, "aiPause120")->isChecked());
    // Restarting replaces the end. One minute is 1.0 / 1440 of a day, so the end becomes 10:01.
    Child<QAction>(dm, "aiPause1")->trigger(); // a pause chosen while paused starts again from now
    EXPECT_DOUBLE_EQ(dm.PauseUntil(), tenOClock + 1.0 / 1440);

    // Half a minute in: the tick finds the pause still running.
    SetNowForTesting(tenOClock + 0.5 / 1440);
    dm.Tick(false);
    AwaitCheck(dm);
    EXPECT_EQ(dm.State(), TSchedulerState::Paused) << "not yet over";
    // Delivered before the expiring tick, so only that tick's check can find it.
    Deliver(kFriend, QStringLiteral("kept"));
    // Exactly at the end time: reaching the end counts as over.
    SetNowForTesting(tenOClock + 1.0 / 1440);
    dm.Tick(false);
    AwaitCheck(dm);
    EXPECT_EQ(dm.State(), TSchedulerState::Active);
    // Ending the pause and checking happen in one tick; the message is counted without another
    // tick.
    EXPECT_EQ(dm.MailCheck().TotalMessages(), 1) << "the due account is checked at the same tick";
}

TEST_F(Scheduler, NoConnectionMeansNoCheckAndTheFirstTickWithOneChecks)
{
    WriteAccounts({DovecotServer::instance().port()});
    Deliver(QStringLiteral("stranger@any.domain"), QStringLiteral("offer"));
    TTrayController& dm = Create();
    m_platform.connected = false;
    // Without a connection no check starts, whatever this tick's argument asks.
    dm.Tick(true);
    AwaitCheck(dm);
    EXPECT_EQ(dm.State(), TSchedulerState::Offline);
    // The stranger's message is still on the server, so nothing was fetched or deleted.
    EXPECT_EQ(DovecotServer::instance().messageCount(kOwner), 1) << "nothing checked";
    // Check now stays enabled while offline; it is the user's way to retry.
    EXPECT_TRUE(Child<QAction>(dm, "aiCheckNow")->isEnabled());

    dm.SuspendForConfiguration();
    // Even with the state suspended for configuration, this tick must not replace that state.
    dm.Tick(false);
    AwaitCheck(dm);
    EXPECT_EQ(dm.State(), TSchedulerState::ConfigSuspended)
        << "a window that edits data stays suspended, so no check can start under it";
    dm.ResumeAfterConfiguration();

    m_platform.connected = true;
    // With the connection back, one manual check fetches and challenges the stranger's message.
    Child<QAction>(dm, "aiCheckNow")->trigger();
    AwaitCheck(dm);
    EXPECT_EQ(dm.State(), TSchedulerState::Active);
    EXPECT_EQ(dm.MailCheck().TotalMessages(), 1);
    // The stranger's message was deleted and logged, so the log holds its single record.
    EXPECT_EQ(dm.DeletedMailLog().Count(), 1);
}

TEST_F(Scheduler, TheTooltipSaysWhenTheChallengeCapHeldMessagesBack)
{
    WriteAccounts({DovecotServer::instance().port()});
    Deliver(QStringLiteral("first@any.domain"), QStringLiteral("one"));
    Deliver(QStringLiteral("second@any.domain"), QStringLiteral("two"));
    TTrayController& dm = Create();
    // The cap is only set once mode 0 is confirmed, so the expected tooltip holds only under this
    // precondition.
    ASSERT_EQ(dm.General().ProgramMode(), 0);
    // Two strangers but a cap of 1: one is challenged and deleted, the other is left, which gives
    // the tooltip's counts of 1 and 1.
    dm.General().SetChallengeCap(1);
    Child<QAction>(dm, "aiCheckNow")->trigger();
    AwaitCheck(dm);
    EXPECT_EQ(
        Child<QSystemTrayIcon>(dm, "tiTrayIcon")->toolTip(),
        QStringLiteral("Sift-Gate - 0 new messages 1 messages rejected and deleted - 1 held back by the "
                       "challenge limit"));
}

TEST_F(Scheduler, ATickArrivingDuringACheckDoesNothing)
{
    WriteAccounts({DovecotServer::instance().port()});
    Deliver(kFriend, QStringLiteral("one"));
    TTrayController& dm = Create();
    int checksStarted = 0;
    // Counts entries into Checking, one per check actually started.
    QObject::connect(&dm, &TTrayController::StateChanged, [&] {
        if (dm.State() == TSchedulerState::Checking)
            ++checksStarted;
    });
    bool nestedTickRan = false;
    // The check runs on its own thread while this one goes on: this tick arrives in the middle of it.
    QTimer::singleShot(0, &dm, [&] {
        nestedTickRan = dm.CheckBusy();
        dm.Tick(true); // returns at once: a check runs
    });
    dm.Tick(true);
    AwaitCheck(dm);
    EXPECT_TRUE(nestedTickRan);
    // The nested tick saw the busy flag and returned without a second check.
    EXPECT_EQ(checksStarted, 1);
    EXPECT_FALSE(dm.CheckBusy());
}

TEST_F(Scheduler, AFailedCheckShowsTheErrorPictureUntilTheNextCheckAndStillSaves)
{
    // The first account works and logs a challenged message; the second cannot be reached.
    WriteAccounts({DovecotServer::instance().port(), siftgate::test::closedPort()});
    // Goes to the working account's mailbox, the only one reachable.
    Deliver(QStringLiteral("stranger@any.domain"), QStringLiteral("buy now"));
    TTrayController& dm = Create();
    dm.Tick(true);
    AwaitCheck(dm);
    EXPECT_EQ(dm.State(), TSchedulerState::Active);
    // The state returns to Active while the picture alone records the failure.
    EXPECT_EQ(dm.TrayPictureShown(), TTrayImage::Error);
    // The fixed text, and on a line of its own the account that failed and why.
    EXPECT_EQ(
        Child<QSystemTrayIcon>(dm, "tiTrayIcon")->toolTip(),
        QStringLiteral("Sift-Gate - Mail check was unsuccessful!\n%1: connection refused by 127.0.0.1:%2")
            .arg(dm.MailAccounts().Items(1).MailAddress())
            .arg(dm.MailAccounts().Items(1).PopPort()));
    // The failure of the second account does not stop the first account's deletion from being
    // saved.
    EXPECT_EQ(SavedLogRecords(), 1) << "the working account's record is on disk although another failed";

    // This tick finds no account due, so no check runs and the error picture is kept.
    dm.Tick(false); // nothing due: the picture stays
    AwaitCheck(dm);
    EXPECT_EQ(dm.TrayPictureShown(), TTrayImage::Error);
    // Only the reachable account is left, so the next check succeeds and clears the error picture.
    dm.MailAccounts().Delete(1);
    Child<QAction>(dm, "aiCheckNow")->trigger();
    AwaitCheck(dm);
    EXPECT_EQ(dm.TrayPictureShown(), TTrayImage::Normal);
    EXPECT_TRUE(m_dialogs.isEmpty()) << m_dialogs.join(QLatin1Char('|')).toStdString();
}

TEST_F(Scheduler, AFailedCheckThatChangedNothingWritesNoFileAndItsReasonReachesTheJournalOnce)
{
    // The handler is a captureless lambda turned into a function pointer, so it can only reach a
    // static list.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // Only the program's own warnings are kept, so Qt warnings cannot change the count.
            if (type == QtWarningMsg && text.startsWith(QLatin1String("Sift-Gate:"))) // not Qt's own
                warnings.append(text);
        });
    WriteAccounts({siftgate::test::closedPort()});
    TTrayController& dm = Create();
    const QString log = DataFilePath(QString::fromLatin1(kDeletedFileName));
    // Removed first, so its absence afterwards shows that the failed check wrote nothing.
    QFile::remove(log);
    Child<QAction>(dm, "aiCheckNow")->trigger();
    AwaitCheck(dm);
    EXPECT_EQ(dm.TrayPictureShown(), TTrayImage::Error);
    EXPECT_FALSE(QFile::exists(log)) << "an unreachable server costs no rewrite of the log";
    // The same reason a second time adds no warning, as the count of 1 below requires.
    Child<QAction>(dm, "aiCheckNow")->trigger(); // the same failure again: nothing new to tell
    AwaitCheck(dm);
    // Restored before the ASSERT, so a failed assertion cannot leave this handler installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(warnings.size(), 1) << warnings.join(u'|').toStdString();
    EXPECT_EQ(warnings[0],
              QStringLiteral("Sift-Gate: the check of %1 failed: connection refused by 127.0.0.1:%2")
                  .arg(dm.MailAccounts().Items(0).MailAddress())
                  .arg(dm.MailAccounts().Items(0).PopPort()));
}

TEST_F(Scheduler, TheReminderComesByCountOrByDaysAtMostHourlyAndNotOverTheMainWindow)
{
    struct Row
    {
        const char* name;
        int entries;
        double daysSinceLast;
        bool enabled, mainVisible, shown;
    };
    // With count 10 and days 7: three entries are shown only once seven days have passed; ten
    // entries need more than an hour since the last reminder; an empty log, an open main window or
    // a disabled reminder shows nothing.
    const Row rows[] = {
        {"3 entries, 2 days", 3, 2, true, false, false},
        {"3 entries, 7 days", 3, 7, true, false, true},
        {"10 entries, 2 hours", 10, 2.0 / 24, true, false, true},
        {"10 entries, 30 minutes", 10, 0.5 / 24, true, false, false},
        {"10 entries, main window open", 10, 8, true, true, false},
        {"empty log, 8 days", 0, 8, true, false, false},
        {"switched off", 10, 8, false, false, false},
    };
    // No account, so the ticks never contact a server.
    WriteAccounts({});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTrayController& dm = Create();
        m_main.window.setVisible(row.mainVisible);
        AddLogEntries(row.entries);
        TGeneralParameters& general = dm.General();
        general.SetPopupEnabled(row.enabled);
        general.SetPopupCount(10);
        general.SetPopupDays(7);
        // LastPopup is a day count, so subtracting 2.0 / 24 places the last reminder two hours
        // ago.
        general.SetLastPopup(Now() - row.daysSinceLast);
        dm.Tick(false);
        AwaitCheck(dm);
        EXPECT_EQ(m_popup.isVisible(), row.shown);
        if (row.shown) {
            // Showing the reminder stamps the present time, within one minute.
            EXPECT_NEAR(general.LastPopup(), Now(), 1.0 / 1440);
            Child<QPushButton>(m_popup, "btnCancel")->click();
            EXPECT_FALSE(m_popup.isVisible());
        }
        // Hidden for the next row, whose controller has no account and may show the window at
        // once.
        m_main.window.hide();
        m_dm.reset();
        // Without this, the next row's controller would load this row's entries from disk.
        QFile::remove(DataFilePath(QString::fromLatin1(kDeletedFileName)));
    }
}

TEST_F(Scheduler, YesInTheReminderOpensTheMainWindowTwoSecondsLaterUnlessACheckRuns)
{
    WriteAccounts({});
    TTrayController& dm = Create();
    m_popup.ShowPopup();
    Child<QPushButton>(m_popup, "btnOK")->click();
    EXPECT_FALSE(m_popup.isVisible());
    // Yes does not open the window at once: it starts a 2000 ms timer.
    EXPECT_TRUE(Child<QTimer>(dm, "tmrPopup")->isActive());
    EXPECT_EQ(Child<QTimer>(dm, "tmrPopup")->interval(), 2000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_main.window.isVisible(); }, 5000));

    m_main.window.hide();
    m_popup.ShowPopup();
    Child<QPushButton>(m_popup, "btnOK")->click();
    // Entering Checking within those two seconds stops the timer, so the main window never opens
    // over a running check.
    dm.SetState(TSchedulerState::Checking);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Child<QTimer>(dm, "tmrPopup")->isActive(); }, 5000));
    EXPECT_FALSE(m_main.window.isVisible());
}

TEST_F(Scheduler, TheNewMessageNoticeComesOnlyWhenMoreMessagesWait)
{
    WriteAccounts({DovecotServer::instance().port()});
    {
        // Written into the same configuration file as the accounts, before Create reads it.
        TSecretIniFile file(DataFilePath(QString::fromLatin1(kConfigFileName)));
        TApprovedAddresses approved;
        // The approved friend's mail is counted as new messages instead of being challenged.
        approved.AddCopy(TApprovedAddress(kFriend, QString()));
        approved.SaveToIni(file);
        file.UpdateFile();
    }
    TTrayController& dm = Create();
    dm.General().SetNotifyEnabled(true);
    auto checkAndRead = [&] {
        // Hidden before each check, so visibility afterwards tells only whether this check showed
        // the notice.
        m_notify.HideNotify();
        Child<QAction>(dm, "aiCheckNow")->trigger();
        AwaitCheck(dm);
        return m_notify.isVisible() ? Child<QLabel>(m_notify, "labText")->text() : QString();
    };
    Deliver(kFriend, QStringLiteral("a"));
    Deliver(kFriend, QStringLiteral("b"));
    EXPECT_EQ(checkAndRead(), QStringLiteral("You have received 2 new messages!"));
    EXPECT_EQ(dm.TrayPictureShown(), TTrayImage::Animated);
    // No more messages wait than at the last notice, so none is shown.
    EXPECT_EQ(checkAndRead(), QString()) << "the same two messages again";
    Deliver(kFriend, QStringLiteral("c"));
    EXPECT_EQ(checkAndRead(), QStringLiteral("You have received 3 new messages!"));
    DovecotServer::instance().addUser(kOwner, QStringLiteral("secret")); // the mail program fetched them
    EXPECT_EQ(checkAndRead(), QString()) << "a check that finds nothing";
    // A check that finds nothing clears the remembered count, so a single later message gets a
    // notice again.
    EXPECT_EQ(dm.LastNotifiedCount(), 0);
    Deliver(kFriend, QStringLiteral("d"));
    EXPECT_EQ(checkAndRead(), QStringLiteral("You have received 1 new message!"));
}

TEST_F(Scheduler, ACheckWindowShowsOnlyOverAVisibleMainWindowAndDisablesIt)
{
    WriteAccounts({DovecotServer::instance().port()});
    TTrayController& dm = Create();
    dm.SetState(TSchedulerState::Checking);
    // With the main window hidden, checking shows no check window.
    EXPECT_FALSE(m_check.isVisible());
    dm.SetState(TSchedulerState::Active);

    m_main.window.show();
    dm.SetState(TSchedulerState::Checking);
    EXPECT_TRUE(m_check.isVisible());
    // While the check window shows, the main window is disabled, so no edit can happen during the
    // check.
    EXPECT_FALSE(m_main.window.isEnabled());
    const int refreshes = m_main.refreshes;
    dm.SetState(TSchedulerState::Active);
    EXPECT_FALSE(m_check.isVisible());
    EXPECT_TRUE(m_main.window.isEnabled());
    EXPECT_EQ(m_main.refreshes, refreshes + 1) << "the list shows what the check found";
}

TEST_F(Scheduler, PausingHidesTheReminderAndTheNotice)
{
    WriteAccounts({});
    TTrayController& dm = Create();
    m_popup.ShowPopup();
    m_notify.ShowNewMessages(2);
    // A second notice while the first shows replaces its text.
    m_notify.ShowNewMessages(5);
    EXPECT_EQ(Child<QLabel>(m_notify, "labText")->text(),
              QStringLiteral("You have received 5 new messages!"));
    // Any pause hides both windows, not only the 120-minute one.
    Child<QAction>(dm, "aiPause1")->trigger();
    EXPECT_FALSE(m_popup.isVisible());
    EXPECT_FALSE(m_notify.isVisible());
}

TEST_F(Scheduler, StartReportsExactlyTheDamagedFileAndOpensTheWindowWithoutAccounts)
{
    {
        QFile codes(DataFilePath(QString::fromLatin1(kCodesFileName)));
        ASSERT_TRUE(codes.open(QIODevice::WriteOnly));
        // Plain text where an enciphered file is expected, so reading the control codes fails and
        // no other file is reported.
        codes.write("this is not an enciphered data file\n");
    }
    TTrayController& dm = Create();
    // Exactly one dialog, naming only the damaged file.
    EXPECT_EQ(m_dialogs, QStringList{QStringLiteral("Unsuccessful reading of control codes.")});
    EXPECT_TRUE(m_main.window.isVisible()) << "no mail account: the main window opens at once";
    EXPECT_EQ(dm.State(), TSchedulerState::Active);
}

TEST_F(Scheduler, TheRecommendationMailLeavesOutTheDownloadLinesWithoutAWebSite)
{
    const QStringList without = TTrayController::InfoMailBody(QString());
    const QStringList with = TTrayController::InfoMailBody(QStringLiteral("https://example.org/"));
    EXPECT_EQ(without.first(), QStringLiteral("Dear Friend,"));
    EXPECT_EQ(with.last(), QStringLiteral("Best regards,"));
    EXPECT_FALSE(without.join(QLatin1Char('\n')).contains(QStringLiteral("downloaded")));
    // A web site adds exactly five lines, among them the address itself; without one, no line
    // mentions downloading.
    EXPECT_EQ(with.size(), without.size() + 5);
    EXPECT_TRUE(with.contains(QStringLiteral("https://example.org/")));
}

} // namespace

// An error escaping a handler shows no dialog, but the journal learns of it once, with its message.
TEST(Handlers, AnEscapingErrorIsWrittenOnceToTheJournal)
{
    // Static for the same reason as in the journal test above: the handler cannot capture.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                warnings.append(text);
        });
    // Two handlers throw, one with the program's own error type and one with a standard exception;
    // the third throws nothing.
    RunGuarded("Tick",
               [] { throw ESiftGate(QStringLiteral("no reply within 60 s while waiting for TOP 17")); });
    RunGuarded("tray action", [] { throw std::runtime_error("vector::_M_range_check"); });
    RunGuarded("quiet handler", [] {});
    qInstallMessageHandler(previous);
    // One warning for each escaping error and none for the quiet handler, so each error is written
    // once.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("Tick")) &&
                warnings[0].contains(QStringLiteral("TOP 17")));
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("_M_range_check")));
}

// Pictures of the notification windows for a look by eye: SIFTGATE_SCREENSHOT_DIR names the folder.
TEST_F(Scheduler, Screenshots)
{
    const QString folder = qEnvironmentVariable("SIFTGATE_SCREENSHOT_DIR");
    // Skipped instead of failing when no folder is named, so ordinary runs are unaffected.
    if (folder.isEmpty())
        GTEST_SKIP() << "SIFTGATE_SCREENSHOT_DIR is not set";
    WriteAccounts({});
    Create();
    TSplashWindow splash;
    splash.show();
    EXPECT_TRUE(splash.grab().save(folder + QStringLiteral("/splash.png")));
    // The check window only appears over a visible main window, so that window is shown first.
    m_main.window.show();
    m_check.ShowCheckWindow();
    EXPECT_TRUE(m_check.grab().save(folder + QStringLiteral("/check.png")));
    m_check.CloseCheckWindow();
    m_popup.ShowPopup();
    EXPECT_TRUE(m_popup.grab().save(folder + QStringLiteral("/popup.png")));
    m_notify.ShowNewMessages(3);
    EXPECT_TRUE(m_notify.grab().save(folder + QStringLiteral("/notify.png")));
    // The notice is a separate window returned by pointer and is closed after its picture is
    // taken.
    TNewApprovalNotice* notice = TNewApprovalNotice::ShowNewAddress(QStringLiteral("someone@example.org"));
    EXPECT_TRUE(notice->grab().save(folder + QStringLiteral("/newaddress.png")));
    notice->close();
    // The menu is popped up first, so it is laid out before it is grabbed.
    Child<QSystemTrayIcon>(*m_dm, "tiTrayIcon")->contextMenu()->popup(QPoint(0, 0));
    EXPECT_TRUE(Child<QSystemTrayIcon>(*m_dm, "tiTrayIcon")
                    ->contextMenu()
                    ->grab()
                    .save(folder + QStringLiteral("/traymenu.png")));
}
