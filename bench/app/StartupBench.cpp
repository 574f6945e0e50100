// How the tray program starts and idles with a data folder of a user of many months: 100,000 log records,
// 10,000 approved addresses and 5,000 control codes.
//   StartToEventLoop: from the start to the first turn of the event loop, the tray and the main window shown.
//   IdleProgram: the real program as a child process: resident memory once started, and the CPU time it uses
//   over 60 idle seconds (counters rss_MB and cpu_s).
#include "SiftGateProgram.h"

#include "common/DataFolder.h"
#include "engine/ProgramData.h"
#include "shell/MessageDialogs.h"
#include "shell/TrayController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <csignal>
#include <unistd.h>

namespace {

void WriteHistory(const QString& folder)
{
    SetDataFolder(folder);
    TProgramData data;
    data.LoadAll();
    const TDateTime now = Now();
    for (int i = 0; i < 100000; ++i)
        data.DeletedMailLog().AddEntry(QStringLiteral("sender%1@spam%2.test").arg(i).arg(i % 977),
                                       QStringLiteral("Sender %1").arg(i), false, i % 3 ? 0 : 100000 + i,
                                       1000 + i, now - (i % 30), QStringLiteral("offer number %1").arg(i),
                                       QStringLiteral("me@home.test"));
    for (int i = 0; i < 10000; ++i)
        data.ApprovedAddresses().AddCopy(
            TApprovedAddress(QStringLiteral("friend%1@good.test").arg(i), QString()));
    for (int i = 0; i < 5000; ++i)
        data.ControlCodes().IssueCode(QStringLiteral("asked%1@unknown.test").arg(i));
    auto account = std::make_unique<TMailAccount>();
    account->SetMailAddress(QStringLiteral("me@home.test"));
    account->SetPopServer(QStringLiteral("127.0.0.1"));
    account->SetPopPort(1); // nothing listens: the first tick's check fails at once
    account->SetPopAccount(QStringLiteral("me"));
    account->SetSmtpServer(QStringLiteral("127.0.0.1"));
    data.MailAccounts().Add(std::move(account));
    data.SaveAll();
    SetDataFolder(QString());
}

// The folder with the user's data, written once for every benchmark of the run.
QString DataFolderWithHistory()
{
    static QTemporaryDir dir;
    static const bool written = (WriteHistory(dir.path()), true);
    Q_UNUSED(written);
    return dir.path();
}

void StartToEventLoop(benchmark::State& state)
{
    const QString folder = DataFolderWithHistory();
    SetMessageDialogResponder([](const QString&, TMsgDlgType, TMsgDlgButtons) { return mrOk; });
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto program = std::make_unique<TSiftGateProgram>();
        if (program->Start({QStringLiteral("--data-dir"), folder}) !=
            TSiftGateProgram::StartResult::Running) {
            state.SkipWithError("the program did not start");
            break;
        }
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        program.reset(); // saves everything: not part of the start
    }
    SetMessageDialogResponder({});
}
BENCHMARK(StartToEventLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double ProcessCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readAll().split(')').last().trimmed().split(' ');
    // After the command: state is field 3, utime field 14 and stime field 15 (1-based, man 5 proc).
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

double ResidentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void IdleProgram(benchmark::State& state)
{
    const QString folder = DataFolderWithHistory();
    for (auto _ : state) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SIFTGATE_PROGRAM), {QStringLiteral("--data-dir"), folder});
        program.waitForStarted();
        QThread::sleep(5); // the start and its first tick are over
        const double rss = ResidentMegabytes(program.processId());
        const double before = ProcessCpuSeconds(program.processId());
        QElapsedTimer timer;
        timer.start();
        QThread::sleep(60);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["rss_MB"] = rss;
        state.counters["cpu_s"] = ProcessCpuSeconds(program.processId()) - before;
        ::kill(pid_t(program.processId()), SIGTERM);
        program.waitForFinished(30000);
    }
}
BENCHMARK(IdleProgram)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
