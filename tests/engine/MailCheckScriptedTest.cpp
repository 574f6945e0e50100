// The check cycle against a scripted server, for what a real server will not do: break a session in the
// middle of a header, or refuse a deletion.
#include "common/DataFolder.h"
#include "engine/ProgramData.h"

#include "QtPrinters.h"
#include "ScriptedServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using siftgate::test::ScriptedServer;
using S = siftgate::test::ScriptedServer;

namespace {

// Runs TMailCheck::CheckAccount against ScriptedServer sessions, one script per connection, so
// each retry of an attempt plays the next script in order. Login, Header, BrokenHeader and
// RefusedHeader build the parts of a session. A Case pairs its sessions with the expected result,
// counter value and number of log records. After each check the tests also require that every
// session ran to its end with no mismatch, and that LastFailure is empty exactly when the check
// succeeded.
S::Script Login(int messages)
{
    return {S::Send("+OK ready"),
            S::Expect("USER u"),
            S::Send("+OK"),
            S::Expect("PASS p"),
            S::Send("+OK"),
            S::Expect("STAT"),
            S::Send("+OK " + QByteArray::number(messages) + " 999")};
}

S::Script Header(int number, const QByteArray& from)
{
    // TOP n 0 is answered with From, Subject and To lines, then LIST n is answered with a size of
    // 100 for every message.
    const QByteArray n = QByteArray::number(number);
    return {
        S::Expect("TOP " + n + " 0"), S::Send("+OK"), S::Send("From: " + from), S::Send("Subject: s" + n),
        S::Send("To: me@home.test"),  S::Send("."),   S::Expect("LIST " + n),   S::Send("+OK " + n + " 100")};
}

S::Script BrokenHeader(int number)
{
    // Answers TOP with +OK and one header line, then closes before the terminating dot, so the
    // header never ends.
    return {S::Expect("TOP " + QByteArray::number(number) + " 0"), S::Send("+OK"), S::Send("From: x@y.org"),
            S::CloseNow()};
}

S::Script RefusedHeader(int number)
{
    // After the -ERR the client is expected to send Quit and end the session. The case with three
    // such sessions still expects the check to fail.
    return {S::Expect("TOP " + QByteArray::number(number) + " 0"), S::Send("-ERR TOP not supported"),
            S::Expect("Quit"), S::Send("+OK bye")};
}

// The account whose mailbox the scripted server plays (the scripts log in as "u" with "p").
TMailAccount ScriptedAccount(const ScriptedServer& pop3)
{
    // Each case builds its own server, whose port differs, so the account is made fresh from it.
    TMailAccount account;
    account.SetMailAddress(QStringLiteral("me@home.test"));
    account.SetPopServer(pop3.host());
    account.SetPopPort(pop3.port());
    account.SetPopAccount(QStringLiteral("u"));
    account.SetPopPassword(QStringLiteral("p"));
    return account;
}

// counter is the value CheckAccount leaves in its counter argument; logged is the DeletedMailLog
// count afterwards.
struct Case
{
    const char* name;
    QList<S::Script> sessions;
    bool succeeded;
    int counter;
    int logged;
};

TEST(MailCheckScripted, ABrokenAttemptIsRetriedFromTheStartUpToThreeTimes)
{
    // Message 2 from an unknown sender is deleted and QUIT is answered: the normal end of a
    // session.
    const S::Script unknownDeleted =
        Header(2, "stranger@y.org") +
        S::Script{S::Expect("DELE 2"), S::Send("+OK"), S::Expect("Quit"), S::Send("+OK bye")};
    // The first case expects counter 1 although message 1 is read in both sessions. The
    // refused-deletion cases expect one record across two sessions that both judge the stranger.
    const Case cases[] = {
        {"cut inside the second header, then a good session",
         {Login(2) + Header(1, "friend@x.org") + BrokenHeader(2),
          Login(2) + Header(1, "friend@x.org") + unknownDeleted},
         true,
         1,
         1},
        {"three cut sessions",
         {Login(1) + BrokenHeader(1), Login(1) + BrokenHeader(1), Login(1) + BrokenHeader(1)},
         false,
         0,
         0},
        {"a server that refuses TOP: no message is judged on a header it did not send",
         {Login(1) + RefusedHeader(1), Login(1) + RefusedHeader(1), Login(1) + RefusedHeader(1)},
         false,
         0,
         0},
        {"a refused deletion: recorded once, deleted by the retry",
         {Login(1) + Header(1, "stranger@y.org") +
              S::Script{S::Expect("DELE 1"), S::Send("-ERR locked"), S::Expect("Quit"), S::Send("+OK")},
          Login(1) + Header(1, "stranger@y.org") +
              S::Script{S::Expect("DELE 1"), S::Send("+OK"), S::Expect("Quit"), S::Send("+OK bye")}},
         true,
         0,
         1},
        {"QUIT unanswered after the deletion: not known to be done, so the attempt fails and is retried",
         {Login(1) + Header(1, "stranger@y.org") +
              S::Script{S::Expect("DELE 1"), S::Send("+OK"), S::Expect("Quit"), S::CloseNow()},
          Login(1) + Header(1, "stranger@y.org") +
              S::Script{S::Expect("DELE 1"), S::Send("+OK"), S::Expect("Quit"), S::Send("+OK bye")}},
         true,
         0,
         1},
        {"QUIT never answered: the account fails",
         {Login(1) + Header(1, "stranger@y.org") +
              S::Script{S::Expect("DELE 1"), S::Send("+OK"), S::Expect("Quit"), S::CloseNow()},
          Login(1) + Header(1, "stranger@y.org") +
              S::Script{S::Expect("DELE 1"), S::Send("+OK"), S::Expect("Quit"), S::CloseNow()},
          Login(1) + Header(1, "stranger@y.org") +
              S::Script{S::Expect("DELE 1"), S::Send("+OK"), S::Expect("Quit"), S::CloseNow()}},
         false,
         0,
         1},
    };
    // A new TProgramData and account for each case, so counts and LastFailure never carry over.
    for (const Case& c : cases) {
        ScriptedServer server(c.sessions);
        ASSERT_TRUE(server.listening());
        TProgramData data;
        data.Config().GeneralParameters().SetProgramMode(1);
        data.Config().GeneralParameters().SetKeepRemoved(false); // these scripts test the deletion alone
        data.ApprovedAddresses().AddCopy(TApprovedAddress(QStringLiteral("friend@x.org"), QString()));
        TMailAccount account = ScriptedAccount(server);
        data.MailCheck().SetNetworkTimeout(20000); // generous: only a failing case waits for it
        int counter = 0;
        // The result covers all attempts on the account, including its retries.
        EXPECT_EQ(data.MailCheck().CheckAccount(account, data.DeletedMailLog(), counter), c.succeeded)
            << c.name;
        EXPECT_EQ(counter, c.counter) << c.name;
        EXPECT_EQ(data.DeletedMailLog().Count(), c.logged) << c.name;
        EXPECT_TRUE(server.waitFinished(20000)) << c.name;
        EXPECT_TRUE(server.mismatches().isEmpty())
            << c.name << ": " << server.mismatches().join(", ").toStdString();
        // LastFailure must be empty on success and set on failure.
        EXPECT_EQ(account.LastFailure().isEmpty(), c.succeeded)
            << c.name << ": " << account.LastFailure().toStdString();
    }
}

TEST(MailCheckScripted, AChallengedMessageWhoseDeletionIsRefusedIsStillRecordedOnce)
{
    // The retry finds the sender challenged (known) and deletes without a record: the record must already
    // exist, or the message is gone without a trace.
    const S::Script stranger = Header(1, "stranger@y.org");
    // The first session refuses DELE 1 and the second accepts it, so the retry sees a sender who
    // was challenged in the failed attempt.
    ScriptedServer pop3(
        {Login(1) + stranger +
             S::Script{S::Expect("DELE 1"), S::Send("-ERR locked"), S::Expect("Quit"), S::Send("+OK")},
         Login(1) + stranger +
             S::Script{S::Expect("DELE 1"), S::Send("+OK"), S::Expect("Quit"), S::Send("+OK")}});
    // One SMTP session that accepts a single challenge to the stranger. The challenge is sent
    // once, during the first attempt; the retry sends none.
    ScriptedServer smtp(S::Script{S::Send("220 smtp"), S::Expect("ehlo*"), S::Send("250 smtp"),
                                  S::Expect("Rset"), S::Send("250 ok"), S::Expect("Mail from:<me@home.test>"),
                                  S::Send("250 ok"), S::Expect("RCPT to:<stranger@y.org>"), S::Send("250 ok"),
                                  S::Expect("Data"), S::Send("354 go"), S::ExpectData(),
                                  S::Send("250 queued"), S::Expect("Quit"), S::Send("221 bye")});
    ASSERT_TRUE(pop3.listening());
    ASSERT_TRUE(smtp.listening());
    QTemporaryDir folder; // the code picture is written into the data folder, never beside the test program
    SetDataFolder(folder.path());
    TProgramData data;
    // Mode 0, unlike mode 1 above, makes the check send a challenge through the SMTP server.
    data.Config().GeneralParameters().SetProgramMode(0);
    data.Config().GeneralParameters().SetKeepRemoved(false); // these scripts test the deletion alone
    TMailAccount account = ScriptedAccount(pop3);
    account.SetSmtpServer(smtp.host());
    account.SetSmtpPort(smtp.port());
    data.MailCheck().SetNetworkTimeout(20000);
    int counter = 0;
    EXPECT_TRUE(data.MailCheck().CheckAccount(account, data.DeletedMailLog(), counter));
    // A code of at least 100000, as the test requires, has six or more digits.
    const int code = data.ControlCodes().FindCode(QStringLiteral("stranger@y.org"));
    EXPECT_GE(code, 100000);
    ASSERT_EQ(data.DeletedMailLog().Count(), 1);
    // The single record carries the code issued in the first attempt.
    EXPECT_EQ(data.DeletedMailLog().Items(0).Code, code);
    for (ScriptedServer* server : {&pop3, &smtp}) {
        EXPECT_TRUE(server->waitFinished(20000));
        EXPECT_TRUE(server->mismatches().isEmpty()) << server->mismatches().join(", ").toStdString();
    }
    // Clears the data folder before the QTemporaryDir removes it.
    SetDataFolder(QString());
}

TEST(MailCheckScripted, ADryRunReportsEachMessageOnceAlsoWhenAnAttemptIsRetried)
{
    // The first session breaks at message 2 after message 1 has been judged; the retry judges
    // both. No DELE is expected because this is a dry run.
    ScriptedServer server({Login(2) + Header(1, "friend@x.org") + BrokenHeader(2),
                           Login(2) + Header(1, "friend@x.org") + Header(2, "stranger@y.org") +
                               S::Script{S::Expect("Quit"), S::Send("+OK")}});
    ASSERT_TRUE(server.listening());
    TProgramData data;
    data.Config().GeneralParameters().SetProgramMode(1);
    data.Config().GeneralParameters().SetKeepRemoved(false); // these scripts test the deletion alone
    TMailAccount account = ScriptedAccount(server);
    data.MailCheck().SetNetworkTimeout(20000);
    data.MailCheck().SetDryRun(true);
    QList<int> reported;
    data.MailCheck().SetVerdictObserver(
        [&reported](const TMessageVerdict& verdict) { reported.append(verdict.number); });
    int counter = 0;
    EXPECT_TRUE(data.MailCheck().CheckAccount(account, data.DeletedMailLog(), counter));
    // Message 1 is judged in both sessions but reported only once.
    EXPECT_EQ(reported, (QList<int>{1, 2}));
    EXPECT_TRUE(server.waitFinished(20000));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(", ").toStdString();
}

} // namespace
