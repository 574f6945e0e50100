/*
 * Drives the tray program: the tray icon and its menu, the timers, and the scheduler state that
 * decides when the mail check runs. The default timer calls Tick. Tick moves between Active,
 * Offline and Paused and starts a check on the background job through RunNetworkJob. FinishCheck
 * saves what the check changed, sets the tray picture and may show the reminder and the new-mail
 * notice. Every state change goes through SetState, which updates the picture, tooltip and menu
 * and emits StateChanged. m_checkBusy keeps ticks from overlapping, and m_closing, read by the
 * engine's hook, asks a running check to stop.
 */
#include "shell/TrayController.h"

#include "engine/BackgroundJob.h"
#include "import/AddressImport.h"
#include "shell/Connectivity.h"
#include "shell/HtmlHelp.h"
#include "shell/MessageDialogs.h"
#include "shell/NoticeWindows.h"
#include "shell/RunGuarded.h"
#include "shell/TrayPictures.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

const QString kTitle = QStringLiteral("Sift-Gate");

// Menu caption for a pause length: 60 gives "1 hour", 45 gives "45 minutes".
QString PauseCaption(int minutes)
{
    if (minutes == 60)
        return QStringLiteral("1 hour");
    if (minutes == 120)
        return QStringLiteral("2 hours");
    if (minutes == 1)
        return QStringLiteral("1 minute");
    return QStringLiteral("%1 minutes").arg(minutes);
}

// The user's long time format without the time-zone name that Qt's long format carries in most locales.
QString LongTimeText(TDateTime days)
{
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Removes each run of 't', with an optional bracket and the spaces before it: "HH:mm:ss t"
    // becomes "HH:mm:ss", and "h:mm (t)" becomes "h:mm".
    format.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    // Only the time of day is shown; trimmed drops spaces that the removal left at the ends.
    return QLocale::system().toString(DaysToDateTime(days).time(), format.trimmed());
}

TEngineHooks EngineHooks(const std::atomic<bool>& closing)
{
    TEngineHooks hooks;
    // The hook reads closing by reference, so setting m_closing in Quit or the destructor reaches
    // a check that is already running; closing must outlive the engine.
    hooks.terminating = [&closing] { return closing.load(); };
    return hooks;
}

// Shows the engine's failures as an error dialog with one OK button.
void ReportFailure(const QString& message)
{
    ShowMessageDialog(message, TMsgDlgType::Error, mbOK);
}

} // namespace

// Creates the actions, the menu and the icon before the timers. It then loads the data and starts
// ticking at the interval from the loaded settings. With no mail account configured, the log
// window opens at once.
TTrayController::TTrayController(TShellWindows windows, TImportDialogs* importDialogs, QObject* parent)
    : QObject(parent), m_windows(windows), m_importDialogs(importDialogs),
      m_core(EngineHooks(m_closing), ReportFailure)
{
    m_job = new TBackgroundJob(this);
    CreateActions();
    CreateTray();
    m_ui.tmrDefault = new QTimer(this);
    // A timer tick is never forced, so only due accounts are checked.
    connect(m_ui.tmrDefault, &QTimer::timeout, this, [this] { Tick(false); });
    m_ui.tmrPopup = new QTimer(this);
    // Two seconds after the reminder's Yes, OpenLogAfterReminder opens the log window.
    m_ui.tmrPopup->setInterval(2000);
    m_ui.tmrPopup->setSingleShot(true);
    connect(m_ui.tmrPopup, &QTimer::timeout, this,
            [this] { RunGuarded("OpenLogAfterReminder", [this] { OpenLogAfterReminder(); }); });
    m_ui.tmrAnimation = new QTimer(this);
    m_ui.tmrAnimation->setInterval(1000);
    connect(m_ui.tmrAnimation, &QTimer::timeout, this, &TTrayController::NextAnimationFrame);
    // Without a reminder window nothing starts tmrPopup.
    if (m_windows.popup)
        connect(m_windows.popup, &TRemovedMailReminder::YesChosen, m_ui.tmrPopup,
                qOverload<>(&QTimer::start));

    m_pauseUntil = Now();
    // The engine is given this object as its new-address notice; the destructor takes it back.
    m_core.SetNewAddressNotice(this);
    // Loading comes before the interval, which is read from the loaded settings.
    LoadAll();
    m_ui.tmrDefault->setInterval(General().NetTestTime());
    m_ui.tmrDefault->start();
    // The menu entries match the initial state before the first tick.
    UpdateTrayActions();
    if (MailAccounts().Count() == 0)
        OpenLogWindow();

    // Tests and keyboard users find the controls by name.
    m_ui.tiTrayIcon->setObjectName(QStringLiteral("tiTrayIcon"));
    m_ui.pmTrayMenu->setObjectName(QStringLiteral("pmTrayMenu"));
    m_ui.pmPauseMenu->setObjectName(QStringLiteral("pmPauseMenu"));
    m_ui.tmrDefault->setObjectName(QStringLiteral("tmrDefault"));
    m_ui.tmrPopup->setObjectName(QStringLiteral("tmrPopup"));
    m_ui.tmrAnimation->setObjectName(QStringLiteral("tmrAnimation"));
    m_ui.aiOpen->setObjectName(QStringLiteral("aiOpen"));
    m_ui.aiCheckNow->setObjectName(QStringLiteral("aiCheckNow"));
    m_ui.aiEnable->setObjectName(QStringLiteral("aiEnable"));
    m_ui.aiDisable->setObjectName(QStringLiteral("aiDisable"));
    m_ui.aiHelp->setObjectName(QStringLiteral("aiHelp"));
    m_ui.aiSendInfoMail->setObjectName(QStringLiteral("aiSendInfoMail"));
    m_ui.aiClose->setObjectName(QStringLiteral("aiClose"));
}

TTrayController::~TTrayController()
{
    // Set first, so a check that is still stopping sees it through the engine hook.
    m_closing = true;
    m_ui.tmrDefault->stop();
    m_ui.tmrAnimation->stop();
    // A check still running ends at its next wait slice; what it logged up to there is saved below.
    m_job->Stop();
    SaveAll();
    if (m_ui.tiTrayIcon)
        m_ui.tiTrayIcon->hide();
    // The engine stops reaching this object before it is destroyed.
    m_core.SetNewAddressNotice(nullptr);
    delete m_ui.pmTrayMenu; // a menu has no QObject parent (it is a widget); the actions go with this object
}

void TTrayController::CreateActions()
{
    // Each action runs its handler through RunGuarded, so an exception from a menu entry is
    // written to the error stream and does not reach Qt.
    auto action = [this](const QString& caption, auto handler) {
        auto* a = new QAction(caption, this);
        connect(a, &QAction::triggered, this, [handler, caption] { RunGuarded("tray action", handler); });
        return a;
    };
    m_ui.aiOpen = action(QStringLiteral("Open"), [this] { OpenLogWindow(); });
    m_ui.aiCheckNow = action(QStringLiteral("Check mailserver now"), [this] { ForcedTick(); });
    // One checkable entry per pause length, named after its minutes (aiPause30 for 30);
    // UpdateTrayActions checks the entry of the current pause.
    for (std::size_t i = 0; i < kPauseMinutes.size(); ++i) {
        const int minutes = kPauseMinutes[i];
        m_ui.aiPause[i] = action(PauseCaption(minutes), [this, minutes] { PauseFor(minutes); });
        m_ui.aiPause[i]->setCheckable(true);
        m_ui.aiPause[i]->setObjectName(QStringLiteral("aiPause%1").arg(minutes));
    }
    m_ui.aiEnable = action(QStringLiteral("Activate"), [this] { Activate(); });
    m_ui.aiDisable = action(QStringLiteral("Inactivate"), [this] { Inactivate(); });
    m_ui.aiHelp = action(QStringLiteral("Help"), [] { ShowHelp(); });
    m_ui.aiHelp->setShortcut(QKeySequence(Qt::Key_F1));
    m_ui.aiSendInfoMail =
        action(QStringLiteral("Tell a friend about the program!"), [this] { TellAFriend(); });
    m_ui.aiClose = action(QStringLiteral("Close"), [this] { Quit(); });
}

void TTrayController::CreateTray()
{
    m_ui.pmTrayMenu = new QMenu;
    m_ui.pmTrayMenu->addAction(m_ui.aiOpen);
    m_ui.pmTrayMenu->setDefaultAction(m_ui.aiOpen);
    m_ui.pmTrayMenu->addAction(m_ui.aiCheckNow);
    m_ui.pmTrayMenu->addSeparator();
    m_ui.pmPauseMenu = m_ui.pmTrayMenu->addMenu(QStringLiteral("Suspend the program for..."));
    for (QAction* pause : m_ui.aiPause)
        m_ui.pmPauseMenu->addAction(pause);
    m_ui.pmTrayMenu->addAction(m_ui.aiEnable);
    m_ui.pmTrayMenu->addAction(m_ui.aiDisable);
    m_ui.pmTrayMenu->addSeparator();
    m_ui.pmTrayMenu->addAction(m_ui.aiHelp);
    m_ui.pmTrayMenu->addAction(m_ui.aiSendInfoMail);
    m_ui.pmTrayMenu->addSeparator();
    m_ui.pmTrayMenu->addAction(m_ui.aiClose);
    // The entries are refreshed each time the menu opens, because IsImportRunning can change
    // without a change of state.
    connect(m_ui.pmTrayMenu, &QMenu::aboutToShow, this, &TTrayController::UpdateTrayActions);

    m_ui.tiTrayIcon = new QSystemTrayIcon(this);
    m_ui.tiTrayIcon->setIcon(TrayPicture(TTrayImage::Normal));
    m_ui.tiTrayIcon->setToolTip(kTitle);
    m_ui.tiTrayIcon->setContextMenu(m_ui.pmTrayMenu);
    // XEmbed trays send a double click, StatusNotifierItem hosts only a single left click (Trigger): both run
    // the default entry, or the window could never be opened from an SNI host.
    connect(m_ui.tiTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
                    return;
                // Refreshed first, so the enabled test below sees the current state and import.
                UpdateTrayActions();
                if (m_ui.aiOpen->isEnabled())
                    m_ui.aiOpen->trigger();
            });
}

// The main window may be set after construction; it then opens at once when no account is
// configured.
void TTrayController::SetMainWindow(IMainWindow* window)
{
    m_windows.main = window;
    if (window && MailAccounts().Count() == 0)
        OpenLogWindow();
}

// False when no main window is set, when it has no widget, or when the widget is hidden.
bool TTrayController::MainWindowVisible() const
{
    return m_windows.main && m_windows.main->Window() && m_windows.main->Window()->isVisible();
}

void TTrayController::CloseCheckWindow()
{
    // Nothing to do when there is no check window or it is already hidden.
    if (!m_windows.check || !m_windows.check->isVisible())
        return;
    m_windows.check->CloseCheckWindow();
    // Lets a visible main window show what the check changed.
    if (MainWindowVisible())
        m_windows.main->RefreshList(-1);
}

void TTrayController::HideNotices()
{
    if (m_windows.popup)
        m_windows.popup->HidePopup();
    if (m_windows.notify)
        m_windows.notify->HideNotify();
}

// Stores the state and fits the windows and the tray picture to it. In Active an Error picture
// stays until the next check replaces it with Checking. After a failed check, Error is kept by
// SetState(Active); after the next successful check, Checking gives way to Normal or Animated.
void TTrayController::SetState(TSchedulerState state)
{
    m_state = state;
    switch (state) {
    case TSchedulerState::Active:
        CloseCheckWindow();
        if (m_trayImage != TTrayImage::Error) {
            // New mail starts the animation. The second test leaves an animation that is already
            // running as it is and gives any other picture the Normal one.
            if (MailCheck().NewMailCount() > 0)
                SetTrayImage(TTrayImage::Animated);
            if (m_trayImage != TTrayImage::Animated)
                SetTrayImage(TTrayImage::Normal);
        }
        break;
    // Every state without checks hides the notices and the check window and shows the Inactive
    // picture.
    case TSchedulerState::Inactive:
    case TSchedulerState::Paused:
    case TSchedulerState::Offline:
    case TSchedulerState::ConfigSuspended:
        HideNotices();
        CloseCheckWindow();
        SetTrayImage(TTrayImage::Inactive);
        break;
    case TSchedulerState::Checking:
        HideNotices();
        SetTrayImage(TTrayImage::Checking);
        // The check window appears only while the main window is visible.
        if (m_windows.check && MainWindowVisible() && !m_windows.check->isVisible())
            m_windows.check->ShowCheckWindow();
        break;
    }
    // Each change refreshes the tooltip and the menu before listeners hear of it.
    UpdateTrayHint();
    UpdateTrayActions();
    emit StateChanged();
}

void TTrayController::SetTrayToolTip(const QString& text)
{
    if (m_ui.tiTrayIcon)
        m_ui.tiTrayIcon->setToolTip(text);
}

// The animation restarts from frame 0 only when it was not running, so a repeated call during an
// animation does not jump back.
void TTrayController::SetTrayImage(TTrayImage image)
{
    m_trayImage = image;
    if (image == TTrayImage::Animated) {
        if (!m_ui.tmrAnimation->isActive()) {
            m_animationFrame = 0;
            m_ui.tmrAnimation->start();
        }
    } else {
        m_ui.tmrAnimation->stop();
    }
    ShowTrayPicture();
    m_ui.tiTrayIcon->show();
}

void TTrayController::ShowTrayPicture()
{
    if (m_trayImage != TTrayImage::Animated) {
        m_ui.tiTrayIcon->setIcon(TrayPicture(m_trayImage));
        return;
    }
    // The frame index wraps around the list: with 4 frames, frame 5 shows the second. An empty
    // list leaves the current icon.
    const QList<QIcon> frames = TrayAnimationFrames();
    if (!frames.isEmpty())
        m_ui.tiTrayIcon->setIcon(frames.at(m_animationFrame % frames.size()));
}

void TTrayController::NextAnimationFrame()
{
    ++m_animationFrame;
    ShowTrayPicture();
}

namespace {

// The line the error tooltip adds under its fixed text: the first failed account and why it failed.
QString FailureLine(TMailAccounts& accounts)
{
    // Accounts are searched in order, and only the first one with a failure text is named.
    for (int i = 0; i < accounts.Count(); ++i) {
        const TMailAccount& account = accounts.Items(i);
        if (!account.LastFailure().isEmpty())
            return QStringLiteral("\n%1: %2").arg(account.MailAddress(), account.LastFailure());
    }
    return QString();
}

} // namespace

// Builds the tooltip for the current state; in Active an Error picture takes precedence over the
// counts, and the wording follows the program mode.
QString TTrayController::TrayHint()
{
    // The counts are read only where they are shown: during a check they are the check's.
    const TProgramData& core = m_core;
    switch (m_state) {
    case TSchedulerState::Active: {
        const int newMessages = core.MailCheck().NewMailCount();
        const int entries = core.MailCheck().List().Count();
        if (m_trayImage == TTrayImage::Error)
            return kTitle + QStringLiteral(" - Mail check was unsuccessful!") +
                   FailureLine(m_core.MailAccounts());
        // In marking mode the list counts spam that was rejected; otherwise it counts deleted
        // messages, and HeldBackText's part is appended.
        if (core.Config().GeneralParameters().Mode() == TProgramMode::MarkForDeletion)
            return kTitle +
                   QStringLiteral(" - %1 new messages %2 spam rejected").arg(newMessages).arg(entries);
        return kTitle +
               QStringLiteral(" - %1 new messages %2 messages rejected and deleted")
                   .arg(newMessages)
                   .arg(entries) +
               HeldBackText(core.MailCheck().HeldBackCount());
    }
    case TSchedulerState::Inactive:
        return kTitle + QStringLiteral(" - Inactivated");
    case TSchedulerState::Paused:
        // The end of the pause is shown as a time of day only.
        return kTitle + QStringLiteral(" - Currently suspended, reactivated at: ") +
               LongTimeText(m_pauseUntil);
    case TSchedulerState::Offline:
        return kTitle + QStringLiteral(" - No Internet connection");
    case TSchedulerState::Checking:
        return kTitle + QStringLiteral(" - Mail check in progress...");
    case TSchedulerState::ConfigSuspended:
        return kTitle + QStringLiteral(" - Suspended for configuration ");
    }
    return kTitle;
}

void TTrayController::UpdateTrayHint()
{
    m_ui.tiTrayIcon->setToolTip(TrayHint());
}

// Remembers the current state, so ResumeAfterConfiguration can restore it when the window that
// edits data closes; the two calls pair up.
void TTrayController::SuspendForConfiguration()
{
    m_savedState = m_state;
    SetState(TSchedulerState::ConfigSuspended);
}

void TTrayController::ResumeAfterConfiguration()
{
    SetState(m_savedState);
}

// Sets the menu entries from the state. For example, in Checking, Inactivate is shown but greyed
// and Activate is hidden. Open, Check now, the pauses and Close are disabled.
void TTrayController::UpdateTrayActions()
{
    using S = TSchedulerState;
    const S s = m_state;
    // Open also stays disabled while an import runs.
    m_ui.aiOpen->setEnabled((s == S::Active || s == S::Inactive || s == S::Paused || s == S::Offline) &&
                            !IsImportRunning());
    m_ui.aiDisable->setEnabled(s == S::Active);
    m_ui.aiDisable->setVisible(s == S::Active || s == S::Checking);
    m_ui.aiEnable->setEnabled(s == S::Inactive || s == S::Paused);
    m_ui.aiEnable->setVisible(s == S::Inactive || s == S::Paused);
    m_ui.aiCheckNow->setEnabled(s == S::Active || s == S::Offline);
    for (std::size_t i = 0; i < m_ui.aiPause.size(); ++i) {
        m_ui.aiPause[i]->setEnabled(s == S::Active || s == S::Paused);
        // Only the pause length in force is checked, and only while Paused.
        m_ui.aiPause[i]->setChecked(s == S::Paused && m_pauseMinutes == kPauseMinutes[i]);
    }
    m_ui.aiClose->setEnabled(s != S::Checking && s != S::ConfigSuspended);
}

// Runs on each timer tick with forced false. It ends a pause that is over, switches between
// Offline and Active by the connection, and starts a check when forced or when an account is due.
void TTrayController::Tick(bool forced)
{
    m_ui.tiTrayIcon->show();
    // A tick while a check runs, or while the start-up import's dialogs wait for the user, is ignored; so
    // is one while a window's network job (a code, a restore) has the data.
    if (m_checkBusy || m_job->Running())
        return;
    // Set before any work, so a nested tick returns at once; a started check keeps it set until
    // FinishCheck, otherwise it is cleared at the end.
    m_checkBusy = true;
    bool started = false;
    RunGuarded("Tick", [this, forced, &started] {
        // The start-up import runs at most once, at the first tick that is not during a check or a
        // configuration window.
        if (m_firstTick && m_state != TSchedulerState::Checking &&
            m_state != TSchedulerState::ConfigSuspended) {
            m_firstTick = false; // also when the import fails
            RunStartupImport();
        }
        UpdateTrayHint();
        // A pause ends once its time is reached, for example 30 minutes after PauseFor(30).
        if (m_state == TSchedulerState::Paused && Now() >= m_pauseUntil)
            SetState(TSchedulerState::Active);
        if (!IsInternetConnected()) {
            // A window that edits data stays suspended: leaving that state here would let the next tick that
            // finds the connection start a check under the open window. Its own state is tested again once
            // it closes.
            if (m_state != TSchedulerState::Inactive && m_state != TSchedulerState::Paused &&
                m_state != TSchedulerState::ConfigSuspended)
                SetState(TSchedulerState::Offline);
            return;
        }
        // Back from Offline once the connection returns, and the same tick may then start a check.
        if (m_state == TSchedulerState::Offline)
            SetState(TSchedulerState::Active);
        // Only Active checks; Inactive, Paused and ConfigSuspended wait.
        if (m_state == TSchedulerState::Active && (forced || MailAccounts().AnyDue(General().CheckTime()))) {
            StartCheck(forced);
            started = true;
            return;
        }
        // No check ran, so only the reminder may show; new-mail notices follow successful checks
        // only.
        AfterTick(false, false);
    });
    if (!started)
        m_checkBusy = false;
}

void TTrayController::RunStartupImport()
{
    // The setting is stored as a number and cast to the mode.
    const auto mode = static_cast<TStartupImportMode>(General().ImportMode());
    if (mode == TStartupImportMode::None || IsImportRunning())
        return;
    TWidgetImportDialogs widgetDialogs;
    // Uses the dialogs the controller was given, or widget dialogs for this one run.
    TImportDialogs& dialogs = m_importDialogs ? *m_importDialogs : widgetDialogs;
    QWidget* parent = m_windows.main ? m_windows.main->Window() : nullptr;
    // The main window, when there is one, is the parent of the import's dialogs.
    TAddressImport(dialogs).RunAtStartup(mode, ApprovedAddresses(), m_ui.aiOpen, parent);
    // Open may become available again once the import is done.
    UpdateTrayActions();
}

TTrayController::TCheckedData TTrayController::CheckedData()
{
    // A snapshot of what a check may change: the counts of logged deletions, codes and approved
    // addresses, and the sum of the codes' dates. A code replaced by one with another date changes
    // the sum even when the count stays the same.
    TCheckedData data{DeletedMailLog().Count(), ControlCodes().Count(), 0, ApprovedAddresses().Count()};
    for (int i = 0; i < data.codes; ++i)
        data.codeDates += ControlCodes().Item(i).DateTime();
    return data;
}

void TTrayController::StartCheck(bool forced)
{
    // The state changes before the snapshot and the job, so the tray shows the check and the
    // entries follow Checking.
    SetState(TSchedulerState::Checking);
    m_beforeCheck = CheckedData();
    // Shared by the work and its completion: the work writes it, and FinishCheck reads it after
    // the job has ended.
    auto succeeded = std::make_shared<bool>(false);
    const bool started = RunNetworkJob(
        [this, forced, succeeded] {
            RunGuarded("the mail check", [&] {
                *succeeded = MailCheck().CheckAllAccounts(MailAccounts(), DeletedMailLog(), forced);
            });
        },
        [this, succeeded] { FinishCheck(*succeeded); });
    // When a job is already running, the check ends at once as failed: it saves if needed, shows
    // the Error picture and returns to Active.
    if (!started)
        FinishCheck(false);
}

// Ends a check on the controller's side. It saves what the check changed, clears the pending
// removals after success, journals account failures, returns to Active and runs AfterTick.
// m_checkBusy is cleared even when this work throws.
void TTrayController::FinishCheck(bool succeeded)
{
    RunGuarded("the end of the mail check", [this, succeeded] {
        if (succeeded) {
            // A successful check saves only when it handled messages.
            if (MailCheck().TotalMessages() > 0)
                SaveAll();
            PendingRemovals().Clear();
        } else {
            // An account that worked before another failed may have logged messages and issued codes: they
            // are saved now, not only when the program ends.
            if (MailCheck().TotalMessages() > 0 || !(CheckedData() == m_beforeCheck))
                SaveAll();
            // The Error picture set here survives the SetState(Active) below.
            SetTrayImage(TTrayImage::Error);
        }
        JournalAccountFailures();
        SetState(TSchedulerState::Active);
        AfterTick(true, succeeded);
    });
    m_checkBusy = false;
}

void TTrayController::AfterTick(bool checked, bool succeeded)
{
    MaybeShowPopup();
    // Also after a check that found an empty mailbox: its count of 0 starts the counting afresh, so the next
    // message that arrives is announced.
    if (checked && succeeded)
        MaybeNotifyNewMessages();
}

bool TTrayController::RunNetworkJob(std::function<void()> work, std::function<void()> done)
{
    // Only one job at a time; the caller learns of a refusal through false.
    if (m_job->Running())
        return false;
    emit JobStarted();
    // The windows take the data back before `done` runs: it may start the next job (a check after a restore).
    return m_job->Start(std::move(work), [this, done = std::move(done)] {
        emit JobFinished();
        // done may be empty.
        if (done)
            done();
    });
}

bool TTrayController::JobRunning() const
{
    return m_job->Running();
}

// Each account's failure goes to the journal once, when its reason is new: a dead server retried every two
// minutes does not fill the journal, and a maintainer still sees when and why each account began to fail.
void TTrayController::JournalAccountFailures()
{
    TMailAccounts& accounts = MailAccounts();
    for (int i = 0; i < accounts.Count(); ++i) {
        const TMailAccount& account = accounts.Items(i);
        // A cleared failure is forgotten, so the same reason is journaled again if the account
        // fails once more.
        if (account.LastFailure().isEmpty()) {
            m_journaledFailures.remove(account.MailAddress());
        } else if (m_journaledFailures.value(account.MailAddress()) != account.LastFailure()) {
            // An account failing for the same reason on every check is journaled once; a new
            // reason is journaled and replaces the one remembered.
            qWarning().noquote() << "Sift-Gate: the check of" << account.MailAddress()
                                 << "failed:" << account.LastFailure();
            m_journaledFailures.insert(account.MailAddress(), account.LastFailure());
        }
    }
}

// Times are in days. The reminder shows when it is enabled, at least an hour (1/24) after the last
// one, with the list not empty, and with the list at PopupCount or PopupDays past; never while the
// main window is visible. With PopupCount 20 and PopupDays 3, five entries wait three days, while
// 25 entries wait only the hour.
void TTrayController::MaybeShowPopup()
{
    TGeneralParameters& general = General();
    const TDateTime now = Now();
    const int entries = MailCheck().List().Count();
    const bool due = general.PopupEnabled() && now - 1.0 / 24.0 >= general.LastPopup() && entries > 0 &&
                     (entries >= general.PopupCount() || now - general.PopupDays() >= general.LastPopup()) &&
                     !MainWindowVisible();
    if (!due)
        return;
    // The time is saved before showing, so a quit right after does not bring the reminder back at
    // the next start.
    general.SetLastPopup(now);
    SaveAll();
    if (m_windows.popup)
        m_windows.popup->ShowPopup();
}

// Announces only a growing count: 3 shows, another 3 does not, 5 shows, then a 0 resets so that
// the next 1 shows.
void TTrayController::MaybeNotifyNewMessages()
{
    const int count = MailCheck().NewMailCount();
    if (count == 0)
        m_lastNotifiedCount = 0;
    // With notices off the last count is kept, so turning them on later announces only counts
    // above it.
    if (General().NotifyEnabled() && count > m_lastNotifiedCount) {
        if (m_windows.notify)
            m_windows.notify->ShowNewMessages(count);
        m_lastNotifiedCount = count;
    }
}

void TTrayController::PauseFor(int minutes)
{
    if (minutes <= 0)
        return;
    m_pauseMinutes = minutes;
    // Thirty minutes adds 30/1440 of a day, about 0.0208.
    m_pauseUntil = Now() + minutes / 1440.0;
    SetState(TSchedulerState::Paused);
}

void TTrayController::OpenLogWindow()
{
    // Opening the window counts as a reminder, so MaybeShowPopup waits at least an hour after it.
    General().SetLastPopup(Now());
    BringToForeground();
    if (!m_windows.main || !m_windows.main->Window())
        return;
    QWidget* window = m_windows.main->Window();
    if (window->isVisible()) {
        // A minimised window is restored before it is raised.
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
    } else {
        window->show();
    }
}

void TTrayController::Quit()
{
    m_ui.tmrDefault->stop();
    m_closing = true; // a check that still runs stops at its next step
    // Nothing is saved here; the destructor saves.
    emit CloseRequested();
}

void TTrayController::OpenLogAfterReminder()
{
    m_ui.tmrPopup->stop();
    // During a check the window is not opened, and the reminder's Yes then has no effect.
    if (m_state != TSchedulerState::Checking)
        OpenLogWindow();
}

// Lines of the invitation mail, where an empty string is a blank line; with an empty web site the
// download lines are left out.
QStringList TTrayController::InfoMailBody(const QString& webSite)
{
    QStringList body{
        QStringLiteral("Dear Friend,"),
        QString(),
        QString(),
        QStringLiteral(
            "For some time now I have been using a program which filters out unwanted junk e-mail (known "
            "as spam)."),
        QStringLiteral(
            "The method is very effective; it admits all wanted e-mail and filters out the uninteresting "
            "messages, thus making spam distribution impossible."),
        QStringLiteral(
            "Many similar programs exist, but all let some unwanted e-mail through and occasionally make "
            "important messages disappear."),
        QString(),
        QStringLiteral(
            "At the same time, I have the opportunity to receive product information and special offers "
            "on topics I've chosen myself. In other words, the program admits desired information and "
            "advertisement messages."),
        QStringLiteral(
            "However, you do not need to receive such e-mail at all - it is just an available option."),
        QString(),
        QString(),
    };
    if (!webSite.isEmpty()) {
        body << QStringLiteral("The program is free of charge and can be downloaded from:") << webSite
             << QString() << QStringLiteral("On this site you will also find more information.") << QString();
    }
    body << QStringLiteral(
                "I am letting you know about this since I wish to help preventing the Internet from "
                "being overloaded with spam.")
         << QStringLiteral("The more people who use this program, the more difficult spamming will become.")
         << QStringLiteral(
                "Since I was satisfied with the program, I decided to inform my friends and colleagues "
                "about this opportunity, and suggest they do the same.")
         << QString() << QString() << QString() << QStringLiteral("Best regards,");
    return body;
}

void TTrayController::TellAFriend()
{
    // The recipient is left empty.
    OpenMailto(QString(), QStringLiteral("Sift-Gate program"), InfoMailBody(ProductWebSite()));
}

void TTrayController::BringToForeground()
{
    // The main window is passed so that it is never the one raised.
    BringModalToForeground(m_windows.main ? m_windows.main->Window() : nullptr);
}

void TTrayController::ShowNewAddress(const QString& address)
{
    // The check tells from its own thread; the notice is a window, shown on this one.
    if (QThread::currentThread() == thread())
        TNewApprovalNotice::ShowNewAddress(address);
    else
        m_job->Post([address] { TNewApprovalNotice::ShowNewAddress(address); });
}
