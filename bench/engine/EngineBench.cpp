// How fast the engine is where mailboxes and lists grow large:
//   - a forced check of a 10,000-message Dovecot mailbox (messages per second, peak memory), once with every
//     message admitted (the mailbox stays as it is) and once with every message unknown in the marking mode
//     (each is logged once, then found again as a duplicate at every later check);
//   - classifying an unknown sender against 100,000 approved addresses.
#include "engine/MessageClassifier.h"
#include "engine/ProgramData.h"

#include "common/DataFolder.h"

#include "TestServers.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using siftgate::test::DovecotServer;

namespace {

// Each mailbox gets this many messages. RunChecks rejects a check whose total differs from it and
// multiplies the iteration count by it for the item and rate counters.
constexpr int kMailboxSize = 10000;

// Reads the VmHWM line of /proc/self/status, which is given in kB, and converts it to MiB. For
// example, "VmHWM:   204800 kB" gives 200. It returns 0 when the file cannot be opened or has no
// such line.
double PeakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void FillMailbox(const QString& user, const QString& sender)
{
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.addUser(user, QStringLiteral("pw"));
    for (int i = 0; i < kMailboxSize; ++i)
        dovecot.deliver(user, QStringLiteral("From: %1\nTo: %2@bench.test\nSubject: message %3\n"
                                             "Date: Mon, 1 Jun 2026 10:00:00 +0000\n\nbody %3\n")
                                  .arg(sender.contains(QLatin1String("%1")) ? sender.arg(i) : sender, user)
                                  .arg(i)
                                  .toUtf8());
}

// The POP password must match the "pw" that FillMailbox gave the Dovecot user, or every check
// fails at login.
void AddAccount(TProgramData& data, const QString& user)
{
    auto account = std::make_unique<TMailAccount>();
    account->SetMailAddress(user + QStringLiteral("@bench.test"));
    account->SetPopServer(DovecotServer::instance().host());
    account->SetPopPort(DovecotServer::instance().port());
    account->SetPopAccount(user);
    account->SetPopPassword(QStringLiteral("pw"));
    data.MailAccounts().Add(std::move(account));
}

// A failed check marks the run with an error but does not leave the loop, so the counters are
// still set afterwards.
void RunChecks(benchmark::State& state, TProgramData& data)
{
    for (auto _ : state) {
        const bool ok = data.MailCheck().CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true);
        if (!ok || data.MailCheck().TotalMessages() != kMailboxSize)
            state.SkipWithError("the check failed");
    }
    state.SetItemsProcessed(state.iterations() * kMailboxSize);
    // kIsRate divides by the elapsed time. For example, 3 iterations of 10,000 messages in 6 s
    // gives 5,000 messages/s.
    state.counters["messages/s"] =
        benchmark::Counter(double(state.iterations() * kMailboxSize), benchmark::Counter::kIsRate);
    // VmHWM is the peak for the whole process so far, so it also covers whatever ran earlier in
    // the same process.
    state.counters["peak_MiB"] = PeakMemoryMiB();
}

void BM_CheckAdmittedMailbox(benchmark::State& state)
{
    // The temporary folder is declared first so that it is destroyed last, after data. The data
    // folder is set before TProgramData is constructed and cleared before this function returns.
    QTemporaryDir dir;
    SetDataFolder(dir.path());
    FillMailbox(QStringLiteral("admitted"), QStringLiteral("friend@bench.test"));
    TProgramData data;
    AddAccount(data, QStringLiteral("admitted"));
    // Approving the one sender that FillMailbox used for every message lets all 10,000 messages
    // through.
    data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend@bench.test"), QString()));
    RunChecks(state, data);
    SetDataFolder(QString());
}
BENCHMARK(BM_CheckAdmittedMailbox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CheckMarkedMailbox(benchmark::State& state)
{
    QTemporaryDir dir;
    SetDataFolder(dir.path());
    // The "%1" gives each message a different sender, and none of them is approved.
    FillMailbox(QStringLiteral("marked"), QStringLiteral("sender%1@unknown.test"));
    TProgramData data;
    AddAccount(data, QStringLiteral("marked"));
    data.Config().GeneralParameters().SetProgramMode(2);
    RunChecks(state, data);
    SetDataFolder(QString());
}
BENCHMARK(BM_CheckMarkedMailbox)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The approved-address list answers through its own hash, so the cost should not grow with the list.
void BM_ClassifyAgainstApprovedAddresses(benchmark::State& state)
{
    // The benchmark is registered with 1,000 and with 100,000. Similar times for the two show that
    // the lookup does not grow with the list.
    const int approved = int(state.range(0));
    TProgramData data;
    for (int i = 0; i < approved; ++i)
        data.ApprovedAddresses().AddCopy(
            TApprovedAddress(QStringLiteral("person%1@example.org").arg(i), QString()));
    auto account = std::make_unique<TMailAccount>();
    account->SetMailAddress(QStringLiteral("me@home.test"));
    data.MailAccounts().Add(std::move(account));
    TMailItem item;
    item.SetFromAddress(QStringLiteral("stranger@unknown.test"));
    item.SetSubject(QStringLiteral("a subject with 123456 digits"));
    const QStringList to{QStringLiteral("me@home.test")};
    const QStringList cc{QStringLiteral("a@b.test"), QStringLiteral("c@d.test")};
    TClassifierLists lists{data.Config().AcceptedWords(), data.ApprovedAddresses(), data.ApprovedDomains(),
                           data.MailAccounts(),           data.ControlCodes(),      nullptr};
    for (auto _ : state) {
        // The only account was added as item 0. Its stranger sender is never in the approved list,
        // so each call takes the full path through the lookup.
        const TClassification result = ClassifyMessage(item, data.MailAccounts().Items(0), cc, to, lists);
        benchmark::DoNotOptimize(result.admitted);
    }
    // Each iteration classifies one message, so this rate is messages per second.
    state.counters["messages/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClassifyAgainstApprovedAddresses)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
