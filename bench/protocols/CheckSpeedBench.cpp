// Run by hand: build-*/bench/bin/bench_check_speed --benchmark_repetitions=5
// --benchmark_report_aggregates_only
//
// The check at the speed of the wire, side by side in one run on one generated mailbox of 4,000 varied
// messages in a loopback Dovecot: a dry-run check with and without PIPELINING beside bare loops that send
// the same TOP n 0 / LIST n commands (one at a time, and pipelined) and parse nothing; the check against a
// deleted-mail log of 100 and of 100,000 records; and 1,000 messages through a proxy that delays every
// byte by 20 ms each way. The machine's load average is printed in the context.
#include "common/DataFolder.h"
#include "engine/ProgramData.h"

#include "TestServers.h"

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using siftgate::test::DovecotServer;
using Clock = std::chrono::steady_clock;

// The two mailboxes have different users and sizes, so Mailbox generates each one separately.
constexpr int kCorpusSize = 4000;
constexpr int kProxySize = 1000;
const QString kCorpusUser = QStringLiteral("corpus4k");
const QString kProxyUser = QStringLiteral("corpus1k");
const QString kPassword = QStringLiteral("pw");
// Every generated message is addressed to this owner, and each check's account uses it as its mail
// address.
const QString kOwner = QStringLiteral("pat@example.org");

// ---- A corpus-like mailbox, generated deterministically --------------------------------------------------

struct TCorpus
{
    // Every draw comes from this one generator. The order of the calls therefore fixes every byte:
    // adding or reordering a single draw changes all messages after it.
    QRandomGenerator random;

    explicit TCorpus(quint32 seed) : random(seed) {}

    // Picks uniformly, with bounded(n) giving 0..n-1.
    template <class T> const T& Pick(const QList<T>& choices)
    {
        return choices.at(random.bounded(int(choices.size())));
    }
    QByteArray Word()
    {
        static const QList<QByteArray> words{
            "offer",   "cheap",    "meeting", "invoice",  "update", "account",  "free",    "urgent",
            "report",  "weekend",  "photos",  "pills",    "winner", "security", "project", "hello",
            "request", "reminder", "loan",    "discount", "order",  "shipping", "review",  "newsletter"};
        return Pick(words);
    }
    QByteArray Domain()
    {
        static const QList<QByteArray> tlds{"com", "net", "org", "de", "ru", "cn", "info", "biz", "co.uk"};
        // Gives a word, a number 0..399 and one of nine endings, for example "loan17.de".
        return Word() + QByteArray::number(random.bounded(400)) + "." + Pick(tlds);
    }
    // The draws happen in order: a word, a number 0..4999, then the domain's own draws.
    QByteArray Address() { return Word() + "." + QByteArray::number(random.bounded(5000)) + "@" + Domain(); }
    QByteArray Date()
    {
        static const QList<QByteArray> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        static const QList<QByteArray> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        static const QList<QByteArray> zones{"+0000", "-0500",       "+0200", "+0800",
                                             "GMT",   "-0700 (PDT)", "+0530"};
        // Years run 2003..2025 and hours 0..23. Minutes and seconds run 10..59, so they are never
        // a single digit.
        return Pick(days) + ", " + QByteArray::number(1 + random.bounded(28)) + " " + Pick(months) + " " +
               QByteArray::number(2003 + random.bounded(23)) + " " + QByteArray::number(random.bounded(24)) +
               ":" + QByteArray::number(10 + random.bounded(50)) + ":" +
               QByteArray::number(10 + random.bounded(50)) + " " + Pick(zones);
    }
    QByteArray Subject()
    {
        QByteArray subject = Word() + " " + Word() + " " + Word();
        // Case 0 is a base64 UTF-8 encoded word with non-ASCII bytes, case 1 is a Q-encoded
        // ISO-8859-1 word, and case 2 adds "Re: ". Cases 3 to 5 leave the subject plain, which is
        // half the draws.
        switch (random.bounded(6)) {
        case 0:
            return "=?UTF-8?B?" +
                   (subject + " \xe2\x80\x93 gr\xc3\xbc\xc3\x9f"
                              "e")
                       .toBase64() +
                   "?=";
        case 1:
            // replace changes subject in place, which is harmless because it is not used
            // afterwards.
            return "=?ISO-8859-1?Q?" + subject.replace(' ', '_') + "_f=FCr_Sie?=";
        case 2:
            return "Re: " + subject;
        default:
            return subject;
        }
    }
    // The header variety is drawn by chance per message: an empty Return-Path 1 time in 20, a bare
    // From 1 in 4, a Cc 1 in 5, no Date 1 in 30, list headers 1 in 6 and an SPF failure 1 in 8.
    // The body has 10..309 lines of six words. The number n in the Message-ID and in the boundary
    // keeps those values unique.
    QByteArray Message(int n)
    {
        const QByteArray from = Address();
        QByteArray m;
        if (random.bounded(20) == 0)
            m += "Return-Path: <>\n";
        else
            m += "Return-Path: <" + from + ">\n";
        // bounded(7) gives 0..6, so each message has 2 to 8 Received headers.
        const int hops = 2 + random.bounded(7);
        for (int i = 0; i < hops; ++i)
            m += "Received: from " + Domain() + " (" + Domain() + " [192.0.2." +
                 QByteArray::number(random.bounded(250)) + "])\n\tby mx" + QByteArray::number(i) +
                 ".example.org with ESMTP id " + QByteArray::number(random.generate(), 16) + "\n\tfor <" +
                 kOwner.toLatin1() + ">; " + Date() + "\n";
        m += "Message-ID: <" + QByteArray::number(random.generate64(), 36) + "." + QByteArray::number(n) +
             "@" + Domain() + ">\n";
        if (random.bounded(4) == 0)
            m += "From: " + from + "\n";
        else
            m += "From: \"" + Word() + " " + Word() + "\" <" + from + ">\n";
        m += "To: " + kOwner.toLatin1() + "\n";
        if (random.bounded(5) == 0)
            m += "Cc: " + Address() + ", " + Address() + "\n";
        m += "Subject: " + Subject() + "\n";
        if (random.bounded(30) != 0) // a few undated
            m += "Date: " + Date() + "\n";
        if (random.bounded(6) == 0)
            m += "List-Unsubscribe: <mailto:leave@" + Domain() + ">\nPrecedence: bulk\n";
        if (random.bounded(8) == 0)
            m += "Authentication-Results: mx.example.org; spf=fail smtp.mailfrom=" + from + "\n";
        m += "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b" + QByteArray::number(n) +
             "\"\n";
        m += "X-Mailer: " + Word() + " Mailer " + QByteArray::number(random.bounded(9)) + ".0\n\n";
        const int bodyLines = 10 + random.bounded(300);
        for (int i = 0; i < bodyLines; ++i)
            m += Word() + " " + Word() + " " + Word() + " " + Word() + " " + Word() + " " + Word() + "\n";
        return m;
    }
};

// The static list makes each user be created and filled only once per process, however many
// benchmarks ask for it. The fixed seed makes each mailbox the same on every run. main fills both
// mailboxes before any benchmark starts.
DovecotServer& Mailbox(const QString& user, int size)
{
    DovecotServer& dovecot = DovecotServer::instance();
    static QStringList filled;
    if (!filled.contains(user)) {
        dovecot.addUser(user, kPassword);
        TCorpus corpus(20261213);
        for (int n = 1; n <= size; ++n)
            dovecot.deliver(user, corpus.Message(n));
        filled.append(user);
    }
    return dovecot;
}

// ---- A proxy that holds every byte back for a while in each direction ------------------------------------

class TDelayProxy
{
public:
    // Binding to port 0 lets the system choose a free loopback port, and getsockname reads back
    // the chosen port for port(). The acceptor thread starts last, after m_listen and m_port are
    // set.
    TDelayProxy(quint16 upstreamPort, std::chrono::milliseconds delay)
        : m_upstream(upstreamPort), m_delay(delay)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        const int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
    }
    // Shutting the listening socket down makes a blocked accept return a negative value, which
    // ends Accept. Joining the workers then waits until each connection's reading threads have
    // seen their end and their writers have passed it on.
    ~TDelayProxy()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_acceptor.join();
        for (std::thread& t : m_workers)
            t.join();
    }
    quint16 port() const { return m_port; }

private:
    // One direction of one connection: chunks stamped with the time they may be sent. The reader
    // sets closed when its side ends.
    struct TPipe
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<Clock::time_point, QByteArray>> chunks;
        bool closed = false;
    };

    static sockaddr_in Loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void Accept()
    {
        while (!m_stop) {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0)
                return;
            // Each client gets its own upstream connection and four threads, one reader and one
            // writer for each direction.
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address = Loopback(m_upstream);
            ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            auto up = std::make_shared<TPipe>();
            auto down = std::make_shared<TPipe>();
            m_workers.emplace_back([=, this] { Read(client, up); });
            m_workers.emplace_back([=, this] { Write(server, up); });
            m_workers.emplace_back([=, this] { Read(server, down); });
            m_workers.emplace_back([=, this] { Write(client, down); });
        }
    }
    // Each chunk is stamped on arrival with now + m_delay. A read of 0 or less marks the pipe
    // closed and wakes the writer.
    void Read(int fd, std::shared_ptr<TPipe> pipe)
    {
        char chunk[65536];
        while (true) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            std::lock_guard lock(pipe->mutex);
            if (n <= 0) {
                pipe->closed = true;
                pipe->ready.notify_all();
                return;
            }
            pipe->chunks.emplace_back(Clock::now() + m_delay, QByteArray(chunk, n));
            pipe->ready.notify_all();
        }
    }
    // Waits for a chunk or the end. The lock is released while sleeping so the reader can keep
    // queueing. Because the writer sleeps until each chunk's stamp rather than for a fixed
    // m_delay, the delay stays the same per byte: with 20 ms, chunks arriving at 0 and 5 ms go out
    // at 20 and 25 ms, not at 20 and 45 ms.
    void Write(int fd, std::shared_ptr<TPipe> pipe)
    {
        std::unique_lock lock(pipe->mutex);
        while (true) {
            pipe->ready.wait(lock, [&] { return pipe->closed || !pipe->chunks.empty(); });
            // The end is passed on only once the queue is empty, so chunks still queued after the
            // close are delivered first.
            if (pipe->chunks.empty()) {
                ::shutdown(fd, SHUT_WR); // the other side ended: pass the end on
                return;
            }
            // The front entry is copied out before it is popped, so the bytes stay valid after the
            // lock is released.
            auto [due, bytes] = pipe->chunks.front();
            pipe->chunks.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(due);
            ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
            lock.lock();
        }
    }

    quint16 m_upstream;
    std::chrono::milliseconds m_delay;
    int m_listen = -1;
    quint16 m_port = 0;
    // The acceptor thread reads this flag while the destructor sets it.
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_workers;
};

// ---- The bare loops: a blocking socket, the same commands, no parsing -------------------------------------

class TBarePeer
{
public:
    // Throws if nothing accepts on the loopback port, so a missing server fails at once instead of
    // hanging.
    TBarePeer(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~TBarePeer() { ::close(m_fd); }

    void Send(const QByteArray& bytes)
    {
        // A partial send counts as a failure. Pipelined batches of 64 commands go out in one call.
        if (::send(m_fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size())
            throw std::runtime_error("send failed");
    }
    void Command(const QByteArray& line, const QByteArray& end)
    {
        Send(line + "\r\n");
        ReadUntil(end);
    }
    // m_start marks where the unread bytes begin. Bytes after a found marker stay in the buffer
    // for the next call, which pipelined replies arriving together need. For example, with "+OK
    // a\r\n+OK b\r\n" in the buffer, the first call to find "\r\n" sets m_start to 7 and the
    // second sets it to 14.
    void ReadUntil(const QByteArray& end)
    {
        while (true) {
            const qsizetype at = m_buffer.indexOf(end, m_start);
            if (at >= 0) {
                m_start = at + end.size();
                return;
            }
            // The consumed bytes are dropped only when more data is needed. Since the search
            // reruns over the whole rest, a marker split across two receives is still found.
            m_buffer.remove(0, m_start);
            m_start = 0;
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                throw std::runtime_error("connection closed");
            m_buffer.append(chunk, n);
        }
    }
    // Reads the greeting and then the one-line replies to USER, PASS and STAT, without checking
    // whether they say +OK.
    void LogIn(const QString& user)
    {
        ReadUntil("\r\n");
        Command("USER " + user.toLatin1(), "\r\n");
        Command("PASS " + kPassword.toLatin1(), "\r\n");
        Command("STAT", "\r\n");
    }

private:
    int m_fd = -1;
    QByteArray m_buffer;
    qsizetype m_start = 0;
};

void BM_BareOneAtATime(benchmark::State& state)
{
    DovecotServer& dovecot = Mailbox(kCorpusUser, kCorpusSize);
    for (auto _ : state) {
        TBarePeer peer(dovecot.port());
        peer.LogIn(kCorpusUser);
        for (int n = 1; n <= kCorpusSize; ++n) {
            // TOP n 0 returns a multi-line reply that ends with a lone dot line, while LIST n
            // returns one line. That makes 8,000 round trips per pass.
            peer.Command("TOP " + QByteArray::number(n) + " 0", "\r\n.\r\n");
            peer.Command("LIST " + QByteArray::number(n), "\r\n");
        }
        peer.Command("QUIT", "\r\n");
    }
    state.SetItemsProcessed(state.iterations() * kCorpusSize);
}

void BM_BarePipelined(benchmark::State& state)
{
    DovecotServer& dovecot = Mailbox(kCorpusUser, kCorpusSize);
    // Each batch sends 32 messages' TOP and LIST, which is 64 commands, and then reads their
    // replies in the same order.
    constexpr int kWindow = 32;
    for (auto _ : state) {
        TBarePeer peer(dovecot.port());
        peer.LogIn(kCorpusUser);
        for (int first = 1; first <= kCorpusSize; first += kWindow) {
            // 4,000 is 125 full windows, the last running from 3969 to 4000. The min keeps a
            // window from running past the last message when the size is not a multiple of 32.
            const int last = std::min(kCorpusSize, first + kWindow - 1);
            QByteArray commands;
            for (int n = first; n <= last; ++n)
                commands += "TOP " + QByteArray::number(n) + " 0\r\nLIST " + QByteArray::number(n) + "\r\n";
            peer.Send(commands);
            for (int n = first; n <= last; ++n) {
                peer.ReadUntil("\r\n.\r\n");
                peer.ReadUntil("\r\n");
            }
        }
        peer.Command("QUIT", "\r\n");
    }
    state.SetItemsProcessed(state.iterations() * kCorpusSize);
}

// ---- The check as the program runs it ---------------------------------------------------------------------

// Program data with a log of `records` records (senders of other mail, dated within the month), the item
// list loaded from it, and a few corpus senders approved, so that some messages are admitted.
struct TCheckSetup
{
    // The folder is declared before data, so it outlives the program data it holds.
    QTemporaryDir folder;
    std::unique_ptr<TProgramData> data;

    TCheckSetup(quint16 port, const QString& user, int records, bool pipelining)
    {
        SetDataFolder(folder.path());
        data = std::make_unique<TProgramData>();
        // The log's senders come from a separate generator with its own seed, so that drawing them
        // does not disturb the mailbox's sequence.
        TCorpus other(7);
        const TDateTime now = Now();
        for (int i = 0; i < records; ++i)
            data->DeletedMailLog().AddEntry(QString::fromLatin1(other.Address()),
                                            QString::fromLatin1(other.Word()), false, 0, 1000 + i,
                                            now - (i % 28), QString::fromLatin1(other.Subject()), kOwner);
        // The item list is loaded from the log so that the check starts from a log and list of the
        // chosen size.
        data->MailCheck().List().LoadFromLog(data->DeletedMailLog());
        TCorpus corpus(20261213); // the mailbox's own generator: its first senders
        for (int i = 0; i < 20; ++i)
            data->ApprovedAddresses().AddCopy(
                TApprovedAddress(QString::fromLatin1(corpus.Address()), QString()));
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(kOwner);
        account->SetPopServer(QStringLiteral("127.0.0.1"));
        account->SetPopPort(port);
        account->SetPopAccount(user);
        account->SetPopPassword(kPassword);
        data->MailAccounts().Add(std::move(account));
        data->MailCheck().SetDryRun(true);
        data->MailCheck().SetPipelining(pipelining);
        data->MailCheck().SetNetworkTimeout(60000);
    }
    ~TCheckSetup() { SetDataFolder(QString()); }

    bool Check()
    {
        return data->MailCheck().CheckAllAccounts(data->MailAccounts(), data->DeletedMailLog(), true);
    }
};

// Arguments: pipelining (0/1), log records.
void BM_DryRunCheck(benchmark::State& state)
{
    DovecotServer& dovecot = Mailbox(kCorpusUser, kCorpusSize);
    const bool pipelining = state.range(0) != 0;
    const int records = int(state.range(1));
    state.SetLabel(std::string(pipelining ? "pipelining" : "one at a time") + ", log " +
                   std::to_string(records));
    for (auto _ : state) {
        state.PauseTiming();
        // The setup is built and torn down with the clock paused, so only Check is timed.
        auto setup = std::make_unique<TCheckSetup>(dovecot.port(), kCorpusUser, records, pipelining);
        state.ResumeTiming();
        if (!setup->Check())
            state.SkipWithError("the check failed");
        state.PauseTiming();
        benchmark::DoNotOptimize(setup->data->DeletedMailLog().Count());
        setup.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCorpusSize);
}

// 1,000 messages through the proxy (20 ms each way). Argument: pipelining (0/1); one at a time only once,
// since it takes a minute and a half.
void BM_DryRunCheckThroughDelay(benchmark::State& state)
{
    DovecotServer& dovecot = Mailbox(kProxyUser, kProxySize);
    // Built once outside the loop and destroyed when the function returns, which joins all of its
    // threads.
    TDelayProxy proxy(dovecot.port(), std::chrono::milliseconds(20));
    const bool pipelining = state.range(0) != 0;
    state.SetLabel(pipelining ? "pipelining, 20 ms each way" : "one at a time, 20 ms each way");
    for (auto _ : state) {
        state.PauseTiming();
        auto setup = std::make_unique<TCheckSetup>(proxy.port(), kProxyUser, 100, pipelining);
        state.ResumeTiming();
        if (!setup->Check())
            state.SkipWithError("the check failed");
        state.PauseTiming();
        setup.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kProxySize);
}

// getloadavg returns how many averages it filled. The context is added only when all three were
// read.
void AddLoadContext(const char* name)
{
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        benchmark::AddCustomContext(name, std::to_string(load[0]) + " " + std::to_string(load[1]) + " " +
                                              std::to_string(load[2]));
}

} // namespace

BENCHMARK(BM_BareOneAtATime)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BarePipelined)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DryRunCheck)
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({1, 100000})
    ->Args({0, 100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_DryRunCheckThroughDelay)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
// Repetitions(1) overrides --benchmark_repetitions for this registration, so the slow
// one-at-a-time run happens only once.
BENCHMARK(BM_DryRunCheckThroughDelay)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

// The offscreen platform is chosen only when the caller has not set one. The load average is
// recorded before the mailboxes are generated, and the mailboxes are generated before any
// benchmark is timed.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    AddLoadContext("load_average_at_start");
    Mailbox(kCorpusUser, kCorpusSize); // generated before the clock runs
    Mailbox(kProxyUser, kProxySize);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The load at the end goes to stdout beside the report, for comparison with the context
    // recorded at the start.
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
