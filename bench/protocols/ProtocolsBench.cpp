// Run by hand: build-*/bench/bin/bench_protocols
#include "common/DataFolder.h"
#include "engine/ProgramData.h"
#include "protocols/HeaderEncoder.h"
#include "protocols/Pop3Session.h"

#include "TestCertificates.h"
#include "TestServers.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QStringList& SampleHeaderBlock()
{
    static const QStringList lines = {
        QStringLiteral("Return-Path: <newsletter@shop.example.com>"),
        QStringLiteral("Received: from mx.example.com (mx.example.com [192.0.2.1])"),
        QStringLiteral("\tby mail.example.org with ESMTP id 12345"),
        QStringLiteral("\tfor <pat@example.org>; Tue, 3 Jun 2003 10:20:30 +0200"),
        QStringLiteral("Received: from localhost by mx.example.com; Tue, 3 Jun 2003 10:20:29 +0200"),
        QStringLiteral("Message-ID: <20030603102030.12345@shop.example.com>"),
        QStringLiteral("From: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_dem_Shop?= <newsletter@shop.example.com>"),
        QStringLiteral("To: \"Pat\" <pat@example.org>, other@example.org"),
        QStringLiteral("Cc: team: a@example.org, b@example.org;"),
        QStringLiteral(
            "Subject: =?ISO-8859-1?Q?Unsere_Angebote_f=FCr_Sie?= =?UTF-8?B?4oCTIG51ciBoZXV0ZQ==?="),
        QStringLiteral("\tand a folded tail"),
        QStringLiteral("Date: Tue, 3 Jun 2003 10:20:30 +0200"),
        QStringLiteral("MIME-Version: 1.0"),
        QStringLiteral("Content-Type: multipart/alternative; boundary=\"b1\""),
        QStringLiteral("X-Mailer: Some Mailer 1.0"),
        QStringLiteral("List-Unsubscribe: <mailto:unsubscribe@shop.example.com>"),
    };
    return lines;
}

// Each iteration clears and refills one message, parses its headers, then pulls the To and Cc
// addresses and the sender, so one timed item is the whole header block taken from raw lines to
// addresses.
void BM_ParseHeaders(benchmark::State& state)
{
    TMailMessage message;
    qint64 bytes = 0;
    // Each line counts two extra characters for the CRLF it would carry on the wire, so the
    // reported throughput is close to wire size; "MIME-Version: 1.0" counts as 19, not 17.
    for (const QString& line : SampleHeaderBlock())
        bytes += line.size() + 2;
    for (auto _ : state) {
        // Clear runs inside the timed loop, so its cost is part of every measured parse.
        message.Clear();
        message.RawHeaders = SampleHeaderBlock();
        message.ParseHeaders();
        // A fresh list each iteration keeps it from growing across iterations; the To and Cc
        // extractions both append into this one list.
        QStringList recipients;
        ExtractAddresses(message.HeaderValue(QStringLiteral("To")), recipients);
        ExtractAddresses(message.HeaderValue(QStringLiteral("Cc")), recipients);
        // DoNotOptimize keeps the results live so the compiler cannot drop the calls that produce
        // them.
        benchmark::DoNotOptimize(SenderAddress(message.HeaderValue(QStringLiteral("From"))));
        benchmark::DoNotOptimize(recipients);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseHeaders);

void BM_DecodeHeaderValue(benchmark::State& state)
{
    // A plain prefix followed by two adjacent encoded words in different charsets, one in Q and
    // one in B form.
    const QString value =
        QStringLiteral("Re: =?ISO-8859-1?Q?Unsere_Angebote_f=FCr_Sie?= =?UTF-8?B?4oCTIG51ciBoZXV0ZQ==?=");
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeHeaderValue(value));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeHeaderValue);

// A hostile value: many "=?" that each look like a word start, with one "?=" at the very end. The cost must
// grow linearly with the length.
void BM_DecodeHostileValue(benchmark::State& state)
{
    // Each repeat adds 10 characters, plus 2 for the closing "?=", so Arg 1000 gives 10002
    // characters and Arg 100000 gives 1000002; time per byte should stay about equal across the
    // three sizes.
    const QString value = QStringLiteral("=?a?Q?x=Gx").repeated(state.range(0)) + QStringLiteral("?=");
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeHeaderValue(value));
    // value.size() counts UTF-16 code units, so "bytes" here means characters, not encoded bytes.
    state.SetBytesProcessed(state.iterations() * value.size());
}
BENCHMARK(BM_DecodeHostileValue)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A challenge subject built from a very long incoming subject.
void BM_EncodeLongSubject(benchmark::State& state)
{
    // The encoder is built once outside the loop, so only Encode is timed.
    const THeaderEncoder encoder(QLocale(QLocale::German));
    // The text is decoded from UTF-8 so the subject holds non-ASCII characters, and it is repeated
    // range(0) times; SetBytesProcessed below again counts QChars, not UTF-8 bytes.
    const QString subject = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                              "e ")
                                .repeated(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.Encode(subject));
    state.SetBytesProcessed(state.iterations() * subject.size());
}
BENCHMARK(BM_EncodeLongSubject)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One address list of state.range(0) entries: the cost must grow linearly.
void BM_ExtractAddresses(benchmark::State& state)
{
    QStringList parts;
    for (int i = 0; i < state.range(0); ++i)
        parts.append(QStringLiteral("Person %1 <person%1@example.org>").arg(i));
    // Joined with ", ", so Arg 1000 yields one string with 999 separators.
    const QString text = parts.join(QStringLiteral(", "));
    for (auto _ : state) {
        // A new list per iteration means each call starts empty and the measured work is exactly
        // one extraction.
        QStringList list;
        ExtractAddresses(text, list);
        benchmark::DoNotOptimize(list);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExtractAddresses)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// kUser and kPassword also go raw into the USER and PASS commands of BM_BareScan via toLatin1.
constexpr int kMailboxSize = 10000;
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("pw");

// The 10,000-message mailbox, filled once for the scan benchmarks.
siftgate::test::DovecotServer& Mailbox()
{
    // The immediately invoked lambda runs only on the first call, adding the user and delivering
    // all messages once; later calls return the same server reference.
    static siftgate::test::DovecotServer& dovecot = []() -> siftgate::test::DovecotServer& {
        siftgate::test::DovecotServer& server = siftgate::test::DovecotServer::instance();
        server.addUser(kUser, kPassword);
        QByteArray header;
        // Each line ends in LF, and the extra "\n" before the body below forms the empty line that
        // ends the header.
        for (const QString& line : SampleHeaderBlock())
            header += line.toUtf8() + "\n";
        for (int i = 0; i < kMailboxSize; ++i)
            server.deliver(kUser, header + "\nBody of message " + QByteArray::number(i) + "\n");
        return server;
    }();
    return dovecot;
}

// A new session per iteration, so log-on, STAT-like counting and disconnect are all inside the
// timed part.
void BM_Pop3Scan(benchmark::State& state)
{
    siftgate::test::DovecotServer& dovecot = Mailbox();
    for (auto _ : state) {
        TPop3Session session;
        session.Host = dovecot.host();
        session.Port = dovecot.port();
        session.UserId = kUser;
        session.Password = kPassword;
        session.Connect();
        // The loop follows the count the server reports, which the "messages" counter records,
        // while items processed assume kMailboxSize.
        const int count = session.MessageCount();
        TMailMessage message;
        for (int n = 1; n <= count; ++n) {
            // One message object is reused and cleared before every fetch.
            message.Clear();
            session.FetchHeader(n, message);
            benchmark::DoNotOptimize(session.FetchSize(n));
        }
        session.Disconnect();
        state.counters["messages"] = count;
    }
    state.SetItemsProcessed(state.iterations() * kMailboxSize);
}
// Iterations are fixed at 3 because one iteration makes two round trips per message, 20,000 in
// all.
BENCHMARK(BM_Pop3Scan)->Unit(benchmark::kMillisecond)->Iterations(3);

// The network part of a check of 4,000 messages (log-on, STAT, TOP n 0 and LIST n each, QUIT) in clear, over
// implicit TLS and after STLS: what TLS costs on loopback. Argument: the stored protection value.
constexpr int kCheckSize = 4000;
// A separate user gives the 4,000-message mailbox its own store on the same server instance; it
// shares kPassword.
const QString kCheckUser = QStringLiteral("bench4k");

siftgate::test::DovecotServer& CheckMailbox()
{
    static siftgate::test::DovecotServer& dovecot = []() -> siftgate::test::DovecotServer& {
        // The test authority is registered as trusted inside the once-only initializer, so it
        // happens before any TLS session connects.
        AddTrustedCaCertificatesForTests(siftgate::test::TestCertificates::instance().authority());
        siftgate::test::DovecotServer& server = siftgate::test::DovecotServer::instance();
        server.addUser(kCheckUser, kPassword);
        QByteArray header;
        for (const QString& line : SampleHeaderBlock())
            header += line.toUtf8() + "\n";
        for (int i = 0; i < kCheckSize; ++i)
            server.deliver(kCheckUser, header + "\nBody of message " + QByteArray::number(i) + "\n");
        return server;
    }();
    return dovecot;
}

// Any value other than None and StartTls is labelled "TLS".
const char* SecurityLabel(TSecurity security)
{
    return security == TSecurity::None ? "clear" : security == TSecurity::StartTls ? "STLS" : "TLS";
}

void BM_Pop3CheckBySecurity(benchmark::State& state)
{
    siftgate::test::DovecotServer& dovecot = CheckMailbox();
    // range(0) carries the integer value of a TSecurity enumerator, as registered with Arg below,
    // and is cast back here.
    const auto security = TSecurity(state.range(0));
    state.SetLabel(SecurityLabel(security));
    for (auto _ : state) {
        TPop3Session session;
        session.Host = dovecot.host();
        // Only implicit TLS uses the TLS port; STLS starts on the plain port, like the clear case.
        session.Port = security == TSecurity::ImplicitTls ? dovecot.tlsPort() : dovecot.port();
        session.Security = security;
        session.UserId = kCheckUser;
        session.Password = kPassword;
        session.Connect();
        const int count = session.MessageCount();
        TMailMessage message;
        for (int n = 1; n <= count; ++n) {
            message.Clear();
            session.FetchHeader(n, message);
            // Unlike BM_Pop3Scan, each header is also parsed, so the clear run here is a little
            // heavier than that scan per message.
            message.ParseHeaders();
            benchmark::DoNotOptimize(session.FetchSize(n));
        }
        session.Disconnect();
        state.counters["messages"] = count;
    }
    state.SetItemsProcessed(state.iterations() * kCheckSize);
}
BENCHMARK(BM_Pop3CheckBySecurity)
    ->Arg(int(TSecurity::None))
    ->Arg(int(TSecurity::ImplicitTls))
    ->Arg(int(TSecurity::StartTls))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The whole check of the 4,000-message mailbox as the program runs it (every message read and judged), as a
// dry run so that each iteration meets the same mailbox.
void BM_CheckAccountBySecurity(benchmark::State& state)
{
    siftgate::test::DovecotServer& dovecot = CheckMailbox();
    const auto security = TSecurity(state.range(0));
    state.SetLabel(SecurityLabel(security));
    // The temporary folder becomes the data folder before TProgramData is built, and is unset
    // again after the loop.
    QTemporaryDir folder;
    SetDataFolder(folder.path());
    TProgramData data;
    data.MailCheck().SetDryRun(true);
    TMailAccount account;
    account.SetMailAddress(QStringLiteral("pat@example.org"));
    account.SetPopServer(dovecot.host());
    account.SetPopPort(security == TSecurity::ImplicitTls ? dovecot.tlsPort() : dovecot.port());
    account.SetPopSecurity(security);
    account.SetPopAccount(kCheckUser);
    account.SetPopPassword(kPassword);
    // The counter starts at zero for each check; a failed check marks the run with an error, after
    // which the loop stops.
    for (auto _ : state) {
        int counter = 0;
        if (!data.MailCheck().CheckAccount(account, data.DeletedMailLog(), counter))
            state.SkipWithError("the check failed");
    }
    SetDataFolder(QString());
    state.SetItemsProcessed(state.iterations() * kCheckSize);
}
BENCHMARK(BM_CheckAccountBySecurity)
    ->Arg(int(TSecurity::None))
    ->Arg(int(TSecurity::ImplicitTls))
    ->Arg(int(TSecurity::StartTls))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same command exchange over a plain blocking socket: read up to the reply's end, parse nothing.
class TBarePeer
{
public:
    // inet_pton is given the host text, so it works only with a numeric IPv4 address, not a host
    // name; a failed connect throws.
    TBarePeer(const QString& host, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~TBarePeer() { ::close(m_fd); }

    // Appends CRLF, sends the whole line in one send call, then blocks until `end` has arrived.
    void Command(const QByteArray& line, const QByteArray& end)
    {
        const QByteArray bytes = line + "\r\n";
        if (::send(m_fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size())
            throw std::runtime_error("send failed");
        ReadUntil(end);
    }

    // Searches the buffered bytes for `end` and drops everything up to and including it, keeping
    // any bytes after it for the next call; otherwise reads up to 32 KiB more and tries again,
    // throwing when the peer closes or recv fails.
    void ReadUntil(const QByteArray& end)
    {
        while (true) {
            const qsizetype at = m_buffer.indexOf(end);
            if (at >= 0) {
                m_buffer.remove(0, at + end.size());
                return;
            }
            char chunk[32768];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                throw std::runtime_error("connection closed");
            m_buffer.append(chunk, n);
        }
    }

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

// The same mailbox and command order as BM_Pop3Scan, with a new connection each iteration, but
// replies are only scanned for their end marker.
void BM_BareScan(benchmark::State& state)
{
    siftgate::test::DovecotServer& dovecot = Mailbox();
    for (auto _ : state) {
        TBarePeer peer(dovecot.host(), dovecot.port());
        // The server greeting is read before any command is sent.
        peer.ReadUntil("\r\n");
        peer.Command("USER " + kUser.toLatin1(), "\r\n");
        peer.Command("PASS " + kPassword.toLatin1(), "\r\n");
        peer.Command("STAT", "\r\n");
        for (int n = 1; n <= kMailboxSize; ++n) {
            // A TOP reply is multi-line and ends with a line holding only a dot, hence
            // "\r\n.\r\n"; a LIST n reply is a single line.
            peer.Command("TOP " + QByteArray::number(n) + " 0", "\r\n.\r\n");
            peer.Command("LIST " + QByteArray::number(n), "\r\n");
        }
        peer.Command("QUIT", "\r\n");
    }
    state.SetItemsProcessed(state.iterations() * kMailboxSize);
}
BENCHMARK(BM_BareScan)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
