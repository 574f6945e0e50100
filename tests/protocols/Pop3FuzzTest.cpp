// Random and mutated server replies for the POP3 client: a greeting, the login, STAT, CAPA, TOP and LIST
// of a few messages (one command at a time or pipelined), RETR, DELE and QUIT, with multi-line replies and
// dot-stuffing, damaged byte by byte and reply by reply (replies dropped, doubled, swapped, sent ahead or all
// at once, "+OK" turned into "-ERR", numbers out of range, terminators lost, line ends cut, overlong lines).
// The client either completes with the results the replies describe or raises an ESiftGate: never a crash,
// a hang or any other exception, and the calls documented never to raise do not. A well-formed conversation
// must give exactly the results it describes, so the harness itself is tested too.
//
// The replies come from the server of Pop3ReplyServer.h, both through the client's own plain-connection path
// and through a socket handed in by the socket factory.
// The random generator starts from a fixed value, so a failure repeats; every wait has a short time-out.
#include "Pop3ReplyServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

using namespace siftgate::test;

namespace {

using TRandom = std::mt19937;

int Pick(TRandom& random, int below)
{
    return std::uniform_int_distribution<int>(0, below - 1)(random);
}

// Ends the program with the input at hand when one run takes far longer than its time-outs allow: a hang
// becomes a failure that names its input instead of a stuck test.
class TWatchdog
{
public:
    TWatchdog()
        : m_thread([this] {
              std::unique_lock lock(m_mutex);
              while (!m_stop) {
                  if (m_armed && std::chrono::steady_clock::now() > m_deadline) {
                      std::fprintf(stderr, "POP3 fuzz run hangs; its replies:\n%s\n", m_input.constData());
                      std::abort();
                  }
                  m_wake.wait_for(lock, std::chrono::milliseconds(200));
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Arm(const QByteArray& input)
    {
        std::lock_guard lock(m_mutex);
        m_input = input;
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        m_armed = true;
    }
    void Disarm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_armed = false;
    QByteArray m_input;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;
};

// ---- The mailbox a conversation describes ----

struct TMailbox
{
    QList<QStringList> headers;         // per message, as the client must give them (not stuffed)
    QList<QList<QByteArray>> topBodies; // body lines some servers send after the header block of TOP n 0
    QList<int> sizes;
    QList<QByteArray> text; // message 1 as RETR gives it
    bool askCapa = false;
    bool pipelining = false; // the server lists PIPELINING
};

QByteArray Stuffed(const QByteArray& line)
{
    return line.startsWith('.') ? '.' + line : line;
}

QByteArray RandomBytes(TRandom& random, const QByteArray& alphabet, int maxLength)
{
    QByteArray bytes;
    const int length = Pick(random, maxLength + 1);
    for (int i = 0; i < length; ++i)
        bytes += alphabet[Pick(random, int(alphabet.size()))];
    return bytes;
}

TMailbox RandomMailbox(TRandom& random)
{
    TMailbox mailbox;
    const int count = Pick(random, 6);
    for (int n = 1; n <= count; ++n) {
        QStringList headers = {QStringLiteral("From: \"Sender %1\" <s%1@example.com>").arg(n),
                               QStringLiteral("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= %1").arg(n),
                               QStringLiteral("Date: Tue, 3 Jun 2003 10:20:30 +0200")};
        const int extra = Pick(random, 4);
        for (int e = 0; e < extra; ++e)
            headers.insert(Pick(random, int(headers.size()) + 1),
                           QString::fromLatin1(Pick(random, 2) ? "." : "X-") +
                               QString::fromLatin1(RandomBytes(random, "abc.: \t-", 20)) + u'x');
        mailbox.headers += headers;
        QList<QByteArray> body;
        const int bodyLines = Pick(random, 3);
        for (int b = 0; b < bodyLines; ++b)
            body += RandomBytes(random, "ab. \t", 6);
        mailbox.topBodies += body;
        mailbox.sizes += Pick(random, 100000);
    }
    const int lines = Pick(random, 12);
    for (int l = 0; l < lines; ++l)
        mailbox.text += RandomBytes(random, QByteArray("ab.. \t\x80\xff\xc3", 9) + QByteArray(1, '\0'), 30);
    mailbox.askCapa = Pick(random, 2);
    mailbox.pipelining = Pick(random, 2);
    return mailbox;
}

QByteArray MultiLine(const QByteArray& status, const QList<QByteArray>& lines)
{
    QByteArray reply = status + "\r\n";
    for (const QByteArray& line : lines)
        reply += Stuffed(line) + "\r\n";
    return reply + ".\r\n";
}

// The replies in the order of the commands the client sends for the mailbox (see RunCheckSteps).
QList<QByteArray> Replies(const TMailbox& mailbox)
{
    const qsizetype count = mailbox.headers.size();
    qint64 total = 0;
    for (int size : mailbox.sizes)
        total += size;
    QList<QByteArray> replies = {"+OK POP3 ready\r\n", "+OK\r\n", "+OK logged in\r\n",
                                 "+OK " + QByteArray::number(count) + ' ' + QByteArray::number(total) +
                                     "\r\n"};
    if (mailbox.askCapa) {
        QList<QByteArray> capabilities = {"TOP", "UIDL", "USER"};
        if (mailbox.pipelining)
            capabilities.insert(1, "PIPELINING");
        replies += MultiLine("+OK Capability list follows", capabilities);
    }
    for (qsizetype n = 0; n < count; ++n) {
        QList<QByteArray> top;
        for (const QString& line : mailbox.headers[n])
            top += line.toUtf8();
        if (!mailbox.topBodies[n].isEmpty()) {
            top += QByteArray(); // the blank line that ends the header block
            top += mailbox.topBodies[n];
        }
        replies += MultiLine("+OK", top);
        replies += "+OK " + QByteArray::number(n + 1) + ' ' + QByteArray::number(mailbox.sizes[n]) + "\r\n";
    }
    if (count > 0) {
        replies += MultiLine("+OK message follows", mailbox.text);
        replies += "+OK marked\r\n";
    }
    replies += "+OK bye\r\n";
    return replies;
}

// ---- Damage ----

void DamageBytes(QByteArray& reply, TRandom& random)
{
    static const QList<QByteArray> inserts = {"\r\n", "\n",   "\r", QByteArray(1, '\0'), ".\r\n", "..", ".",
                                              "+OK",  "-ERR", " ",  "\xff\xfe",          "+OK-"};
    static const QList<QByteArray> numbers = {"0",           "-1", "-7", "2147483647", "2147483648",
                                              "99999999999", "x",  "",   "1 2"};
    const int at = Pick(random, int(reply.size()) + 1);
    switch (Pick(random, 7)) {
    case 0:
        reply.insert(at, inserts[Pick(random, int(inserts.size()))]);
        break;
    case 1:
        reply.remove(at, 1 + Pick(random, 8));
        break;
    case 2:
        reply.truncate(at);
        break;
    case 3:
        if (at < reply.size())
            reply[at] = char(Pick(random, 256));
        break;
    case 4: { // one of its numbers out of range, or not a number
        QList<std::pair<qsizetype, qsizetype>> runs;
        for (qsizetype i = 0; i < reply.size(); ++i) {
            qsizetype end = i;
            while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9')
                ++end;
            if (end > i)
                runs += {i, end - i};
            i = end;
        }
        if (!runs.isEmpty()) {
            const auto [start, length] = runs[Pick(random, int(runs.size()))];
            reply.replace(start, length, numbers[Pick(random, int(numbers.size()))]);
        }
        break;
    }
    case 5:
        reply.replace("\r\n", "\n");
        break;
    default:
        if (reply.startsWith("+OK"))
            reply.replace(0, 3, "-ERR");
        else if (reply.startsWith("-ERR"))
            reply.replace(0, 4, "+OK");
        break;
    }
}

void Damage(QList<QByteArray>& replies, TRandom& random)
{
    const int edits = 1 + Pick(random, 4);
    for (int e = 0; e < edits && !replies.isEmpty(); ++e) {
        const int at = Pick(random, int(replies.size()));
        switch (Pick(random, 8)) {
        case 0:
            replies.removeAt(at);
            break;
        case 1:
            replies.insert(at, replies[at]);
            break;
        case 2:
            if (at + 1 < replies.size())
                replies.swapItemsAt(at, at + 1);
            break;
        case 3: // two replies for one command
            if (at + 1 < replies.size())
                replies[at] += replies.takeAt(at + 1);
            break;
        case 4:
            if (replies[at].endsWith(".\r\n"))
                replies[at].chop(3);
            break;
        case 5:
            if (Pick(random, 20) == 0) // a line past the bound of 1 MiB, now and then (it is slow)
                replies[at].insert(Pick(random, int(replies[at].size()) + 1),
                                   QByteArray(kMaxLineLength + 10, 'x'));
            else
                replies[at].insert(Pick(random, int(replies[at].size()) + 1), QByteArray(2000, 'y') + "\r\n");
            break;
        default:
            DamageBytes(replies[at], random);
            break;
        }
    }
}

// ---- The client ----

QByteArray Show(const QList<QByteArray>& replies)
{
    QByteArray text;
    for (const QByteArray& reply : replies) {
        QByteArray shown = reply.size() > 300
                               ? reply.left(300) + "...(" + QByteArray::number(reply.size()) + " bytes)"
                               : reply;
        text += shown.replace('\r', "\\r").replace('\n', "\\n").replace('\0', "\\0") + "\n";
    }
    return text;
}

void Fail(const std::string& what)
{
    ADD_FAILURE() << what;
}

class Pop3Fuzz : public ::testing::Test
{
protected:
    TReplyServer server;
    TWatchdog watchdog;
};

} // namespace

TEST_F(Pop3Fuzz, WellFormedConversationsGiveExactlyTheirMailbox)
{
    ASSERT_NE(server.Port(), 0);
    TRandom random(1939);
    for (int i = 0; i < 200; ++i) {
        const TMailbox mailbox = RandomMailbox(random);
        const QList<QByteArray> replies = Replies(mailbox);
        // Replies sent ahead of their commands are out of step with a window of commands in flight.
        const bool allAtOnce = Pick(random, 3) == 0 && !(mailbox.askCapa && mailbox.pipelining);
        const bool throughFactory = Pick(random, 2);
        server.Queue({replies, allAtOnce, true});
        watchdog.Arm(Show(replies));
        const int count = int(mailbox.headers.size());
        const TCheckResult result =
            RunCheckSteps(server.Port(), throughFactory, mailbox.askCapa, count, Fail);
        watchdog.Disarm();

        EXPECT_TRUE(result.completed) << result.failure.toStdString();
        EXPECT_EQ(result.count, count);
        EXPECT_EQ(result.pipelining, mailbox.askCapa && mailbox.pipelining);
        EXPECT_EQ(result.headerRead, QList<bool>(count, true));
        EXPECT_EQ(result.headers, mailbox.headers);
        EXPECT_EQ(result.sizes, mailbox.sizes);
        EXPECT_EQ(result.retrieved, count > 0);
        EXPECT_EQ(result.text, count > 0 ? mailbox.text : QList<QByteArray>());
        EXPECT_EQ(result.deleted, count > 0);
        if (::testing::Test::HasFailure())
            FAIL() << "conversation " << i << (allAtOnce ? " (all at once)" : "")
                   << (throughFactory ? " (factory socket)" : "") << ":\n"
                   << Show(replies).toStdString();
    }
}

TEST_F(Pop3Fuzz, DamagedConversationsEndInResultsOrAnESiftGate)
{
    ASSERT_NE(server.Port(), 0);
    TRandom random(110);
    for (int i = 0; i < 1500; ++i) {
        const TMailbox mailbox = RandomMailbox(random);
        QList<QByteArray> replies = Replies(mailbox);
        Damage(replies, random);
        const bool allAtOnce = Pick(random, 4) == 0;
        const bool throughFactory = Pick(random, 2);
        server.Queue({replies, allAtOnce, false});
        watchdog.Arm(Show(replies));
        RunCheckSteps(server.Port(), throughFactory, mailbox.askCapa, -1, Fail);
        watchdog.Disarm();
        if (::testing::Test::HasFailure())
            FAIL() << "conversation " << i << (allAtOnce ? " (all at once)" : "")
                   << (throughFactory ? " (factory socket)" : "") << ":\n"
                   << Show(replies).toStdString();
    }
}

// One mailbox read one command at a time and with the window in flight gives the same results; the window's
// replies lost, doubled (two answers to one command) or swapped end the attempt before a deletion is
// confirmed, whichever reply it hits.
TEST_F(Pop3Fuzz, PipelinedAndOneAtATimeAgreeAndAWindowOutOfStepDeletesNothing)
{
    ASSERT_NE(server.Port(), 0);
    TRandom random(2449);
    for (int i = 0; i < 300; ++i) {
        TMailbox mailbox = RandomMailbox(random);
        if (mailbox.headers.isEmpty())
            continue;
        const int count = int(mailbox.headers.size());
        TCheckResult results[2];
        for (const bool pipelined : {false, true}) {
            mailbox.askCapa = mailbox.pipelining = pipelined;
            const QList<QByteArray> replies = Replies(mailbox);
            server.Queue({replies, false, true});
            watchdog.Arm(Show(replies));
            results[pipelined] = RunCheckSteps(server.Port(), Pick(random, 2), pipelined, count, Fail);
            watchdog.Disarm();
            EXPECT_TRUE(results[pipelined].completed) << results[pipelined].failure.toStdString();
            EXPECT_EQ(results[pipelined].pipelining, pipelined);
        }
        EXPECT_EQ(results[1].headers, results[0].headers);
        EXPECT_EQ(results[1].sizes, results[0].sizes);
        EXPECT_EQ(results[1].text, results[0].text);
        EXPECT_TRUE(results[1].deleted && results[0].deleted);

        // The window's replies follow login, STAT and CAPA; RETR's reply comes right after them.
        QList<QByteArray> replies = Replies(mailbox);
        const int first = 5;
        const int retr = first + 2 * count;
        const int at = first + Pick(random, 2 * count);
        const char* damage = "";
        switch (Pick(random, 3)) {
        case 0:
            replies.removeAt(at);
            damage = "lost";
            break;
        case 1: {
            const int doubled = Pick(random, 4) == 0 ? retr : at;
            replies[doubled] += replies[doubled];
            damage = "doubled";
            break;
        }
        default:
            replies.swapItemsAt(at, at + 1);
            damage = "swapped";
            break;
        }
        server.Queue({replies, false, false});
        watchdog.Arm(Show(replies));
        const TCheckResult damaged = RunCheckSteps(server.Port(), Pick(random, 2), true, count, Fail);
        watchdog.Disarm();
        EXPECT_FALSE(damaged.completed && damaged.deleted) << damage << ": a deletion was confirmed";
        if (::testing::Test::HasFailure())
            FAIL() << "mailbox " << i << ", " << damage << ":\n" << Show(replies).toStdString();
    }
}
