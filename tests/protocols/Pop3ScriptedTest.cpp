// POP3 and the shared reply reader against a scripted server: what a real server cannot be made to do.
#include "protocols/Pop3Session.h"

#include "ScriptedServer.h"
#include "TestServers.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using siftgate::test::ScriptedServer;
using S = ScriptedServer;

namespace {

// The session time-out of most cases here: short, so a silent server ends a case quickly. The
// failure reasons below show it as 0.4 s.
constexpr int kShortTimeoutMs = 400;

// The greeting and the USER/PASS exchange that every logged-in script begins with. The expected
// lines match the credentials Prepare sets, so the two must change together.
S::Script Login()
{
    return {S::Send("+OK ready"), S::Expect("USER u"), S::Send("+OK"), S::Expect("PASS p"), S::Send("+OK")};
}

// Lets each case script only the steps that follow login.
S::Script LoginThen(const S::Script& more)
{
    return Login() + more;
}

// Points the session at the scripted server with the user, password and short time-out that Login
// expects. The assertion fails the test when the server could not listen.
void Prepare(TPop3Session& session, const ScriptedServer& server)
{
    ASSERT_TRUE(server.listening());
    session.Host = server.host();
    session.Port = server.port();
    session.UserId = QStringLiteral("u");
    session.Password = QStringLiteral("p");
    session.SetTimeout(kShortTimeoutMs);
}

// The client must skip empty and blank lines before the greeting and accept the status in any
// letter case ('+ok', '+Ok'). It must send QUIT spelled 'Quit'. STAT's '+OK 2 300' gives a count
// of 2.
TEST(Pop3Scripted, BlankLinesBeforeGreetingLowerCaseOkAndQuit)
{
    ScriptedServer server({S::Send(""), S::Send("  "), S::Send("+ok hello"), S::Expect("USER u"),
                           S::Send("+ok"), S::Expect("PASS p"), S::Send("+Ok logged in"), S::Expect("STAT"),
                           S::Send("+OK 2 300"), S::Expect("Quit"), S::Send("+OK bye")});
    TPop3Session session;
    Prepare(session, server);
    session.Connect();
    EXPECT_TRUE(session.Connected());
    EXPECT_EQ(session.MessageCount(), 2);
    session.Disconnect();
    EXPECT_FALSE(session.Connected());
    ASSERT_TRUE(server.waitFinished());
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
    // Disconnect must have sent Quit as the last line the server saw, and every expected line must
    // have matched.
    EXPECT_EQ(server.received().last(), "Quit");
}

// Whether the server refuses the greeting, USER or PASS, Connect raises EProtocolReply with the
// server's whole line as its message and leaves the session closed. Even after a refusal the
// client still sends Quit.
TEST(Pop3Scripted, RefusedGreetingOrLoginClosesAndRaisesTheServerLine)
{
    const struct
    {
        S::Script script;
        const char* message;
    } cases[] = {
        {{S::Send("-ERR go away")}, "-ERR go away"},
        {{S::Send("+OK"), S::Expect("USER u"), S::Send("-ERR unknown user")}, "-ERR unknown user"},
        {{S::Send("+OK"), S::Expect("USER u"), S::Send("+OK"), S::Expect("PASS p"),
          S::Send("-ERR [AUTH] nope")},
         "-ERR [AUTH] nope"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        TPop3Session session;
        Prepare(session, server);
        try {
            session.Connect();
            ADD_FAILURE() << "Connect succeeded for " << c.message;
        } catch (const EProtocolReply& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
            // A '-ERR' reply is reported as result 0, where '+OK' would be 1.
            EXPECT_EQ(e.result(), 0);
        }
        EXPECT_FALSE(session.Connected());
        ASSERT_TRUE(server.waitFinished());
        EXPECT_EQ(server.received().last(), "Quit") << c.message;
    }
}

// STAT must give its count or raise, while LIST through FetchSize gives a size or -1 and does not
// raise for any of its cases.
TEST(Pop3Scripted, StatAndListReplies)
{
    const struct
    {
        const char* reply;
        int count; // -1: raises a conversion error, -2: raises a reply error
    } stat[] = {{"+OK 0 0", 0},
                {"+OK 3 1234", 3},
                {"+OK  12  900", 12},
                // A server that leaves the octet count out still gives its whole number of messages.
                {"+OK 3", 3},
                {"+OK 12", 12},
                {"+OK", -1},
                {"+OK x y", -1},
                {"+OK -3 0", -2}};
    // Each reply gets a fresh server and session, so one case cannot leave bytes for the next.
    for (const auto& c : stat) {
        ScriptedServer server(LoginThen({S::Expect("STAT"), S::Send(c.reply)}));
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        // A bare '+OK' or non-numeric fields cannot be converted and raise EConvertError. '+OK -3
        // 0' parses, but the negative count is refused as a reply error.
        if (c.count == -1)
            EXPECT_THROW(session.MessageCount(), EConvertError) << c.reply;
        else if (c.count == -2)
            EXPECT_THROW(session.MessageCount(), EProtocolReply) << c.reply;
        else
            EXPECT_EQ(session.MessageCount(), c.count) << c.reply;
    }

    // For 'LIST 3', '+OK 3 1234' gives 1234, and a reply with the message number alone gives 3. A
    // non-numeric size, a negative size or '-ERR' each give -1.
    const struct
    {
        const char* reply;
        int size;
    } list[] = {{"+OK 3 1234", 1234},
                {"+OK 3", 3},
                {"+OK 3 big", -1},
                {"+OK 3 -7", -1},
                {"-ERR no such message", -1}};
    for (const auto& c : list) {
        ScriptedServer server(LoginThen({S::Expect("LIST 3"), S::Send(c.reply)}));
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        EXPECT_EQ(session.FetchSize(3), c.size) << c.reply;
    }
}

// TOP's reply must be read up to its dot line even when body lines follow the header block.
// Otherwise the following LIST reply '+OK 1 77' would be taken from the leftover lines. A refused
// TOP gives false and an empty subject.
TEST(Pop3Scripted, TopRepliesAreReadToTheirEndLine)
{
    const struct
    {
        const char* name;
        S::Script reply;
        bool result;
        const char* subject;
    } cases[] = {
        {"body lines are drained",
         {S::Send("+OK"), S::Send("Subject: one"), S::Send(""), S::Send("body"), S::Send(".."),
          S::Send("..x"), S::Send("")},
         true,
         "one"},
        {"block ends at the dot line", {S::Send("+OK"), S::Send("Subject: two")}, true, "two"},
        {"dot-unstuffed header",
         {S::Send("+OK"), S::Send("..Subject: three"), S::Send("Subject: four"), S::Send("")},
         true,
         "four"},
        {"refused", {S::Send("-ERR no such message")}, false, ""},
    };
    for (const auto& c : cases) {
        // Only a positive reply gets the closing dot line, since a '-ERR' to TOP is a single line.
        S::Script script = LoginThen({S::Expect("TOP 1 0")}) + c.reply;
        if (c.result)
            script.append(S::Send("."));
        script += {S::Expect("LIST 1"), S::Send("+OK 1 77")};
        ScriptedServer server(script);
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        TMailMessage message;
        EXPECT_EQ(session.FetchHeader(1, message), c.result) << c.name;
        EXPECT_EQ(message.Subject, QString::fromLatin1(c.subject)) << c.name;
        EXPECT_EQ(session.FetchSize(1), 77) << c.name; // the next reply is read in step
    }

    // Dot-unstuffing keeps one dot.
    ScriptedServer server(
        LoginThen({S::Expect("TOP 1 0"), S::Send("+OK"), S::Send("..From: x"), S::Send(".")}));
    // A leading '..' loses one dot, so the raw header is '.From: x'. In the case above,
    // '..Subject: three' becomes '.Subject: three', which is no Subject field, so the subject is
    // 'four'.
    TPop3Session session;
    Prepare(session, server);
    session.Connect();
    TMailMessage message;
    EXPECT_TRUE(session.FetchHeader(1, message));
    EXPECT_EQ(message.RawHeaders, QStringList{QStringLiteral(".From: x")});
}

// Delivered one byte at a time, the reply must parse as if it came whole. The Q-encoded subject is
// decoded and joined with its tab-folded continuation. That continuation ends in a bare LF before
// the blank line.
TEST(Pop3Scripted, RepliesCutIntoSingleBytesReadTheSame)
{
    const QByteArray top =
        "+OK\r\nFrom: a@b.com\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n\tfolded\n\r\nbody\r\n.\r\n";
    // The LIST reply is preceded by an empty line. The reader must skip it, as it does before the
    // greeting, or 4321 would not be read.
    ScriptedServer server(LoginThen({S::Expect("TOP 1 0"), S::SendBytewise(top), S::Expect("LIST 1"),
                                     S::SendBytewise("\r\n+OK 1 4321\r\n")}));
    TPop3Session session;
    Prepare(session, server);
    session.Connect();
    TMailMessage message;
    EXPECT_TRUE(session.FetchHeader(1, message));
    EXPECT_EQ(message.Subject, QString::fromUtf8("caf\xc3\xa9 folded"));
    EXPECT_EQ(message.Sender.Address, QStringLiteral("a@b.com"));
    EXPECT_EQ(session.FetchSize(1), 4321);
}

// The shared reply reader joins '250-' continuation lines up to the '250 ' line. That gives three
// lines, with the text of the last.
TEST(Pop3Scripted, MultiLineSmtpStyleReply)
{
    ScriptedServer server(
        {S::Send("250-first"), S::Send("250-second"), S::Send("250 last"), S::Send("+OK 7 1")});
    TLineConnection connection;
    connection.Hooks().TimeoutMs = kShortTimeoutMs;
    connection.Open(server.host(), server.port());
    EXPECT_EQ(connection.ReadReply({250}), 250);
    EXPECT_EQ(connection.ReplyText(), QStringLiteral("250 last"));
    EXPECT_EQ(connection.ReplyLines().size(), 3);
    // The next reply is result 1, which is not in the accepted set {250}, so ReadReply raises but
    // still records the result.
    EXPECT_THROW(connection.ReadReply({250}), EProtocolReply); // "+OK" is result 1
    EXPECT_EQ(connection.LastResult(), 1);
}

// Each way a server can misbehave must end with the session closed and a typed error, not a hang.
TEST(Pop3Scripted, HostileServersEndTheSessionWithAnError)
{
    // Closing in the middle of a TOP reply: false, and the session is then closed.
    {
        ScriptedServer server(
            LoginThen({S::Expect("TOP 1 0"), S::Send("+OK"), S::SendRaw("Subject: cut"), S::CloseNow()}));
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        TMailMessage message;
        // A cut TOP reply is reported by FetchHeader's result, not by raising. The next call finds
        // the session closed and raises EConnectionClosed.
        EXPECT_FALSE(session.FetchHeader(1, message));
        EXPECT_THROW(session.MessageCount(), EConnectionClosed);
        EXPECT_FALSE(session.Connected());
    }
    // Closing after a pause of several wait slices is still a close, not a time-out.
    {
        ScriptedServer server(LoginThen({S::Expect("STAT"), S::Pause(200), S::CloseNow()}));
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        try {
            session.MessageCount();
            ADD_FAILURE() << "no error";
        } catch (const EConnectionClosed& e) {
            // The close is reported with its fixed text, so 200 ms of quiet under a 400 ms
            // time-out must not have been taken for a time-out.
            EXPECT_EQ(e.message(), QStringLiteral("Connection Closed Gracefully."));
        }
        EXPECT_FALSE(session.Connected());
    }
    // A server that stops talking: the read times out.
    {
        ScriptedServer server(LoginThen({S::Expect("STAT"), S::GoSilent()}));
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        try {
            session.MessageCount();
            ADD_FAILURE() << "no time-out";
        } catch (const ESocketError& e) {
            // A time-out carries ETIMEDOUT as its code and the 'Socket Error # n' text built from
            // it.
            EXPECT_EQ(e.code(), ETIMEDOUT);
            EXPECT_EQ(e.message(),
                      QStringLiteral("Socket Error # %1\r\nConnection timed out.").arg(ETIMEDOUT));
        }
        EXPECT_FALSE(session.Connected());
    }
    // An endless line: a protocol error once it passes the bound, not a hang or an exhausted memory.
    {
        ScriptedServer server(LoginThen({S::Expect("STAT"), S::SendEndlessLine()}));
        TPop3Session session;
        Prepare(session, server);
        // The long time-out lets the endless line reach the line bound before any time-out could
        // end the read. Result -1 tells this local refusal apart from the 0 of '-ERR' and the 1 of
        // '+OK'.
        session.SetTimeout(10000);
        session.Connect();
        try {
            session.MessageCount();
            ADD_FAILURE() << "endless line accepted";
        } catch (const EProtocolReply& e) {
            EXPECT_EQ(e.result(), -1);
        }
        EXPECT_FALSE(session.Connected());
    }
    // A complete line over the bound is refused as well.
    {
        // '+OK ' plus kMaxLineLength digits is four bytes over the bound. So a line that does end
        // is refused too, not only one that never ends.
        ScriptedServer server(
            LoginThen({S::Expect("STAT"), S::Send("+OK " + QByteArray(kMaxLineLength, '1'))}));
        TPop3Session session;
        Prepare(session, server);
        session.SetTimeout(10000);
        session.Connect();
        EXPECT_THROW(session.MessageCount(), EProtocolReply);
        EXPECT_FALSE(session.Connected());
    }
    // An endless header line in a TOP reply: FetchHeader fails and the session is closed.
    {
        ScriptedServer server(
            LoginThen({S::Expect("TOP 1 0"), S::Send("+OK"), S::SendEndlessLine("Subject: ")}));
        TPop3Session session;
        Prepare(session, server);
        session.SetTimeout(10000);
        session.Connect();
        TMailMessage message;
        // Like a cut TOP reply, an over-long header line gives false rather than an exception, and
        // it closes the session.
        EXPECT_FALSE(session.FetchHeader(1, message));
        EXPECT_FALSE(session.Connected());
    }
}

// The header lines of a TOP reply are kept in memory, so their total is bounded like a line; body lines that
// are only skipped may run longer.
TEST(Pop3Scripted, HeaderBlockIsBoundedButSkippedBodyLinesAreNot)
{
    // Each header line is 1007 bytes with its name, and each body line is 1000.
    const QByteArray headerLine = "X-Pad: " + QByteArray(1000, 'h');
    const QByteArray bodyLine(1000, 'b');
    // Ten more lines than fit under the bound. For a bound of 1 MiB, 1048576 / 1007 gives 1041, so
    // 1051 lines; half of that, 525, stays under it.
    const qsizetype linesOverBound = kMaxLineLength / headerLine.size() + 10;
    const struct
    {
        const char* name;
        qsizetype headerLines;
        qsizetype bodyLines;
        bool result;
    } cases[] = {
        {"header block over the bound", linesOverBound, 0, false},
        {"header block under the bound", linesOverBound / 2, 0, true},
        {"body over the bound, drained", 1, linesOverBound, true},
    };
    for (const auto& c : cases) {
        // Subject: end follows the padding, so a block that was fully kept shows it, and the dot
        // line closes the reply in each case.
        QByteArray reply = "+OK\r\n" + (headerLine + "\r\n").repeated(c.headerLines) +
                           "Subject: end\r\n\r\n" + (bodyLine + "\r\n").repeated(c.bodyLines) + ".\r\n";
        ScriptedServer server(
            LoginThen({S::Expect("TOP 1 0"), S::SendRaw(reply), S::Expect("LIST 1"), S::Send("+OK 1 77")}));
        TPop3Session session;
        Prepare(session, server);
        session.SetTimeout(10000);
        session.Connect();
        TMailMessage message;
        EXPECT_EQ(session.FetchHeader(1, message), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(message.Subject, QStringLiteral("end")) << c.name;
            EXPECT_EQ(session.FetchSize(1), 77) << c.name;
        } else {
            // A refused block keeps no more lines than fit within kMaxLineLength, which is
            // linesOverBound - 10.
            EXPECT_LE(message.RawHeaders.size(), linesOverBound - 10) << c.name;
            EXPECT_FALSE(session.Connected()) << c.name;
        }
    }
}

// Disconnect returns normally only when QUIT gets '+OK'. A '-ERR', a close or silence each raise
// an ESiftGate with that text, and the session ends closed in every case.
TEST(Pop3Scripted, QuitConfirmsOnlyWithItsPositiveAnswer)
{
    const S::Script deleted = LoginThen({S::Expect("DELE 1"), S::Send("+OK marked"), S::Expect("Quit")});
    const struct
    {
        const char* name;
        S::Script ending;
        const char* message; // nullptr: confirmed
    } cases[] = {
        {"+OK", {S::Send("+OK bye")}, nullptr},
        {"-ERR",
         {S::Send("-ERR some deleted messages not removed")},
         "-ERR some deleted messages not removed"},
        {"dropped without an answer", {S::CloseNow()}, "Connection Closed Gracefully."},
        {"silent", {S::GoSilent()}, "Socket Error # 110\r\nConnection timed out."},
    };
    for (const auto& c : cases) {
        ScriptedServer server(deleted + c.ending);
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        ASSERT_TRUE(session.DeleteMessage(1));
        try {
            session.Disconnect();
            // Reached only without an exception, which must be the '+OK' case.
            EXPECT_EQ(c.message, nullptr) << c.name << ": confirmed";
        } catch (const ESiftGate& e) {
            // A confirmed case that raises compares against an empty string and so fails.
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message ? c.message : "")) << c.name;
        }
        EXPECT_FALSE(session.Connected()) << c.name;
        ASSERT_TRUE(server.waitFinished()) << c.name;
        EXPECT_TRUE(server.mismatches().isEmpty()) << c.name;
    }
}

TEST(Pop3Scripted, DisconnectAndConnectErrors)
{
    TPop3Session never;
    try {
        // A session that never connected still raises EConnectionClosed from Disconnect rather
        // than returning quietly.
        never.Disconnect();
        ADD_FAILURE() << "Disconnect on a closed session raised nothing";
    } catch (const EConnectionClosed& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Connection Closed Gracefully."));
    }

    // The server has gone before QUIT: the socket is closed and the write error passed on.
    ScriptedServer server(LoginThen({S::CloseNow()}));
    TPop3Session session;
    Prepare(session, server);
    session.Connect();
    // Waits until the server has closed its side, so the session holds a socket whose peer is
    // gone.
    ASSERT_TRUE(server.waitFinished());
    try {
        session.Connect();
        ADD_FAILURE() << "second Connect accepted";
    } catch (const ESiftGate& e) {
        // The socket still counts as open, so a second Connect is refused before any network work.
        EXPECT_EQ(e.message(), QStringLiteral("Already connected."));
    }
    EXPECT_THROW(session.Disconnect(), EConnectionClosed);
    EXPECT_FALSE(session.Connected());

    TPop3Session refused;
    refused.Host = QStringLiteral("127.0.0.1");
    // The expected refusal depends on nothing listening on the port closedPort gives.
    refused.Port = siftgate::test::closedPort();
    try {
        refused.Connect();
        ADD_FAILURE() << "connected to a closed port";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Socket Error # %1\r\nConnection refused.").arg(ECONNREFUSED));
        // The reason names the address and port, not "Socket Error # 111"; the type and code stay.
        EXPECT_EQ(e.reason(), QStringLiteral("connection refused by 127.0.0.1:%1").arg(refused.Port));
        // The socket code is kept alongside the readable reason.
        EXPECT_EQ(e.code(), ECONNREFUSED);
    }
}

// A socket handed in through the factory whose writes fail, as a broken network would make them.
class TWriteFailingSocket : public QSslSocket
{
protected:
    // Every write reports failure, so the first command after the greeting cannot go out.
    qint64 writeData(const char*, qint64) override { return -1; }
};

// A socket whose connect never ends, as behind a firewall that drops packets.
class THangingConnectSocket : public QSslSocket
{
public:
    // Enters ConnectingState and starts no connection, so the session's wait can end only by its
    // time-out or the terminating query.
    void connectToHost(const QString&, quint16, OpenMode, NetworkLayerProtocol) override
    {
        setSocketState(ConnectingState);
    }
};

// A socket whose connect fails at once, as on a network that is down.
class TFailingConnectSocket : public QSslSocket
{
public:
    void connectToHost(const QString&, quint16, OpenMode, NetworkLayerProtocol) override
    {
        // Sets NetworkError and returns to UnconnectedState at once. The session reports that as
        // 'Network unreachable.'
        setSocketError(NetworkError);
        setSocketState(UnconnectedState);
    }
};

TEST(Pop3Scripted, ConnectsThatHangOrFailEndInTheirSocketError)
{
    const struct
    {
        const char* name;
        TSocketFactory factory;
        QString message;
        int minAsked; // the terminating query is asked between the slices of a hanging connect
    } cases[] = {
        {"hanging", [] { return std::make_unique<THangingConnectSocket>(); },
         QStringLiteral("Socket Error # 110\r\nConnection timed out."), 2},
        {"failing", [] { return std::make_unique<TFailingConnectSocket>(); },
         QStringLiteral("Socket Error # 101\r\nNetwork unreachable."), -1},
    };
    for (const auto& c : cases) {
        TPop3Session session(c.factory);
        session.Host = QStringLiteral("127.0.0.1");
        session.Port = 110;
        session.SetTimeout(kShortTimeoutMs);
        // Counts the queries but never asks to stop. The hanging connect must still be queried
        // more than twice before its time-out. The failing one needs no query at all, so its
        // minimum is -1.
        int asked = 0;
        session.SetTerminating([&asked] {
            ++asked;
            return false;
        });
        try {
            session.Connect();
            ADD_FAILURE() << c.name << ": connected";
        } catch (const ESocketError& e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
        EXPECT_FALSE(session.Connected()) << c.name;
        EXPECT_GT(asked, c.minAsked) << c.name;
    }
}

// The greeting arrives, the write of USER fails, and Connect raises. The factory is called once,
// so no second socket is tried, and the server receives no line at all.
TEST(Pop3Scripted, FailingWritesThroughAnInjectedSocketCloseTheSession)
{
    ScriptedServer server({S::Send("+OK ready")});
    int made = 0;
    TPop3Session session([&made] {
        ++made;
        return std::make_unique<TWriteFailingSocket>();
    });
    Prepare(session, server);
    EXPECT_THROW(session.Connect(), ESiftGate); // USER cannot be written
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(session.Connected());
    ASSERT_TRUE(server.waitFinished());
    EXPECT_TRUE(server.received().isEmpty());
}

// DELE gives true for '+OK' and raises EProtocolReply for '-ERR'. FetchHeader and FetchSize report
// a refusal only in their result.
TEST(Pop3Scripted, DeleteRefusedRaises)
{
    ScriptedServer server(LoginThen(
        {S::Expect("DELE 2"), S::Send("+OK marked"), S::Expect("DELE 9"), S::Send("-ERR no such message")}));
    TPop3Session session;
    Prepare(session, server);
    session.Connect();
    EXPECT_TRUE(session.DeleteMessage(2));
    EXPECT_THROW(session.DeleteMessage(9), EProtocolReply);
}

TEST(Pop3Scripted, TerminatingIsAskedBetweenSlicesAndEndsTheWait)
{
    ScriptedServer server(LoginThen({S::Expect("STAT"), S::GoSilent()}));
    TPop3Session session;
    Prepare(session, server);
    // A long time-out, so only the terminating query can end the wait in time.
    session.SetTimeout(kNetworkTimeoutMs);
    int asked = 0;
    bool waiting = false; // counts only the wait for STAT's reply
    // Queries during login return false and are not counted. While waiting for STAT, the third
    // query returns true, so exactly three are asked before EOperationAborted.
    session.SetTerminating([&] { return waiting && ++asked >= 3; });
    session.Connect();
    waiting = true;
    EXPECT_THROW(session.MessageCount(), EOperationAborted);
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(session.Connected());
}

// A listening socket that never accepts, its queue filled: the kernel drops further handshakes, so a
// connect only ends by our time-out.
class TFullListenQueue
{
public:
    // Binds to a kernel-chosen loopback port, since the zeroed address has port 0. It listens with
    // a backlog of 0 and reads back the chosen port. On any failure m_port stays 0, which the test
    // asserts against.
    TFullListenQueue()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_listen, 0) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) { // more than the queue holds; the surplus stay half-open
            // Non-blocking, so each connect returns at once instead of waiting on a handshake that
            // may never finish. The descriptors stay open so the queue stays full.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            m_fillers.append(fd);
        }
    }
    // The fillers are closed before the listening socket they occupy.
    ~TFullListenQueue()
    {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listen);
    }
    quint16 Port() const { return m_port; }

private:
    int m_listen = -1;
    quint16 m_port = 0;
    QList<int> m_fillers;
};

// The connect must end by the session's own time-out, so no earlier than kShortTimeoutMs, and with
// ETIMEDOUT.
TEST(Pop3Scripted, ConnectThatIsNeverAnsweredTimesOut)
{
    TFullListenQueue queue;
    ASSERT_NE(queue.Port(), 0);
    TPop3Session session;
    session.Host = QStringLiteral("127.0.0.1");
    session.Port = queue.Port();
    session.SetTimeout(kShortTimeoutMs);
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        session.Connect();
        ADD_FAILURE() << "connected to a queue that takes no more";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.code(), ETIMEDOUT);
    }
    EXPECT_GE(elapsed.elapsed(), kShortTimeoutMs);
    EXPECT_FALSE(session.Connected());
}

TEST(Pop3Scripted, ConnectsOverIpv6AndByName)
{
    ScriptedServer v6(LoginThen({S::Expect("STAT"), S::Send("+OK 1 10")}), ScriptedServer::Family::IPv6);
    if (!v6.listening())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    TPop3Session session;
    Prepare(session, v6);
    // The bracketed literal must be accepted as the IPv6 loopback the server listens on.
    session.Host = QStringLiteral("[::1]");
    session.Connect();
    EXPECT_EQ(session.MessageCount(), 1);

    ScriptedServer v4(LoginThen({S::Expect("STAT"), S::Send("+OK 4 10")}));
    TPop3Session byName;
    Prepare(byName, v4);
    byName.Host = QStringLiteral("localhost"); // resolves to ::1 and 127.0.0.1; the one that answers is used
    byName.Connect();
    EXPECT_EQ(byName.MessageCount(), 4);

    TPop3Session unknown;
    unknown.Host = QStringLiteral("no-such-host.invalid");
    // A longer time-out, so a slow resolver has time to answer before the connect gives up.
    unknown.SetTimeout(3000);
    EXPECT_THROW(unknown.Connect(), ESocketError); // "Host not found.", or the time-out of a dead resolver
}

// With PIPELINING the commands of a window go out in one write before any reply is read; the window is
// refilled when half of it is left, a command of its own (DELE) first reads the replies still in flight,
// and every header and size is the one of its own message, a refused TOP included.
TEST(Pop3Scripted, PipeliningKeepsAWindowInFlightAndReadsTheRepliesInOrder)
{
    constexpr int kMessages = 40;
    // Expects TOP n 0 then LIST n for each message, the order in which the session sends each
    // pair.
    const auto commands = [](int from, int to) {
        S::Script script;
        for (int n = from; n <= to; ++n)
            script += {S::Expect("TOP " + QByteArray::number(n) + " 0"),
                       S::Expect("LIST " + QByteArray::number(n))};
        return script;
    };
    // Answers a whole span in one raw write. Message 7's TOP is refused, and every other TOP has a
    // subject, a dot-stuffed line and a body. LIST n gives n * 10, so message 7 still gets 70.
    const auto replies = [](int from, int to) {
        QByteArray bytes;
        for (int n = from; n <= to; ++n) {
            const QByteArray number = QByteArray::number(n);
            bytes += n == 7 ? QByteArray("-ERR no such message\r\n")
                            : "+OK\r\nSubject: s" + number + "\r\n..dotted\r\n\r\nbody\r\n.\r\n";
            bytes += "+OK " + number + " " + QByteArray::number(n * 10) + "\r\n";
        }
        return S::SendRaw(bytes);
    };
    // The script fixes the order on the wire. Commands for messages 1 to 32 are expected before
    // any reply is sent. DELE 5 is expected only after those replies, and the commands for 33 to
    // 40 only after DELE.
    ScriptedServer server(
        LoginThen(S::Script{S::Expect("STAT"), S::Send("+OK 40 4000"), S::Expect("CAPA"), S::Send("+OK"),
                            S::Send("TOP"), S::Send("PIPELINING"), S::Send(".")}) +
        commands(1, 32) + S::Script{replies(1, 32), S::Expect("DELE 5"), S::Send("+OK")} + commands(33, 40) +
        S::Script{replies(33, 40), S::Expect("Quit"), S::Send("+OK")});
    TPop3Session session;
    Prepare(session, server);
    session.Connect();
    ASSERT_EQ(session.MessageCount(), kMessages);
    // CAPA lists PIPELINING, so the window is used from here on.
    ASSERT_TRUE(session.EnablePipelining());
    for (int n = 1; n <= kMessages; ++n) {
        TMailMessage message;
        const bool read = session.FetchHeader(n, message);
        EXPECT_EQ(read, n != 7) << n;
        if (read) {
            EXPECT_EQ(message.Subject, QStringLiteral("s%1").arg(n));
            // The second raw header is the unstuffed '.dotted', so unstuffing holds inside a
            // pipelined reply too.
            EXPECT_EQ(message.RawHeaders.value(1), QStringLiteral(".dotted"));
        }
        // Message 7's size comes from its own LIST reply even though its TOP was refused, so the
        // refusal did not shift the replies.
        EXPECT_EQ(session.FetchSize(n), n * 10);
        if (n == 5) {
            EXPECT_TRUE(session.DeleteMessage(5));
        }
    }
    session.Disconnect();
    ASSERT_TRUE(server.waitFinished());
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
    // Replies that stayed in step leave PipelineBroken false.
    EXPECT_FALSE(session.PipelineBroken());
}

// Replies that look well formed one by one but do not line up with the commands in flight: the session
// ends before any command of its own goes out, no header is taken from another message's reply, and
// PipelineBroken() asks for the retry one command at a time.
TEST(Pop3Scripted, RepliesOutOfStepWithTheWindowEndTheSessionBeforeRetrOrDele)
{
    const auto top = [](int n) { return "+OK\r\nSubject: s" + QByteArray::number(n) + "\r\n\r\n.\r\n"; };
    // LIST n gives size '90' followed by n, e.g. '+OK 1 901', so a size taken from the wrong reply
    // would show.
    const auto list = [](int n) {
        return "+OK " + QByteArray::number(n) + " 90" + QByteArray::number(n) + "\r\n";
    };
    // The first case has five replies for four commands, with LIST 2 answered twice. The second
    // has three, with TOP 1's reply missing and LIST 2 refused.
    const struct
    {
        const char* name;
        QByteArray replies;
    } cases[] = {
        {"the last LIST answered twice", top(1) + list(1) + top(2) + list(2) + list(2)},
        {"TOP 1 lost and LIST 2 refused", list(1) + top(2) + "-ERR no such message\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(LoginThen(
            S::Script{S::Expect("STAT"), S::Send("+OK 2 200"), S::Expect("CAPA"), S::Send("+OK"),
                      S::Send("PIPELINING"), S::Send("."), S::Expect("TOP 1 0"), S::Expect("LIST 1"),
                      S::Expect("TOP 2 0"), S::Expect("LIST 2"), S::SendRaw(c.replies), S::GoSilent()}));
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        ASSERT_EQ(session.MessageCount(), 2);
        ASSERT_TRUE(session.EnablePipelining());
        for (int n = 1; n <= 2; ++n) {
            TMailMessage message;
            if (session.FetchHeader(n, message)) {
                EXPECT_EQ(message.Subject, QStringLiteral("s%1").arg(n));
            }
        }
        // Whichever of the three calls first meets the mismatch must raise, and the calls after it
        // do not run.
        EXPECT_THROW(
            {
                session.RetrieveMessage(1, [](const QByteArray&) { return true; });
                session.DeleteMessage(1);
                session.Disconnect();
            },
            ESiftGate);
        EXPECT_TRUE(session.PipelineBroken());
        EXPECT_FALSE(session.Connected());
        ASSERT_TRUE(server.waitFinished());
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
        const QList<QByteArray> received = server.received();
        // Exactly eight lines: USER, PASS, STAT, CAPA and the four window commands. No RETR, DELE
        // or even Quit followed.
        EXPECT_EQ(received.size(), 8) << "nothing after the window";
        EXPECT_EQ(received.value(7), "LIST 2");
    }
}

// A refused CAPA, or one that lists only 'PIPELININGX', leaves pipelining off, so the capability
// must match whole. TOP and LIST then go one at a time, each answered before the next is expected.
TEST(Pop3Scripted, WithoutPipeliningInCapaOrWithoutCapaCommandsGoOneAtATime)
{
    for (const S::Script& capa :
         {S::Script{S::Send("-ERR unknown command")},
          S::Script{S::Send("+OK"), S::Send("TOP"), S::Send("PIPELININGX"), S::Send(".")}}) {
        ScriptedServer server(LoginThen(
            S::Script{S::Expect("STAT"), S::Send("+OK 3 300"), S::Expect("CAPA")} + capa +
            S::Script{S::Expect("TOP 1 0"), S::Send("+OK"), S::Send("Subject: a"), S::Send("."),
                      S::Expect("LIST 1"), S::Send("+OK 1 11"), S::Expect("Quit"), S::Send("+OK")}));
        TPop3Session session;
        Prepare(session, server);
        session.Connect();
        ASSERT_EQ(session.MessageCount(), 3);
        EXPECT_FALSE(session.EnablePipelining());
        TMailMessage message;
        EXPECT_TRUE(session.FetchHeader(1, message));
        EXPECT_EQ(session.FetchSize(1), 11);
        session.Disconnect();
        ASSERT_TRUE(server.waitFinished());
        EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
    }
}

} // namespace

// Every failure names the step it came from, so the user reads what went wrong, not a socket error number;
// the error keeps its type and message. A header that could not be read keeps its reason for the check.
TEST(Pop3Scripted, EachFailureSaysWhichStepFailedAndWhy)
{
    struct Case
    {
        const char* name;
        S::Script script;
        std::function<void(TPop3Session&)> step;
        QString reason;
    };
    const auto stat = [](TPop3Session& s) { s.MessageCount(); };
    // FetchHeader reports a failure only through its result. The lambda raises LastFailure() so
    // refused and silent TOPs are checked like the other steps.
    const auto top = [](TPop3Session& s) {
        TMailMessage message;
        if (!s.FetchHeader(17, message))
            throw ESiftGate(s.LastFailure());
    };
    // Each reason names the step or command it came from. A time-out shows the 400 ms as 0.4 s.
    const QList<Case> cases{
        {"refused greeting",
         {S::Send("-ERR busy")},
         [](TPop3Session&) {},
         QStringLiteral("the server refused the connection: -ERR busy")},
        {"refused user",
         {S::Send("+OK"), S::Expect("USER u"), S::Send("-ERR no such user")},
         [](TPop3Session&) {},
         QStringLiteral("the server refused the user name: -ERR no such user")},
        {"refused password",
         {S::Send("+OK"), S::Expect("USER u"), S::Send("+OK"), S::Expect("PASS p"),
          S::Send("-ERR [AUTH] Authentication failed.")},
         [](TPop3Session&) {},
         QStringLiteral("the server refused the password: -ERR [AUTH] Authentication failed.")},
        {"silent after STAT", LoginThen({S::Expect("STAT"), S::GoSilent()}), stat,
         QStringLiteral("no reply within 0.4 s while waiting for STAT")},
        {"closed after STAT", LoginThen({S::Expect("STAT"), S::CloseNow()}), stat,
         QStringLiteral("the server closed the connection while waiting for STAT")},
        {"refused TOP", LoginThen({S::Expect("TOP 17 0"), S::Send("-ERR no such message")}), top,
         QStringLiteral("the server refused TOP 17: -ERR no such message")},
        {"silent in TOP", LoginThen({S::Expect("TOP 17 0"), S::Send("+OK"), S::GoSilent()}), top,
         QStringLiteral("no reply within 0.4 s while waiting for TOP 17")},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        TPop3Session session;
        Prepare(session, server);
        try {
            session.Connect();
            c.step(session);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ESiftGate& e) {
            // Only the reason is compared here. The message keeps the server or socket text that
            // the other tests check.
            EXPECT_EQ(e.reason(), c.reason) << c.name;
        }
    }
    // Silent after STLS: the wait is named for STLS, not for the CAPA before it.
    ScriptedServer silentTls(S::Script{S::Send("+OK"), S::Expect("CAPA"), S::Send("+OK"), S::Send("STLS"),
                                       S::Send("."), S::Expect("STLS"), S::GoSilent()});
    TPop3Session tls;
    Prepare(tls, silentTls);
    // With StartTls the session asks CAPA and sends STLS before any login, as the script expects.
    tls.Security = TSecurity::StartTls;
    try {
        tls.Connect();
        ADD_FAILURE() << "connected without an answer to STLS";
    } catch (const ESiftGate& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("no reply within 0.4 s while waiting for STLS"));
    }
}
