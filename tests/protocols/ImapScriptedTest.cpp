// The IMAP session against a scripted server: what Dovecot will not do. Every case ends within the short
// time-out with a reason for the user, and no message is flagged or expunged before its copy was confirmed.
#include "protocols/ImapSession.h"

#include "ScriptedServer.h"

#include <gtest/gtest.h>

using siftgate::test::ScriptedServer;
using S = ScriptedServer;

namespace {

// The session's time-out in these tests; the silence case expects its reason to say 0.4 s, so
// changing this changes that text.
constexpr int kShortTimeoutMs = 400;
// Exact command text the scripts expect after the tag; BODY.PEEK fetches the header without
// setting \Seen.
const QByteArray kFetch = "UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER])";

// Greeting, LOGIN (A1) with the capabilities of the logged-in state, SELECT INBOX (A2) of two messages.
S::Script LoggedIn(const QByteArray& capabilities)
{
    // Tags A1 and A2 are used here, so every script appended after it starts at A3; the
    // capabilities in A1's OK are the ones the removal cases vary, and the session is expected to
    // use LOGIN since the greeting has no LOGINDISABLED.
    return {S::Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready"),
            S::Expect("A1 LOGIN \"u\" \"p\""),
            S::Send("A1 OK [CAPABILITY IMAP4rev1 " + capabilities + "] in"),
            S::Expect("A2 SELECT \"INBOX\""),
            S::Send("* 2 EXISTS"),
            S::Send("* OK [UIDVALIDITY 7] ok"),
            S::Send("* OK [UIDNEXT 3] ok"),
            S::Send("A2 OK [READ-WRITE] selected")};
}

// Credentials u and p are the ones the scripts expect in LOGIN; the short time-out keeps the
// silent cases quick.
void Prepare(TImapSession& session, const ScriptedServer& server)
{
    ASSERT_TRUE(server.listening());
    session.Host = server.host();
    session.Port = server.port();
    session.UserId = QStringLiteral("u");
    session.Password = QStringLiteral("p");
    session.SetTimeout(kShortTimeoutMs);
}

// The false flag asks for SELECT, as LoggedIn expects; true gives EXAMINE and a read-only mailbox.
void ConnectAndSelect(TImapSession& session)
{
    session.Connect();
    session.Select(QStringLiteral("INBOX"), false);
}

// The reason of the failure `action` raises; empty when it raises none.
template <class Action> QString FailureOf(Action&& action)
{
    // Only ESiftGate is caught, so any other exception still fails the test instead of passing as
    // an empty reason.
    try {
        action();
    } catch (const ESiftGate& e) {
        return e.reason();
    }
    return QString();
}

void ExpectScriptMet(ScriptedServer& server)
{
    // Waits for the server to reach the end of its script before reading the mismatches, so a step
    // not yet met is not missed.
    ASSERT_TRUE(server.waitFinished());
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
}

// Three offers, three ways: MOVE moves in one command; UIDPLUS alone copies, flags and expunges
// only the copied UIDs; with neither, the messages are copied and flagged and nothing is expunged.
// The LOGOUT tag is the next free one after each case's commands: A4, A6 or A5.
TEST(ImapScripted, RemovalUsesWhatTheServerOffersAndNeverABareExpunge)
{
    const struct
    {
        QByteArray capabilities;
        S::Script commands;
        TImapRemoval how;
        QByteArray logoutTag;
    } cases[] = {
        {"MOVE UIDPLUS",
         {S::Expect("A3 UID MOVE 1:2 \"Junk\""), S::Send("* OK [COPYUID 9 1:2 5:6] moved"),
          S::Send("* 1 EXPUNGE"), S::Send("* 1 EXPUNGE"), S::Send("A3 OK done")},
         TImapRemoval::Moved,
         "A4"},
        {"UIDPLUS",
         {S::Expect("A3 UID COPY 1:2 \"Junk\""), S::Send("A3 OK [COPYUID 9 1:2 5:6] copied"),
          S::Expect("A4 UID STORE 1:2 +FLAGS.SILENT (\\Deleted)"), S::Send("A4 OK stored"),
          S::Expect("A5 UID EXPUNGE 1:2"), S::Send("* 1 EXPUNGE"), S::Send("* 1 EXPUNGE"),
          S::Send("A5 OK gone")},
         TImapRemoval::CopiedExpunged,
         "A6"},
        {"IDLE",
         {S::Expect("A3 UID COPY 1:2 \"Junk\""), S::Send("A3 OK copied"),
          S::Expect("A4 UID STORE 1:2 +FLAGS.SILENT (\\Deleted)"), S::Send("A4 OK stored")},
         TImapRemoval::CopiedFlagged,
         "A5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.toStdString());
        ScriptedServer server(
            LoggedIn(c.capabilities) + c.commands +
            S::Script{S::Expect(c.logoutTag + " LOGOUT"), S::Send("* BYE"), S::Send(c.logoutTag + " OK")});
        TImapSession session;
        Prepare(session, server);
        ConnectAndSelect(session);
        // The UIDs are passed out of order; every script expects the set 1:2, so the session sorts
        // them into a range.
        const TImapMoveResult result = session.MoveMessages({2, 1}, QStringLiteral("Junk"));
        EXPECT_EQ(result.How, c.how);
        if (c.how != TImapRemoval::CopiedFlagged) {
            // From COPYUID 9 1:2 5:6: validity 9 of Junk, and source UIDs 1 and 2 became 5 and 6.
            EXPECT_EQ(result.TargetUidValidity, 9u);
            EXPECT_EQ(result.TargetUids, (QList<quint32>{5, 6}));
        }
        // Each untagged EXPUNGE lowers Exists by one, 2 to 0; the flagged-only case sees none and
        // keeps 2.
        EXPECT_EQ(session.Selected().Exists, c.how == TImapRemoval::CopiedFlagged ? 2u : 0u);
        session.Disconnect();
        ExpectScriptMet(server);
    }
}

// A NO to the move or copy must come out as a failure quoting the command and the server's line,
// with no STORE or EXPUNGE sent after it.
TEST(ImapScripted, RefusedMoveOrCopyLeavesTheMessagesAlone)
{
    const struct
    {
        QByteArray capabilities;
        S::Step command;
        QString reason;
    } cases[] = {
        {"MOVE UIDPLUS", S::Expect("A3 UID MOVE 1 \"Junk\""),
         QStringLiteral("the server refused UID MOVE 1 Junk: NO [TRYCREATE] no such folder")},
        {"UIDPLUS", S::Expect("A3 UID COPY 1 \"Junk\""),
         QStringLiteral("the server refused UID COPY 1 Junk: NO [TRYCREATE] no such folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capabilities.toStdString());
        // After the refusal the next command must be the LOGOUT: no STORE, no EXPUNGE.
        ScriptedServer server(LoggedIn(c.capabilities) +
                              S::Script{c.command, S::Send("A3 NO [TRYCREATE] no such folder"),
                                        S::Expect("A4 LOGOUT"), S::Send("* BYE"), S::Send("A4 OK")});
        TImapSession session;
        Prepare(session, server);
        ConnectAndSelect(session);
        EXPECT_EQ(FailureOf([&] { session.MoveMessages({1}, QStringLiteral("Junk")); }), c.reason);
        // A refusal of one command is not a broken connection, so the session stays usable for
        // LOGOUT.
        EXPECT_TRUE(session.Connected());
        session.Disconnect();
        ExpectScriptMet(server);
    }
}

// Each misbehaviour in the middle of a header fetch ends it with its reason, the connection closed.
TEST(ImapScripted, BrokenFetchEndsWithAReason)
{
    // Every case shares the same login and fetch under tag A3 and differs only in the replies
    // after it.
    const struct
    {
        const char* what;
        S::Script replies;
        QString reason;
    } cases[] = {
        {"BYE in the middle",
         {S::Send("* 1 FETCH (UID 1 RFC822.SIZE 9 BODY[HEADER] {8}"), S::SendRaw("A: b\r\n\r\n)\r\n"),
          S::Send("* BYE shutting down"), S::CloseNow()},
         QStringLiteral("the server ended the session while waiting for UID FETCH 1:*: BYE shutting down")},
        {"literal above the bound",
         {S::Send("* 1 FETCH (UID 1 RFC822.SIZE 2000000 BODY[HEADER] {1048577}"), S::GoSilent()},
         QStringLiteral(
             "a faulty reply to UID FETCH 1:*: A literal of 1048577 bytes, above the bound of 1048576 "
             "bytes in \"* 1 FETCH (UID 1 RFC822.SIZE 2000000 BODY[HEADER] {1048577}\"")},
        {"endless line",
         {S::SendEndlessLine("* 1 FETCH (UID 1 ")},
         QStringLiteral("a faulty reply to UID FETCH 1:*: Line longer than 1048576 bytes.")},
        {"silence", {S::GoSilent()}, QStringLiteral("no reply within 0.4 s while waiting for UID FETCH 1:*")},
        {"a tag never sent",
         {S::Send("A7 OK what?"), S::GoSilent()},
         QStringLiteral("a faulty reply to UID FETCH 1:*: A response for another command: A7 OK what?")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The silence reason's 0.4 s comes from kShortTimeoutMs, the literal and line cases from
        // the 1048576-byte bound, and A7 is a tag the session never used.
        ScriptedServer server(LoggedIn("IDLE") + S::Script{S::Expect("A3 " + kFetch)} + c.replies);
        TImapSession session;
        Prepare(session, server);
        ConnectAndSelect(session);
        QList<quint32> uids;
        EXPECT_EQ(FailureOf([&] { session.FetchHeaders([&](TImapHeader&& h) { uids.append(h.Uid); }); }),
                  c.reason);
        // Each of these failures closes the connection, unlike the refused move above.
        EXPECT_FALSE(session.Connected());
        // Only the BYE case delivers a complete header before failing, its 8-byte literal holding
        // "A: b" with the line ends, so no case may report more than one.
        EXPECT_TRUE(uids.size() <= 1);
    }
}

// Untagged data before, between and after the answers, in any order; a header literal holding what looks
// like a tagged answer and a closing parenthesis is read by its length.
TEST(ImapScripted, UntaggedResponsesInAnyOrder)
{
    // The literal holds text that looks like a tagged OK and a closing parenthesis; only reading
    // it by its byte count keeps it from ending the FETCH or the command.
    const QByteArray header = "Subject: A3 OK (fake)\r\nX: )\r\n\r\n";
    // Neither the greeting nor A2's OK carries capabilities, so the session asks with CAPABILITY
    // both before and after login and learns MOVE only from the second answer.
    ScriptedServer server(
        {S::Send("* OK ready"),
         S::Expect("A1 CAPABILITY"),
         S::Send("* CAPABILITY IMAP4rev1 IDLE"),
         S::Send("A1 OK"),
         S::Expect("A2 LOGIN \"u\" \"p\""),
         S::Send("* OK [ALERT] hello"),
         S::Send("A2 OK in"),
         S::Expect("A3 CAPABILITY"),
         S::Send("* CAPABILITY IMAP4rev1 MOVE"),
         S::Send("A3 OK"),
         S::Expect("A4 EXAMINE \"INBOX\""),
         S::Send("* FLAGS (\\Seen \\Deleted)"),
         S::Send("* OK [UIDNEXT 9] next"),
         S::Send("* 3 RECENT"),
         S::Send("* 2 EXISTS"),
         S::Send("* OK [UIDVALIDITY 42] valid"),
         S::Send("A4 OK [READ-ONLY] examined"),
         S::Expect("A5 " + kFetch),
         S::Send("* 1 FETCH (FLAGS (\\Seen))"),
         S::Send("* 2 FETCH (RFC822.SIZE 70 UID 8 BODY[HEADER] {" + QByteArray::number(header.size()) + "}"),
         S::SendRaw(header + ")\r\n"),
         S::Send("* 3 EXISTS"),
         S::Send("* 1 FETCH (UID 4 BODY[HEADER] \"X: y\" RFC822.SIZE 12)"),
         S::Send("A5 OK fetched"),
         S::GoSilent()});
    TImapSession session;
    Prepare(session, server);
    session.Connect();
    EXPECT_TRUE(session.HasCapability(QStringLiteral("MOVE")));
    // EXAMINE yields ReadOnly from [READ-ONLY]; UIDNEXT before EXISTS and an unrelated RECENT must
    // not disturb the fields.
    const TImapMailbox inbox = session.Select(QStringLiteral("INBOX"), true);
    EXPECT_EQ(inbox.UidValidity, 42u);
    EXPECT_EQ(inbox.UidNext, 9u);
    EXPECT_EQ(inbox.Exists, 2u);
    EXPECT_TRUE(inbox.ReadOnly);
    QList<TImapHeader> headers;
    session.FetchHeaders([&](TImapHeader&& h) { headers.append(std::move(h)); });
    // The FETCH carrying only FLAGS gives no header, so two remain: UID 8 with its items in
    // another order and UID 4 with a quoted header.
    ASSERT_EQ(headers.size(), 2);
    EXPECT_EQ(headers[0].Uid, 8u);
    EXPECT_EQ(headers[0].Size, 70);
    EXPECT_EQ(headers[0].Header, header);
    EXPECT_EQ(headers[1].Uid, 4u);
    // The EXISTS sent mid-fetch raises the selected mailbox to 3, while inbox, taken before the
    // fetch, still says 2.
    EXPECT_EQ(session.Selected().Exists, 3u);
    // The script ends silent rather than finished, so mismatches are read without waiting for its
    // end.
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
}

// The login never happens in the clear where the server forbids it, and never before STARTTLS.
TEST(ImapScripted, LoginOnlyUnderTheChosenProtection)
{
    // Each case pairs a security choice and a server opening with the expected reason, or an empty
    // reason when the login goes through.
    const struct
    {
        const char* what;
        TSecurity security;
        S::Script script;
        QString reason; // empty: logged in
    } cases[] = {
        {"LOGINDISABLED without PLAIN",
         TSecurity::None,
         {S::Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi"), S::GoSilent()},
         QStringLiteral("127.0.0.1 accepts no login without TLS: choose TLS or STARTTLS")},
        {"LOGINDISABLED with PLAIN",
         TSecurity::None,
         {S::Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN] hi"),
          S::Expect("A1 AUTHENTICATE PLAIN"), S::Send("+ "), S::Expect("AHUAcA=="),
          S::Send("A1 OK [CAPABILITY IMAP4rev1] in"), S::GoSilent()},
         QString()},
        {"no STARTTLS offered",
         TSecurity::StartTls,
         {S::Send("* OK [CAPABILITY IMAP4rev1] hi"), S::GoSilent()},
         QStringLiteral("The server does not offer STARTTLS.")},
        {"STARTTLS refused",
         TSecurity::StartTls,
         {S::Send("* OK hi"), S::Expect("A1 CAPABILITY"), S::Send("* CAPABILITY IMAP4rev1 STARTTLS"),
          S::Send("A1 OK"), S::Expect("A2 STARTTLS"), S::Send("A2 NO not now"), S::GoSilent()},
         QStringLiteral("The server refused STARTTLS: NO not now")},
        {"PREAUTH before STARTTLS",
         TSecurity::StartTls,
         {S::Send("* PREAUTH hi"), S::GoSilent()},
         QStringLiteral("The server logged in before STARTTLS (PREAUTH).")},
        {"BYE greeting",
         TSecurity::None,
         {S::Send("* BYE busy"), S::CloseNow()},
         QStringLiteral("the server refused the connection: BYE busy")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(c.script);
        TImapSession session;
        Prepare(session, server);
        session.Security = c.security;
        EXPECT_EQ(FailureOf([&] { session.Connect(); }), c.reason);
        // Connected exactly when no reason was raised.
        EXPECT_EQ(session.Connected(), c.reason.isEmpty());
        session.Disconnect();
        ExpectScriptMet(server);
        // Whatever the outcome, no received line may carry a LOGIN with the user name; the PLAIN
        // case sends its credentials through AUTHENTICATE after the server's "+".
        for (const QByteArray& line : server.received())
            EXPECT_FALSE(line.contains("LOGIN \"u\"")) << line.toStdString();
    }
}

// A user name with a line break goes as a literal after the server's "+": it cannot become a command.
TEST(ImapScripted, UnsafeStringsGoAsLiterals)
{
    // The name u, CR LF, "A2 DELETE" is 1 + 2 + 9 = 12 bytes, announced as {12}; the session waits
    // for "+ go" before sending them, and the server, reading lines, sees u and then A2 DELETE
    // followed by the quoted password.
    ScriptedServer server({S::Send("* OK [CAPABILITY IMAP4rev1] hi"), S::Expect("A1 LOGIN {12}"),
                           S::Send("+ go"), S::Expect("u"), S::Expect("A2 DELETE \"p\""),
                           S::Send("A1 OK [CAPABILITY IMAP4rev1] in"), S::GoSilent()});
    TImapSession session;
    Prepare(session, server);
    // The line break inside the user name is what forces the literal.
    session.UserId = QStringLiteral("u\r\nA2 DELETE");
    session.Connect();
    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
}

} // namespace
