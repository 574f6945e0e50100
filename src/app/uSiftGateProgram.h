// The tray program as a whole: the start in its fixed order (the data-folder lock before any data file is
// read, the windows, the splash, the data module), and the clean end (everything saved, the lock released)
// whether it comes from the tray menu, the desktop session or a signal.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TDM;
class TDataFolderLock;
class TSessionEnd;
class TfrmCheck;
class TfrmMain;
class TfrmNotify;
class TfrmPopup;
class TfrmSplash_SIFTGATE;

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
    ~TSiftGateProgram() override; // destroys the data module (saving everything), then releases the lock

    // arguments: without the program name. Running: the event loop may start.
    StartResult Start(const QStringList& arguments);
    QString DataFolderInUse() const { return m_dataFolder; }

    TDM* DataModule() const { return m_dm.get(); }
    TfrmMain* MainWindow() const { return m_main.get(); }
    TfrmSplash_SIFTGATE* Splash() const { return m_splash.get(); }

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
    std::unique_ptr<TfrmMain> m_main;
    std::unique_ptr<TfrmSplash_SIFTGATE> m_splash;
    std::unique_ptr<TfrmCheck> m_check;
    std::unique_ptr<TfrmPopup> m_popup;
    std::unique_ptr<TfrmNotify> m_notify;
    std::unique_ptr<TDM> m_dm;
};
