// The check on its own thread, seen from the windows: while it waits on a server that says nothing, the
// main window (with its list and the check window over it) keeps painting and the event loop answers at
// once; a Close from the tray in the middle of it ends the check within two seconds, with what it logged
// saved and the server left as after a failed attempt.
#include "ui/LogWindow.h"

#include "common/DataFolder.h"
#include "platform/LinuxPlatform.h"
#include "shell/MessageDialogs.h"
#include "shell/NoticeWindows.h"
#include "storage/SecretIniFile.h"
#include "ui/MailItemListModel.h"

#include "FindChild.h"
#include "ScriptedServer.h"
#include "TestServers.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

using siftgate::test::Child;
using siftgate::test::DovecotServer;
using siftgate::test::ScriptedServer;
using siftgate::test::SmtpServer;
using S = ScriptedServer;

namespace {

const QString kOwner = QStringLiteral("threadowner");
const QString kOwnerAddress = QStringLiteral("threadowner@home.test");

class ConnectedPlatform final : public TPlatform
{
public:
    QString HomeFolder() const override { return m_linux.HomeFolder(); }
    const TForeignMailStores& ForeignMailStores() const override { return m_linux.ForeignMailStores(); }
    bool IsInternetConnected() const override { return true; }

private:
    TLinuxPlatform m_linux;
};

// Counts the paint events of a widget.
class PaintCounter final : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Logs on and then says nothing after STAT: the check waits there for its reply.
ScriptedServer::Script SilentAfterStat()
{
    return {S::Send("+OK ready"), S::Expect("USER *"), S::Send("+OK"), S::Expect("PASS *"),
            S::Send("+OK in"),    S::Expect("STAT"),   S::GoSilent()};
}

class CheckThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDataFolder(m_dir.path());
        SetPlatform(&m_platform);
        SetMessageDialogResponder([this](const QString& text, TMsgDlgType, TMsgDlgButtons) {
            m_dialogs << text;
            return mrOk;
        });
        DovecotServer::instance().addUser(kOwner, QStringLiteral("secret"));
        SmtpServer::instance().clear();
    }
    void TearDown() override
    {
        m_dm.reset();
        m_window.reset();
        SetMessageDialogResponder({});
        SetPlatform(nullptr);
        SetDataFolder(QString());
    }

    // The main window on the screen with the check window beside it, over accounts on these ports.
    void Create(const QList<quint16>& ports)
    {
        m_dm = std::make_unique<TTrayController>(TShellWindows{nullptr, &m_check});
        m_window = std::make_unique<TLogWindow>(*m_dm);
        m_dm->SetMainWindow(m_window.get());
        Child<QTimer>(*m_dm, "tmrDefault")->stop();
        for (quint16 port : ports) {
            auto account = std::make_unique<TMailAccount>();
            account->SetMailAddress(kOwnerAddress);
            account->SetPopServer(QStringLiteral("127.0.0.1"));
            account->SetPopPort(port);
            account->SetPopAccount(kOwner);
            account->SetPopPassword(QStringLiteral("secret"));
            account->SetSmtpServer(SmtpServer::instance().host());
            account->SetSmtpPort(SmtpServer::instance().port());
            m_dm->MailAccounts().Add(std::move(account));
        }
        for (int i = 0; i < 50; ++i)
            m_dm->DeletedMailLog().AddEntry(QStringLiteral("old%1@spam.test").arg(i), QString(), false, 0,
                                            100, Now() - 1, QStringLiteral("old"), kOwnerAddress);
        m_dm->MailCheck().List().LoadFromLog(m_dm->DeletedMailLog());
        m_window->show();
        m_window->RefreshList(-1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // A stranger's message on the real server: the check logs it, and so writes the list, before it reaches
    // the silent one.
    static void DeliverStranger()
    {
        DovecotServer::instance().deliver(
            kOwner, QStringLiteral("From: stranger@any.domain\nTo: %1\nSubject: offer\nDate: %2\n\nbody\n")
                        .arg(kOwnerAddress, QDateTime::currentDateTime().toString(Qt::RFC2822Date))
                        .toUtf8());
    }

    static bool WaitForStat(const ScriptedServer& server)
    {
        return QTest::qWaitFor([&] { return server.received().contains("STAT"); }, 10000);
    }

    static int SavedLogRecords()
    {
        TDeletedMailLog log;
        TSecretIniFile file(DataFilePath(QString::fromLatin1(kDeletedFileName)));
        log.LoadFromIni(file);
        return log.Count();
    }

    QTemporaryDir m_dir;
    ConnectedPlatform m_platform;
    QStringList m_dialogs;
    TCheckProgressWindow m_check;
    std::unique_ptr<TLogWindow> m_window;
    std::unique_ptr<TTrayController> m_dm;
};

TEST_F(CheckThread, TheWindowsPaintAndTheEventLoopAnswersWhileTheCheckWaitsOnASilentServer)
{
    DeliverStranger();
    ScriptedServer silent(SilentAfterStat());
    Create({DovecotServer::instance().port(), silent.port()});
    m_dm->ForcedTick();
    ASSERT_TRUE(WaitForStat(silent));
    ASSERT_TRUE(m_check.isVisible());

    PaintCounter counter;
    Child<QTreeView>(*m_window, "lvMailItems")->viewport()->installEventFilter(&counter);
    // A 10 ms timer: how late each of its ticks comes is how long the event loop was kept from answering.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 worstLateness = 0;
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstLateness = std::max(worstLateness, now - last - 10);
        last = now;
        ++ticks;
        Child<QTreeView>(*m_window, "lvMailItems")
            ->viewport()
            ->update(); // the rows are drawn again, from the window's copy
    });
    timer.start();
    QTest::qWait(1500);
    timer.stop();

    EXPECT_TRUE(m_dm->CheckBusy()) << "the check was waiting on the server all along";
    EXPECT_EQ(m_dm->State(), TSchedulerState::Checking);
    RecordProperty("worstLatenessMs", int(worstLateness)); // in the XML report (--gtest_output=xml)
    EXPECT_LT(worstLateness, 100) << ticks << " ticks";
    EXPECT_GT(ticks, 50);
    EXPECT_GT(counter.paints, 10) << "the list was drawn during the check";
    EXPECT_EQ(m_window->Model()->rowCount(), 50) << "the rows as they were when the check began";
    EXPECT_EQ(m_window->Model()->index(0, int(TMailColumn::From)).data().toString().left(3), "old");
    m_dm.reset(); // before the server goes: the check is cut off, not failed by a closed connection
}

TEST_F(CheckThread, CloseFromTheTrayEndsACheckWithinTwoSecondsAndSavesWhatItLogged)
{
    // The first account logs, keeps and deletes a stranger's message; the second one's server falls silent.
    DeliverStranger();
    ScriptedServer silent(SilentAfterStat());
    Create({DovecotServer::instance().port(), silent.port()});
    QFile::remove(DataFilePath(QString::fromLatin1(kDeletedFileName)));
    m_dm->ForcedTick();
    ASSERT_TRUE(WaitForStat(silent));
    ASSERT_TRUE(m_dm->CheckBusy());

    QSignalSpy closeRequested(m_dm.get(), &TTrayController::CloseRequested);
    QElapsedTimer clock;
    clock.start();
    m_dm->Quit(); // the tray's Close
    ASSERT_EQ(closeRequested.count(), 1);
    m_dm.reset(); // as the program does once its event loop has ended
    EXPECT_LT(clock.elapsed(), 2000);

    EXPECT_EQ(SavedLogRecords(), 51) << "the stranger's record, logged during the check, is on disk";
    EXPECT_EQ(DovecotServer::instance().messageCount(kOwner), 0) << "deleted, and logged before";
    EXPECT_FALSE(silent.received().contains("DELE 1")) << "nothing deleted where the check was cut off";
    EXPECT_TRUE(m_dialogs.isEmpty()) << m_dialogs.join(u'|').toStdString();
}

} // namespace
