// Run by hand: build/bench/bin/bench_imap --benchmark_repetitions=5 --benchmark_report_aggregates_only
//
// The IMAP header fetch at the speed of the wire, on one generated mailbox of 4,000 messages in a loopback
// Dovecot: a bare client that sends one UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER]) and reads the
// replies up to the tagged answer without parsing them, beside the session's header fetch (UID FETCH in
// chunks, every response parsed, each header handed over). Both stay logged in with INBOX examined; one
// iteration is one whole fetch.
#include "protocols/ImapSession.h"

#include "TestServers.h"

#include <QTcpSocket>

#include <benchmark/benchmark.h>

namespace {

constexpr int kMessages = 4000;
const QString kUser = QStringLiteral("imap4k");
const QString kPassword = QStringLiteral("pw");

void EnsureMailbox()
{
    static bool ready = false;
    if (ready)
        return;
    siftgate::test::DovecotServer& server = siftgate::test::DovecotServer::instance();
    server.addUser(kUser, kPassword);
    for (int i = 1; i <= kMessages; ++i) {
        const QByteArray n = QByteArray::number(i);
        server.deliver(kUser, "Return-Path: <sender" + n + "@example.org>\nReceived: from mx" + n +
                                  ".example.org by mail.example.net; Tue, 3 Jun 2025 10:20:30 +0200\n"
                                  "From: Sender " +
                                  n + " <sender" + n +
                                  "@example.org>\nTo: imap4k@example.net\n"
                                  "Subject: message number " +
                                  n +
                                  " about something\nDate: Tue, 3 Jun 2025 "
                                  "10:20:30 +0200\nMessage-ID: <" +
                                  n +
                                  ".bench@example.org>\nMIME-Version: 1.0\n"
                                  "Content-Type: text/plain; charset=utf-8\n\nBody of message " +
                                  n + "\n");
    }
    ready = true;
}

// Reads until a line starts with `tag`; false when the connection ends first.
bool ReadUntilTag(QTcpSocket& socket, const QByteArray& tag, QByteArray& buffer)
{
    while (true) {
        for (qsizetype start = 0, lf; (lf = buffer.indexOf('\n', start)) >= 0; start = lf + 1) {
            if (buffer.mid(start, tag.size()) == tag) {
                buffer.remove(0, lf + 1);
                return true;
            }
        }
        const qsizetype lastLf = buffer.lastIndexOf('\n');
        buffer.remove(0, lastLf + 1); // lines without the tag are done with
        if (!socket.waitForReadyRead(30000))
            return false;
        buffer += socket.readAll();
    }
}

void BM_BareSingleUidFetch(benchmark::State& state)
{
    EnsureMailbox();
    const auto& server = siftgate::test::DovecotServer::instance();
    QTcpSocket socket;
    socket.connectToHost(server.host(), server.imapPort());
    QByteArray buffer;
    if (!socket.waitForConnected(5000) || !ReadUntilTag(socket, "* OK", buffer)) {
        state.SkipWithError("no connection");
        return;
    }
    socket.write("a LOGIN imap4k pw\r\nb EXAMINE INBOX\r\n");
    ReadUntilTag(socket, "a ", buffer);
    ReadUntilTag(socket, "b ", buffer);
    qint64 bytes = 0;
    for (auto _ : state) {
        socket.write("c UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])\r\n");
        if (!ReadUntilTag(socket, "c ", buffer)) {
            state.SkipWithError("connection lost");
            return;
        }
        bytes += socket.bytesAvailable();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareSingleUidFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SessionHeaderFetch(benchmark::State& state)
{
    EnsureMailbox();
    const auto& server = siftgate::test::DovecotServer::instance();
    TImapSession session;
    session.Host = server.host();
    session.Port = server.imapPort();
    session.UserId = kUser;
    session.Password = kPassword;
    session.FetchChunk = int(state.range(0));
    session.Connect();
    session.Select(QStringLiteral("INBOX"), true);
    for (auto _ : state) {
        int count = 0;
        session.FetchHeaders([&](TImapHeader&& header) { count += header.Header.isEmpty() ? 0 : 1; });
        if (count != kMessages) {
            state.SkipWithError("headers missing");
            return;
        }
    }
    session.Disconnect();
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SessionHeaderFetch)->Arg(500)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
