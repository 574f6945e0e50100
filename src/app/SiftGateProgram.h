// The tray program as a whole: the start in its fixed order (the data-folder lock before any data file is
// read, the windows, the splash, the tray controller), and the clean end (everything saved, the lock
// released) whether it comes from the tray menu, the desktop session or a signal.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TTrayController;
class TDataFolderLock;
class TSessionEnd;
class TCheckProgressWindow;
class TLogWindow;
class TNewMailNotice;
class TRemovedMailReminder;
class TSplashWindow;

class TSiftGateProgram final : public QObject
{
    Q_OBJECT

public:
    enum class StartResult
    {
        Running,
        AlreadyRunning,
        FolderUnusable,
        UsageError
    };

    TSiftGateProgram();
    ~TSiftGateProgram() override; // destroys the tray controller (saving everything), then releases the lock

    // arguments: without the program name. Running: the event loop may start.
    StartResult Start(const QStringList& arguments);
    QString DataFolderInUse() const { return m_dataFolder; }

    TTrayController* TrayController() const { return m_dm.get(); }
    TLogWindow* MainWindow() const { return m_main.get(); }
    TSplashWindow* Splash() const { return m_splash.get(); }

    // After a usage error: what was wrong, and the usage.
    QString UsageText() const;
    // --help or --version, answered before the application opens a display: the exit code then.
    static std::optional<int> AnswerWithoutDisplay(const QStringList& arguments);

signals:
    // "Close" from the tray menu, the end of the session or a signal: the caller ends the event loop.
    void QuitRequested();

private:
    void CreateWindows();

    QString m_dataFolder;
    QString m_usageError;
    std::unique_ptr<TDataFolderLock> m_lock;
    std::unique_ptr<TSessionEnd> m_sessionEnd;
    std::unique_ptr<TLogWindow> m_main;
    std::unique_ptr<TSplashWindow> m_splash;
    std::unique_ptr<TCheckProgressWindow> m_check;
    std::unique_ptr<TRemovedMailReminder> m_popup;
    std::unique_ptr<TNewMailNotice> m_notify;
    std::unique_ptr<TTrayController> m_dm;
};
