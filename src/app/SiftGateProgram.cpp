#include "SiftGateProgram.h"

#include "common/CommandLine.h"
#include "common/DataFolder.h"
#include "engine/DataFolderLock.h"
#include "shell/MessageDialogs.h"
#include "shell/NoticeWindows.h"
#include "shell/ProgramFolders.h"
#include "shell/RunGuarded.h"
#include "shell/SessionEnd.h"
#include "shell/TrayController.h"
#include "ui/LogWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTextStream>

#include <cstdio>

namespace {

// siftgate's options besides --help and --version: --data-dir DIR (or --data-dir=DIR), nothing else.
class TProgramCommandLine : public TCommandLine
{
public:
    TProgramCommandLine()
        : TCommandLine(
              QStringLiteral("siftgate"), QStringLiteral("[--data-dir DIR]"),
              QStringLiteral("Sift-Gate in the tray: protects POP3 mailboxes by challenge and response."))
    {
        AddDataDirOption();
    }
};

} // namespace

TSiftGateProgram::TSiftGateProgram() = default;

TSiftGateProgram::~TSiftGateProgram()
{
    m_dm.reset(); // saves every data file while the lock is still held
    m_notify.reset();
    m_popup.reset();
    m_check.reset();
    m_splash.reset();
    m_main.reset();
    m_lock.reset();
}

QString TSiftGateProgram::UsageText() const
{
    return m_usageError;
}

std::optional<int> TSiftGateProgram::AnswerWithoutDisplay(const QStringList& arguments)
{
    // The raw arguments may still hold the toolkit's own options: only --help and --version are taken here.
    TProgramCommandLine commandLine;
    const TCommandLine::Outcome outcome = commandLine.Parse(arguments);
    if (outcome != TCommandLine::Outcome::Help && outcome != TCommandLine::Outcome::Version)
        return std::nullopt;
    QTextStream out(stdout);
    QTextStream err(stderr);
    return commandLine.Answer(outcome, out, err);
}

TSiftGateProgram::StartResult TSiftGateProgram::Start(const QStringList& arguments)
{
    TProgramCommandLine commandLine;
    if (commandLine.Parse(arguments) != TCommandLine::Outcome::Run) {
        m_usageError = commandLine.UsageErrorText();
        return StartResult::UsageError;
    }
    const QString dataDirOption = commandLine.DataDir();
    // From here on a signal ends the program the clean way; one that arrives during the start is handled
    // as soon as the event loop runs.
    m_sessionEnd = std::make_unique<TSessionEnd>();
    connect(m_sessionEnd.get(), &TSessionEnd::EndRequested, this, [this] {
        if (m_dm)
            m_dm->Quit(); // stops the timer and any check, then asks for the quit
        else
            emit QuitRequested();
    });
    m_dataFolder = ChooseDataFolder(dataDirOption);
    if (!QFileInfo::exists(m_dataFolder)) {
        // The data files hold passwords: a folder made for them is the user's alone.
        QDir().mkpath(m_dataFolder);
        QFile::setPermissions(m_dataFolder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    SetDataFolder(m_dataFolder);

    // The lock comes before any data file is read or written: a second start touches nothing.
    m_lock = std::make_unique<TDataFolderLock>();
    if (!m_lock->TryLock()) {
        const bool another = m_lock->HeldByAnother();
        m_lock.reset();
        if (!another) {
            ShowMessageDialog(QStringLiteral("The data folder %1 cannot be used.")
                                  .arg(QDir::toNativeSeparators(m_dataFolder)),
                              TMsgDlgType::Error, mbOK);
            return StartResult::FolderUnusable;
        }
        std::fprintf(stderr, "%s\n", kAlreadyRunningText);
        ShowMessageDialog(QString::fromLatin1(kAlreadyRunningText), TMsgDlgType::Warning, mbOK);
        return StartResult::AlreadyRunning;
    }
    // A new data folder gets the delivered configuration, so the first challenge has its text.
    if (!ProvideDeliveredConfig(m_dataFolder))
        std::fprintf(stderr, "Sift-Gate: the delivered configuration could not be copied into %s\n",
                     qPrintable(m_dataFolder));

    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The session manager may end the process right after asking: save now.
        connect(gui, &QGuiApplication::commitDataRequest, this, [this] {
            RunGuarded("saving at the end of the session", [this] {
                // A running check has the data: it saves when it ends, and a quit waits for that.
                if (m_dm && !m_dm->JobRunning())
                    m_dm->SaveAll();
            });
        });
    }
    CreateWindows();
    return StartResult::Running;
}

void TSiftGateProgram::CreateWindows()
{
    m_splash = std::make_unique<TSplashWindow>();
    m_check = std::make_unique<TCheckProgressWindow>();
    m_popup = std::make_unique<TRemovedMailReminder>();
    m_notify = std::make_unique<TNewMailNotice>();
    m_splash->show();
    m_splash->repaint();

    // The controller first: the main window is handed it, and then joins it.
    m_dm = std::make_unique<TTrayController>(
        TShellWindows{nullptr, m_check.get(), m_popup.get(), m_notify.get()});
    connect(m_dm.get(), &TTrayController::CloseRequested, this, &TSiftGateProgram::QuitRequested);
    m_main = std::make_unique<TLogWindow>(*m_dm);
    m_dm->SetMainWindow(m_main.get());
    // Without a tray host the program would be invisible: the main window shows at start instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !m_main->isVisible())
        m_dm->OpenLogWindow();
}
