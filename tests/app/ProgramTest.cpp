// The tray program as a user meets it: the first start in an empty data folder, a second start while it
// runs, the end by a signal (logout, shutdown, kill) with nothing lost, and the installed tree.
#include "SiftGateProgram.h"

#include "common/DataFolder.h"
#include "engine/DataFolderLock.h"
#include "shell/MessageDialogs.h"
#include "shell/TrayController.h"
#include "storage/SecretIniFile.h"
#include "ui/LogWindow.h"

#include "FindChild.h"
#include "ScriptedServer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

using siftgate::test::Child;

#include <csignal>
#include <unistd.h>

namespace {

// The lock and configuration file names inside a data folder, as QString for the path calls below.
const QString kLock = QString::fromLatin1(kDataFolderLockName);
const QString kConfig = QString::fromLatin1(kConfigFileName);

// Every file of a folder with its bytes.
QMap<QString, QByteArray> Snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Walks subfolders and hidden files. A file that cannot be opened is left out. Keys are paths
    // relative to the folder, so two snapshots compare by name and content.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(file.fileName()), file.readAll());
    }
    return files;
}

// Runs the built program as a child process and kills it on destruction if it is still running.
// Standard error is kept as it is read, so each Stderr call returns everything printed so far.
class Program
{
public:
    explicit Program(const QString& executable, const QStringList& arguments,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        QProcessEnvironment env = environment;
        // The offscreen platform lets the program create its windows without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.start(executable, arguments);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString Stderr()
    {
        // readAllStandardError empties the pipe, so the text has to be collected here or a later
        // call would lose it.
        m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_stderr;
    }
    bool WaitForStderr(const QString& text)
    {
        // Polls for up to 20 seconds while events keep being processed.
        return QTest::qWaitFor([&] { return Stderr().contains(text); }, 20000);
    }
    // SIGTERM, as at logout or shutdown; the exit code, -1 when it did not end in time.
    int Terminate()
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(20000))
            return -1;
        // Drains what the program printed while it shut down.
        Stderr();
        // A crash or a death by signal counts as -1. So 0 shows the program caught SIGTERM and
        // left normally.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    QString m_stderr;
};

bool WaitForFile(const QString& path)
{
    // Polls for up to 20 seconds.
    return QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 20000);
}

TEST(ProgramStart, AnEmptyFolderGetsTheDeliveredConfigurationAndAQuitBySignalSavesAndUnlocks)
{
    QTemporaryDir dir;
    Program program(QStringLiteral(SIFTGATE_PROGRAM), {QStringLiteral("--data-dir"), dir.path()});
    // The configuration file appearing shows that start-up wrote the delivered configuration into
    // the empty folder.
    ASSERT_TRUE(WaitForFile(dir.filePath(kConfig))) << program.Stderr().toStdString();
    // Every group and other permission bit; none of them may be set on the file.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(dir.filePath(kConfig)).permissions() & others, QFileDevice::Permissions())
        << "the configuration holds passwords: owner only";
    TConfigSettings config;
    ASSERT_TRUE(config.Load(dir.filePath(kConfig)));
    EXPECT_FALSE(config.ChallengeText().isEmpty()) << "the first challenge has its text";
    ASSERT_TRUE(WaitForFile(dir.filePath(kLock)));

    // The lock exists while the program runs, so its absence afterwards shows the end released it.
    EXPECT_EQ(program.Terminate(), 0) << program.Stderr().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(kLock))) << "the lock is released";
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString::fromLatin1(kDeletedFileName))))
        << "everything was saved";
    EXPECT_FALSE(program.Stderr().contains(QStringLiteral("Unsuccessful"))) << program.Stderr().toStdString();
}

TEST(ProgramStart, ASecondStartWarnsAndTouchesNoFile)
{
    QTemporaryDir dir;
    Program first(QStringLiteral(SIFTGATE_PROGRAM), {QStringLiteral("--data-dir"), dir.path()});
    ASSERT_TRUE(WaitForFile(dir.filePath(kLock)));
    ASSERT_TRUE(WaitForFile(dir.filePath(kConfig)));
    // Taken once both files exist, so the comparison covers everything the first instance wrote at
    // start.
    const QMap<QString, QByteArray> before = Snapshot(dir.path());

    // Uses the "--data-dir=" form, so both spellings of the option are exercised.
    Program second(QStringLiteral(SIFTGATE_PROGRAM), {QStringLiteral("--data-dir=") + dir.path()});
    EXPECT_TRUE(second.WaitForStderr(QString::fromLatin1(kAlreadyRunningText)))
        << second.Stderr().toStdString();
    second.Process().kill(); // it waits in its warning dialog
    second.Process().waitForFinished(5000);
    // Compares names and bytes of every file, hidden ones included.
    EXPECT_EQ(Snapshot(dir.path()), before) << "byte for byte the same folder";
    EXPECT_EQ(first.Terminate(), 0);
}

TEST(ProgramStart, AWrongArgumentIsAUsageError)
{
    // "--data-folder" is not an option the program accepts; the expected answer is exit code 2 and
    // a usage line.
    Program program(QStringLiteral(SIFTGATE_PROGRAM), {QStringLiteral("--data-folder")});
    ASSERT_TRUE(program.Process().waitForFinished(20000));
    EXPECT_EQ(program.Process().exitCode(), 2);
    EXPECT_TRUE(program.Stderr().contains(QStringLiteral("usage: siftgate")));
}

// In this process: a log record that exists only in memory when SIGTERM arrives reaches its file.
TEST(ProgramEnd, SigtermWhileIdleSavesWhatIsOnlyInMemoryAndReleasesTheLock)
{
    QTemporaryDir dir;
    QStringList dialogs;
    // Answers every message dialog with OK and records its text, so no dialog blocks the run.
    SetMessageDialogResponder([&](const QString& text, TMsgDlgType, TMsgDlgButtons) {
        dialogs.append(text);
        return mrOk;
    });
    {
        // Runs in this process; leaving the block and destroying the object stands for the end
        // after the event loop.
        TSiftGateProgram program;
        ASSERT_EQ(program.Start({QStringLiteral("--data-dir"), dir.path()}),
                  TSiftGateProgram::StartResult::Running);
        ASSERT_NE(program.TrayController(), nullptr);
        EXPECT_TRUE(program.MainWindow()->isVisible()) << "no account (and no tray here): the window shows";
        // Added to the live log only; nothing saves it before the signal.
        program.TrayController()->DeletedMailLog().AddEntry(QStringLiteral("late@spam.test"), QString(),
                                                            false, 0, 100, Now(), QStringLiteral("unsaved"),
                                                            QStringLiteral("me@home.test"));
        QSignalSpy quit(&program, &TSiftGateProgram::QuitRequested);
        ::kill(::getpid(), SIGTERM);
        // The signal must become exactly one QuitRequested within ten seconds, while this process
        // keeps running.
        ASSERT_TRUE(QTest::qWaitFor([&] { return quit.count() == 1; }, 10000));
    } // the program ends here as after its event loop
    // A fresh log read from the file: exactly one record, with the subject "unsaved", shows the
    // in-memory entry was saved.
    TDeletedMailLog log;
    TSecretIniFile file(dir.filePath(QString::fromLatin1(kDeletedFileName)));
    log.LoadFromIni(file);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Items(0).Subject(), QStringLiteral("unsaved"));

    // A second start in the same folder returns Running only if the first one released the lock.
    TSiftGateProgram again;
    EXPECT_EQ(again.Start({QStringLiteral("--data-dir"), dir.path()}), TSiftGateProgram::StartResult::Running)
        << "the lock was released";
    // Clears the dialog responder and the data folder, which are process-wide and would leak into
    // later tests.
    SetMessageDialogResponder({});
    SetDataFolder(QString());
}

// SIGTERM while a check waits on a server that has fallen silent: the check gives up at once, the program
// ends within two seconds, and what was only in memory is on disk.
TEST(ProgramEnd, SigtermDuringACheckEndsItWithinTwoSecondsAndSaves)
{
    using S = siftgate::test::ScriptedServer;
    // The server answers the greeting, USER and PASS, then stops answering after STAT, so the
    // check hangs waiting for the STAT reply.
    S silent({S::Send("+OK ready"), S::Expect("USER *"), S::Send("+OK"), S::Expect("PASS *"), S::Send("+OK"),
              S::Expect("STAT"), S::GoSilent()});
    QTemporaryDir dir;
    {
        // Writes one account that points at that server into the configuration file before the
        // program starts.
        TMailAccounts accounts;
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(QStringLiteral("me@home.test"));
        account->SetPopServer(silent.host());
        account->SetPopPort(silent.port());
        account->SetPopAccount(QStringLiteral("me"));
        account->SetPopPassword(QStringLiteral("pw"));
        accounts.Add(std::move(account));
        TSecretIniFile file(dir.filePath(kConfig));
        accounts.SaveToIni(file);
        file.UpdateFile();
    }
    SetMessageDialogResponder([](const QString&, TMsgDlgType, TMsgDlgButtons) { return mrOk; });
    QElapsedTimer clock;
    {
        TSiftGateProgram program;
        ASSERT_EQ(program.Start({QStringLiteral("--data-dir"), dir.path()}),
                  TSiftGateProgram::StartResult::Running);
        // Stops the regular timer, so the forced tick below starts the only check.
        Child<QTimer>(*program.TrayController(), "tmrDefault")->stop();
        // In memory only; from the tick on the data is the check's until it ends.
        program.TrayController()->DeletedMailLog().AddEntry(QStringLiteral("late@spam.test"), QString(),
                                                            false, 0, 100, Now(), QStringLiteral("unsaved"),
                                                            QStringLiteral("me@home.test"));
        program.TrayController()->ForcedTick();
        // Waits until the server has received STAT, so the check is stuck in the silent wait when
        // the signal arrives.
        ASSERT_TRUE(QTest::qWaitFor([&] { return silent.received().contains("STAT"); }, 10000));
        QSignalSpy quit(&program, &TSiftGateProgram::QuitRequested);
        // Timing starts at the signal, not at program start.
        clock.start();
        ::kill(::getpid(), SIGTERM);
        ASSERT_TRUE(QTest::qWaitFor([&] { return quit.count() == 1; }, 2000));
    } // the program ends here as after its event loop
    // Measured after the block, so the program's destruction and its saving fall within the two
    // seconds.
    EXPECT_LT(clock.elapsed(), 2000);
    TDeletedMailLog log;
    TSecretIniFile file(dir.filePath(QString::fromLatin1(kDeletedFileName)));
    log.LoadFromIni(file);
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Items(0).Subject(), QStringLiteral("unsaved"));
    // The check was abandoned mid-session, so the server never sees a QUIT.
    EXPECT_FALSE(silent.received().contains("QUIT")) << "cut off in the middle: the server drops the session";
    SetMessageDialogResponder({});
    SetDataFolder(QString());
}

TEST(InstalledTree, StartsFindsItsFilesAndHasAValidDesktopEntry)
{
    QTemporaryDir prefix;
    QProcess install;
    // Installs the build tree into an empty prefix with cmake, allowing up to two minutes.
    install.start(QStringLiteral(SIFTGATE_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(SIFTGATE_BUILD_ROOT),
                   QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QDir root(prefix.path());
    // Each path is checked on its own, and a failure names the missing file.
    for (const char* path :
         {"bin/siftgate", "bin/siftgate-check", "bin/siftgate-data", "share/sift-gate/siftgate_config.sif",
          "share/sift-gate/help/index.html", "share/sift-gate/help/topic_3_1.html",
          "share/applications/sift-gate.desktop", "share/icons/hicolor/scalable/apps/sift-gate.svg"})
        EXPECT_TRUE(QFileInfo::exists(root.filePath(QString::fromLatin1(path)))) << path;

    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"),
                   {root.filePath(QStringLiteral("share/applications/sift-gate.desktop"))});
    ASSERT_TRUE(validate.waitForFinished(20000)) << "desktop-file-validate (desktop-file-utils) is installed";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    // An installed program keeps its data in the user's data folder, never beside its binary.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Puts HOME and the XDG folders inside the prefix, so the default data folder is known and no
    // real user folder is touched.
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("xdg")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    Program program(root.filePath(QStringLiteral("bin/siftgate")), {}, env);
    // The expected data folder: "Sift-Gate" under XDG_DATA_HOME.
    const QString dataFolder = root.filePath(QStringLiteral("xdg/Sift-Gate"));
    ASSERT_TRUE(WaitForFile(dataFolder + QStringLiteral("/") + kConfig)) << program.Stderr().toStdString();
    ASSERT_TRUE(WaitForFile(dataFolder + QStringLiteral("/") + kLock));
    // Neither group nor others may read the folder the program created.
    EXPECT_EQ(QFileInfo(dataFolder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions())
        << "a data folder made by the program is the user's alone";
    EXPECT_EQ(program.Terminate(), 0) << program.Stderr().toStdString();
    // No configuration file may appear beside the installed binary.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("bin/") + kConfig)));
}

} // namespace
