// The tray controller: it owns every data object (through TProgramData), the tray icon
// with its menu and actions, and the two timers. The scheduler lives here too: the tick that decides about
// checks, the states with their tray pictures and tooltips, and the pause. The program makes one and hands it
// to the windows that need it.
#pragma once

#include "engine/EngineHooks.h"
#include "engine/ProgramData.h"
#include "shell/SchedulerState.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;
class TBackgroundJob;
class TImportDialogs;
class TCheckProgressWindow;
class TNewMailNotice;
class TRemovedMailReminder;

// What the tray controller needs of the log window, which lives in the layer above.
class IMainWindow
{
public:
    virtual ~IMainWindow() = default;
    virtual QWidget* Window() = 0;
    // Refills the list; position >= 1 selects row position - 1, anything else selects nothing.
    virtual void RefreshList(int position) = 0;
};

// The windows the tray controller drives; each may be null (tests, or before the windows exist).
struct TShellWindows
{
    IMainWindow* main = nullptr;
    TCheckProgressWindow* check = nullptr;
    TRemovedMailReminder* popup = nullptr;
    TNewMailNotice* notify = nullptr;
};

class TTrayController final : public QObject, private INewAddressNotice
{
    Q_OBJECT

public:
    // The data objects, LoadAll (failures shown as error dialogs), the tick timer; with no
    // mail account the main window opens at once. importDialogs: the start-up import's dialogs (null: the
    // real windows).
    explicit TTrayController(TShellWindows windows, TImportDialogs* importDialogs = nullptr,
                             QObject* parent = nullptr);
    // Saves everything (SaveAll).
    ~TTrayController() override;

    // The data objects.
    TProgramData& Core() { return m_core; }
    TConfigSettings& Config() { return m_core.Config(); }
    TGeneralParameters& General() { return m_core.Config().GeneralParameters(); }
    TDeletedMailLog& DeletedMailLog() { return m_core.DeletedMailLog(); }
    TApprovedAddresses& ApprovedAddresses() { return m_core.ApprovedAddresses(); }
    TApprovedDomains& ApprovedDomains() { return m_core.ApprovedDomains(); }
    TControlCodes& ControlCodes() { return m_core.ControlCodes(); }
    TMailAccounts& MailAccounts() { return m_core.MailAccounts(); }
    TMailCheck& MailCheck() { return m_core.MailCheck(); }
    TPendingRemovals& PendingRemovals() { return m_core.PendingRemovals(); }
    ISenderTraces& SenderTraces() { return m_core.SenderTraces(); }
    bool LoadAll() { return m_core.LoadAll(); }
    bool SaveAll() { return m_core.SaveAll(); }

    // The main window joins once it exists (it is made after the tray controller, which it is handed); with
    // no mail account it opens at once.
    void SetMainWindow(IMainWindow* window);
    IMainWindow* MainWindow() const { return m_windows.main; }
    bool MainWindowVisible() const;

    // Scheduler.
    TSchedulerState State() const { return m_state; }
    TSchedulerState SavedState() const { return m_savedState; }
    TTrayImage TrayPictureShown() const { return m_trayImage; }
    TDateTime PauseUntil() const { return m_pauseUntil; }
    int PauseMinutes() const { return m_pauseMinutes; }
    bool CheckBusy() const { return m_checkBusy; }
    bool FirstTick() const { return m_firstTick; }
    int LastNotifiedCount() const { return m_lastNotifiedCount; }

    void SetState(TSchedulerState state);
    void SetTrayImage(TTrayImage image);
    void UpdateTrayHint();
    QString TrayHint(); // the tooltip the state asks for
    void SetTrayToolTip(const QString& text);
    void SuspendForConfiguration();
    void ResumeAfterConfiguration();
    // The tick. The timer passes forced = false; "Check mailserver now" and the main window's actions pass
    // true, which checks every account whatever is due. A check it starts runs on the network thread and
    // ends later, back on this thread (CheckBusy until then).
    void Tick(bool forced);
    void ForcedTick() { Tick(true); }
    // Applies the enable, visible and checked rules of the tray actions.
    void UpdateTrayActions();

    // Raises and activates the window the user should see now (a modal dialog before its parent).
    void BringToForeground();

    // Network work (a check, a code sent by hand, a restore) runs on one thread beside this one, one job at a
    // time; `done` runs here once it has ended. While it runs, the data it works on is the job's: windows
    // show what they showed before (JobStarted) and read the data again only after JobFinished. False, and
    // nothing started, while another job runs.
    bool RunNetworkJob(std::function<void()> work, std::function<void()> done);
    bool JobRunning() const;
    // What the engine asks between its wait slices: the program is closing.
    bool Closing() const { return m_closing.load(); }

    static constexpr std::array<int, 11> kPauseMinutes{1, 2, 3, 5, 10, 15, 20, 30, 45, 60, 120};

    void OpenLogWindow();
    void Quit();
    void Activate() { SetState(TSchedulerState::Active); }
    void Inactivate() { SetState(TSchedulerState::Inactive); }
    void PauseFor(int minutes);
    void TellAFriend();
    void OpenLogAfterReminder();

    // The recommendation mail's body, line by line (the download lines only when there is a web site).
    static QStringList InfoMailBody(const QString& webSite);

signals:
    // The state, the tray picture or the counts changed: windows re-apply their enable rules.
    void StateChanged();
    // aiClose ran: the program's event loop is told to end.
    void CloseRequested();
    // A network job took over the data, and gave it back.
    void JobStarted();
    void JobFinished();

private:
    void CreateTray();
    void CreateActions();
    void ShowNewAddress(const QString& address) override;
    void StartCheck(bool forced);
    void FinishCheck(bool succeeded);
    void AfterTick(bool checked, bool succeeded);
    void JournalAccountFailures();
    void MaybeShowPopup();
    void MaybeNotifyNewMessages();
    void RunStartupImport();
    void CloseCheckWindow();
    void HideNotices();
    void ShowTrayPicture();
    void NextAnimationFrame();

    TShellWindows m_windows;
    TImportDialogs* m_importDialogs;
    std::atomic<bool> m_closing{false}; // read by the network thread
    TBackgroundJob* m_job = nullptr;
    TProgramData m_core;

    TSchedulerState m_state = TSchedulerState::Active;
    TSchedulerState m_savedState = TSchedulerState::Active;
    TTrayImage m_trayImage = TTrayImage::Normal;
    TDateTime m_pauseUntil = 0;
    int m_pauseMinutes = 0;
    bool m_checkBusy = false;
    bool m_firstTick = true;
    int m_lastNotifiedCount = 0;
    int m_animationFrame = 0;
    // What a check can change in the data files: log records, issued or refreshed codes, approved senders.
    // A failed check that changed none of these has nothing to save (an unreachable server then costs no
    // rewrite of a large log every few minutes).
    struct TCheckedData
    {
        int logRecords = 0;
        int codes = 0;
        double codeDates = 0;
        int approved = 0;
        bool operator==(const TCheckedData&) const = default;
    };
    TCheckedData CheckedData();
    TCheckedData m_beforeCheck;
    QHash<QString, QString> m_journaledFailures; // account address -> the reason last written to the journal

    // Widgets, actions and timers; tests and keyboard users find them by object name (the member name).
    struct TUi
    {
        // The tray.
        QSystemTrayIcon* tiTrayIcon = nullptr;
        QMenu* pmTrayMenu = nullptr;
        QMenu* pmPauseMenu = nullptr;
        QTimer* tmrDefault = nullptr;
        QTimer* tmrPopup = nullptr;
        QTimer* tmrAnimation = nullptr; // one frame per second while the tray picture is Animated
        QAction* aiOpen = nullptr;
        QAction* aiCheckNow = nullptr;
        QAction* aiEnable = nullptr;
        QAction* aiDisable = nullptr;
        QAction* aiHelp = nullptr;
        QAction* aiSendInfoMail = nullptr;
        QAction* aiClose = nullptr;
        std::array<QAction*, 11> aiPause{}; // named aiPause<minutes>
    };
    TUi m_ui;
};
