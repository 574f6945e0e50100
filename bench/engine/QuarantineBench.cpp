// What keeping removed messages costs a check: one RETR and one owner-only file per removed message.
//   - the time per removed message of 10 kB and of 1 MB, with keeping on and off (the same check otherwise:
//     every message from an unknown sender, removed at once), against the harness's Dovecot;
//   - the growth of the peak resident memory over a check that keeps one 20 MB message (streamed to disk a
//     block at a time, so it should stay far below the message's size), with keeping off for comparison.
#include "engine/ProgramData.h"
#include "engine/Quarantine.h"

#include "common/DataFolder.h"

#include "TestServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using siftgate::test::DovecotServer;

namespace {

const QString kUser = QStringLiteral("keeper");

// A /proc/self/status value in MiB (VmRSS, VmHWM).
double StatusMiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Starts a new peak: VmHWM falls back to the current resident size.
void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QByteArray Message(int number, qsizetype bytes)
{
    QByteArray text = QStringLiteral("From: sender%1@unknown.test\nTo: %2@bench.test\nSubject: message %1\n"
                                     "Date: Mon, 1 Jun 2026 10:00:00 +0000\n\n")
                          .arg(number)
                          .arg(kUser)
                          .toUtf8();
    const QByteArray line = QByteArray(75, char('a' + number % 26)) + '\n';
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    return text;
}

class KeepingCheck
{
public:
    explicit KeepingCheck(bool keep)
    {
        SetDataFolder(m_dir.path());
        DovecotServer::instance().addUser(kUser, QStringLiteral("pw"));
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(kUser + QStringLiteral("@bench.test"));
        account->SetPopServer(DovecotServer::instance().host());
        account->SetPopPort(DovecotServer::instance().port());
        account->SetPopAccount(kUser);
        account->SetPopPassword(QStringLiteral("pw"));
        m_data.MailAccounts().Add(std::move(account));
        TGeneralParameters& general = m_data.Config().GeneralParameters();
        general.SetProgramMode(1); // unknown senders removed at once, no challenge
        general.SetKeepRemoved(keep);
        general.SetKeepMb(100000); // nothing goes for the folder's size while measuring
    }
    ~KeepingCheck() { SetDataFolder(QString()); }

    // A fresh mailbox of `count` messages, an empty log and an empty quarantine.
    void Fill(int count, qsizetype bytes)
    {
        DovecotServer::instance().addUser(kUser, QStringLiteral("pw"));
        for (int i = 0; i < count; ++i)
            DovecotServer::instance().deliver(kUser, Message(m_next++, bytes));
        m_data.DeletedMailLog().Clear();
        m_data.MailCheck().List().ClearAll(nullptr);
        QDir(m_data.MailCheck().Quarantine().Folder()).removeRecursively();
    }

    bool Check()
    {
        return m_data.MailCheck().CheckAllAccounts(m_data.MailAccounts(), m_data.DeletedMailLog(), true);
    }
    int Removed() { return m_data.DeletedMailLog().Count(); }
    int Kept()
    {
        int kept = 0;
        for (int i = 0; i < m_data.DeletedMailLog().Count(); ++i)
            kept += !m_data.MailCheck()
                         .Quarantine()
                         .FilePath(m_data.DeletedMailLog().Items(i).QuarantineFile)
                         .isEmpty();
        return kept;
    }

private:
    QTemporaryDir m_dir;
    TProgramData m_data;
    int m_next = 0;
};

// Arguments: message size in kB, messages per check, keeping on (1) or off (0).
void BM_CheckRemovingMessages(benchmark::State& state)
{
    const qsizetype bytes = qsizetype(state.range(0)) * 1024;
    const int count = int(state.range(1));
    const bool keep = state.range(2) != 0;
    KeepingCheck check(keep);
    for (auto _ : state) {
        state.PauseTiming();
        check.Fill(count, bytes);
        state.ResumeTiming();
        if (!check.Check()) {
            state.SkipWithError("the check failed");
            break;
        }
        state.PauseTiming();
        if (check.Removed() != count || check.Kept() != (keep ? count : 0))
            state.SkipWithError("not every message was removed (and kept)");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["ms/message"] =
        benchmark::Counter(double(state.iterations() * count) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckRemovingMessages)
    ->ArgNames({"kB", "messages", "keep"})
    ->Args({10, 200, 0})
    ->Args({10, 200, 1})
    ->Args({1024, 20, 0})
    ->Args({1024, 20, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Argument: keeping on (1) or off (0). One check of one 20 MB message; the growth of the peak resident memory
// over the check.
void BM_PeakMemoryKeepingA20MBMessage(benchmark::State& state)
{
    const bool keep = state.range(0) != 0;
    KeepingCheck check(keep);
    double growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        check.Fill(1, 20 * 1024 * 1024);
        ResetPeakMemory();
        const double before = StatusMiB("VmRSS:");
        state.ResumeTiming();
        if (!check.Check() || check.Kept() != (keep ? 1 : 0)) {
            state.SkipWithError("the message was not removed (and kept)");
            break;
        }
        growth = std::max(growth, StatusMiB("VmHWM:") - before);
    }
    state.counters["peak_growth_MiB"] = growth;
}
BENCHMARK(BM_PeakMemoryKeepingA20MBMessage)
    ->ArgName("keep")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
