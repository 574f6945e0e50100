// The header scan with commands in flight (PIPELINING) gives the verdicts, log records and server state of
// the scan one command at a time: against Dovecot with it on and off, and against scripted servers that hide
// it or announce it; a server that announces it and then answers out of step fails the attempt, deletes
// nothing, and is read one command at a time by the retry.
#include "engine/ProgramData.h"

#include "common/DataFolder.h"

#include "QtPrinters.h"
#include "ScriptedServer.h"
#include "TestServers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using siftgate::test::DovecotServer;
using siftgate::test::ScriptedServer;
using S = siftgate::test::ScriptedServer;

namespace {

// Runs whole mail checks against one shared DovecotServer and against ScriptedServer instances
// whose scripts fix every command and reply, and compares the outcomes as a whole rather than
// single values. Check builds fresh program data on each call, runs CheckAllAccounts, and flattens
// the observed verdicts and the deleted-mail log into a TOutcome that compares with ==. TopReply,
// ListReply, Login, OneAtATime, InFlight and AllReplies compose the scripts. Login always comes
// first; then comes either a strict TOP/LIST alternation, or every command followed by one raw
// block of replies. Checks that are not dry runs delete mail, so the tests refill the
// DovecotServer before the next check.
const QString kUser = QStringLiteral("pipeline");
const QString kPassword = QStringLiteral("pw");
const QString kMe = QStringLiteral("me@home.test");
const QString kFriend = QStringLiteral("friend@x.org");
const QString kCoder = QStringLiteral("coder@z.org");
// Check issues this code to kCoder, and the third mailbox message quotes it in its subject, so
// that message is the one answered with a code.
constexpr int kCode = 654321;

// A mailbox with a message of every kind the check tells apart: admitted, unknown, answered with a code,
// bounced, undated, dated before 2000, list mail, a repeated message, an encoded subject, a header line
// that starts with a dot, and a long header.
QList<QByteArray> Mailbox()
{
    const QByteArray to = "To: " + kMe.toUtf8() + "\n";
    const QByteArray date = "Date: Mon, 15 Jun 2026 10:00:00 +0200\n";
    // Forty Received lines of 67 bytes plus their relay numbers add 2750 bytes to the eleventh
    // message's header.
    QByteArray received;
    for (int i = 0; i < 40; ++i)
        received += "Received: from relay" + QByteArray::number(i) +
                    ".example.net by mx.home.test; Mon, 15 Jun 2026\n";
    // Verdict numbers are positions in this list. The eighth message repeats the second one's
    // sender and subject in another letter case. The tenth has a header line that TopReply must
    // dot-stuff.
    return {
        "From: Friend <friend@x.org>\n" + to + "Subject: Lunch\n" + date + "\nbody\n",
        "From: Stranger <stranger@y.org>\n" + to + "Subject: Cheap offer\n" + date + "\nbody\n",
        "From: coder@z.org\n" + to + "Subject: Re: code " + QByteArray::number(kCode) + "\n" + date +
            "\nbody\n",
        "From: MAILER-DAEMON@mx.test\nReturn-Path: <>\n" + to + "Subject: Undelivered Mail\n" + date +
            "\nreport\n",
        "From: nodate@y.org\n" + to + "Subject: No date\n\nbody\n",
        "From: old@y.org\n" + to + "Subject: Old\nDate: Sun, 1 Jan 1995 00:00:00 +0000\n\nbody\n",
        "From: news@list.test\nList-Id: <news.list.test>\n" + to + "Subject: News\n" + date + "\nbody\n",
        "From: Stranger <stranger@y.org>\n" + to + "Subject: cheap OFFER\n" + date + "\nagain\n",
        "From: enc@y.org\n" + to + "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n" + date + "\nbody\n",
        "From: dot@y.org\n" + to + ".X-Dot: leading dot\nSubject: Dotted\n" + date + "\nbody\n",
        "From: long@y.org\n" + to + received + "Subject: Long header\n" + date + "\nbody\n",
        "From: last@y.org\n" + to + "Subject: Last\n" + date + "\nbody\n",
    };
}

// What a check leaves behind, in a form to compare.
struct TOutcome
{
    // verdicts has one line per observed verdict and log one line per record, both in order, so ==
    // also compares their order.
    bool succeeded = false;
    QStringList verdicts;
    QStringList log;
    bool operator==(const TOutcome&) const = default;
};

// gtest calls this to print a TOutcome in a failed expectation: the result, the verdicts, a "--"
// line, then the log.
void PrintTo(const TOutcome& outcome, std::ostream* os)
{
    *os << (outcome.succeeded ? "succeeded\n" : "failed\n") << outcome.verdicts.join('\n').toStdString()
        << "\n--\n"
        << outcome.log.join('\n').toStdString();
}

class MailCheckPipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDataFolder(m_dir.path());
        // Adding 0.5 puts the clock half a day past the encoded day. With a fixed clock, DateTime
        // in the verdicts and the log is the same on every run.
        SetNowForTesting(EncodeDate(2026, 6, 15) + 0.5); // undated messages take this date
    }
    void TearDown() override
    {
        // Restores the real clock and clears the data folder, so the next test inherits neither.
        SetNowForTesting(std::nullopt);
        SetDataFolder(QString());
    }

    // One check of fresh program data: friend approved, coder awaiting the answer kCode.
    TOutcome Check(const QString& host, quint16 port, const QString& user, const QString& password,
                   bool dryRun, bool pipelining, int timeoutMs = 10000)
    {
        // A new TProgramData on each call means approvals, codes and log records never carry over
        // between checks; only the server's mailbox does.
        TProgramData data;
        data.Config().GeneralParameters().SetProgramMode(1); // unknown senders deleted without a challenge
        data.Config().GeneralParameters().SetKeepRemoved(false);
        data.ApprovedAddresses().AddCopy(TApprovedAddress(kFriend, QString()));
        // The coder is pending with a known code, so a message quoting kCode gets a different
        // verdict from an unknown sender's.
        data.ControlCodes().IssueCode(kCoder).SetCode(kCode);
        auto account = std::make_unique<TMailAccount>();
        account->SetMailAddress(kMe);
        account->SetPopServer(host);
        account->SetPopPort(port);
        account->SetPopAccount(user);
        account->SetPopPassword(password);
        data.MailAccounts().Add(std::move(account));
        TMailCheck& items = data.MailCheck();
        // Bounds each network wait. The fault cases pass 2000 so that a silent server fails the
        // attempt quickly.
        items.SetNetworkTimeout(timeoutMs);
        items.SetDryRun(dryRun);
        items.SetPipelining(pipelining);
        TOutcome outcome;
        // Each verdict becomes "number kind result size from date subject", separated by spaces.
        // The subject may contain spaces itself, so it stays last.
        items.SetVerdictObserver([&outcome](const TMessageVerdict& v) {
            outcome.verdicts.append(
                QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                    .arg(v.number)
                    .arg(MailKindName(v.item.Kind))
                    .arg(int(v.result))
                    .arg(v.item.Size)
                    .arg(v.item.FromAddress(), QString::number(v.item.DateTime, 'f', 6), v.item.Subject()));
        });
        // The log is read only after the check returns, from the same DeletedMailLog that was
        // passed in.
        outcome.succeeded = items.CheckAllAccounts(data.MailAccounts(), data.DeletedMailLog(), true);
        const TDeletedMailLog& log = data.DeletedMailLog();
        for (int i = 0; i < log.Count(); ++i) {
            const TDeletedMailRecord& r = log.Items(i);
            // One '|'-joined line per record: from address, name, subject, to address, size, date
            // to six decimals, code and the no-challenge reason word.
            outcome.log.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                                   .arg(r.FromAddress(), r.FromName(), r.Subject(), r.ToAddress())
                                   .arg(r.Size)
                                   .arg(r.DateTime, 0, 'f', 6)
                                   .arg(r.Code)
                                   .arg(NoChallengeReasonWord(r.NoChallenge)));
        }
        return outcome;
    }

    // Uses the same user and password that FillDovecot registers.
    TOutcome CheckDovecot(bool dryRun, bool pipelining)
    {
        DovecotServer& dovecot = DovecotServer::instance();
        return Check(dovecot.host(), dovecot.port(), kUser, kPassword, dryRun, pipelining);
    }

    // Adds the user and delivers every Mailbox message again. It must run before the first
    // DovecotServer check.
    static void FillDovecot()
    {
        DovecotServer& dovecot = DovecotServer::instance();
        dovecot.addUser(kUser, kPassword);
        for (const QByteArray& message : Mailbox())
            dovecot.deliver(kUser, message);
    }

    // A data folder for each test, removed together with the fixture.
    QTemporaryDir m_dir;
};

TEST_F(MailCheckPipeline, DovecotGivesTheSameVerdictsLogAndServerStateWithAndWithoutPipelining)
{
    FillDovecot();
    const QList<QByteArray> before = DovecotServer::instance().messages(kUser);
    // The dry runs go first, so both see the untouched mailbox and before can still be compared
    // with what follows.
    const TOutcome dryOff = CheckDovecot(true, false);
    const TOutcome dryOn = CheckDovecot(true, true);
    ASSERT_TRUE(dryOff.succeeded);
    EXPECT_EQ(dryOff.verdicts.size(), Mailbox().size());
    EXPECT_EQ(dryOn, dryOff);
    EXPECT_EQ(DovecotServer::instance().messages(kUser), before) << "a dry run changes nothing";

    // This run deletes, so leftOff is taken before the refill for the pipelined run.
    const TOutcome off = CheckDovecot(false, false);
    const QList<QByteArray> leftOff = DovecotServer::instance().messages(kUser);
    FillDovecot();
    // Starting from a refilled box, the pipelined run must give the same outcome and leave the
    // same messages as the run one command at a time.
    const TOutcome on = CheckDovecot(false, true);
    const QList<QByteArray> leftOn = DovecotServer::instance().messages(kUser);
    ASSERT_TRUE(off.succeeded);
    EXPECT_EQ(on, off);
    EXPECT_EQ(leftOn, leftOff);
    EXPECT_LT(leftOff.size(), before.size()) << "unknown senders were deleted";
    EXPECT_GT(leftOff.size(), 0) << "admitted messages stay";
}

// A scripted mailbox: the replies to TOP n 0 and LIST n of each message.
QByteArray TopReply(const QByteArray& message)
{
    // TOP n 0 returns the header only. Lines are copied up to the first empty one, a leading dot
    // is doubled, and each line gets CR LF; then come the blank line and the terminating dot. For
    // example, "From: a\n\nbody" gives "+OK\r\nFrom: a\r\n\r\n.\r\n".
    QByteArray reply = "+OK\r\n";
    for (const QByteArray& line : message.split('\n')) {
        if (line.isEmpty())
            break;
        reply += (line.startsWith('.') ? "." + line : line) + "\r\n";
    }
    return reply + "\r\n.\r\n";
}

QByteArray ListReply(int n, const QByteArray& message)
{
    // The size is the message's byte count with LF line ends. For example, a 120-byte third
    // message gives "+OK 3 120".
    return "+OK " + QByteArray::number(n) + " " + QByteArray::number(message.size()) + "\r\n";
}

S::Script Login(int count, bool capa, bool pipelining)
{
    // Greeting, USER, PASS, then STAT with the message count; the total size of 9999 is fixed.
    S::Script script{S::Send("+OK ready"),
                     S::Expect("USER u"),
                     S::Send("+OK"),
                     S::Expect("PASS p"),
                     S::Send("+OK"),
                     S::Expect("STAT"),
                     S::Send("+OK " + QByteArray::number(count) + " 9999")};
    // With capa, CAPA is expected after STAT, and the list names either PIPELINING or UIDL in the
    // same place. Without capa no CAPA is expected, which is how the retry sessions are written.
    if (capa)
        script += {S::Expect("CAPA"), S::Send("+OK Capability list follows"),      S::Send("TOP"),
                   S::Send("USER"),   S::Send(pipelining ? "PIPELINING" : "UIDL"), S::Send(".")};
    return script;
}

// One command at a time, as the scan runs on a server without PIPELINING; DELE for the messages given.
S::Script OneAtATime(const QList<QByteArray>& box, const QList<int>& deleted = {})
{
    // TOP then LIST for each message, each answered before the next command is expected. DELE
    // follows LIST only for the numbers in deleted.
    S::Script script;
    for (int n = 1; n <= box.size(); ++n) {
        const QByteArray number = QByteArray::number(n);
        script += {S::Expect("TOP " + number + " 0"), S::SendRaw(TopReply(box[n - 1])),
                   S::Expect("LIST " + number), S::SendRaw(ListReply(n, box[n - 1]))};
        if (deleted.contains(n))
            script += {S::Expect("DELE " + number), S::Send("+OK")};
    }
    return script;
}

// Every command of the window first, then the replies; `replies` may cut or drop some.
S::Script InFlight(const QList<QByteArray>& box, const QByteArray& replies)
{
    // Every TOP and LIST of the box must arrive before any reply is sent, so the client has to put
    // the whole box in flight. The replies then go out as one raw block.
    S::Script script;
    for (int n = 1; n <= box.size(); ++n)
        script +=
            {S::Expect("TOP " + QByteArray::number(n) + " 0"), S::Expect("LIST " + QByteArray::number(n))};
    script += S::SendRaw(replies);
    return script;
}

// The well-formed block for InFlight: the TOP reply, then the LIST reply, for each message in
// command order.
QByteArray AllReplies(const QList<QByteArray>& box)
{
    QByteArray replies;
    for (int n = 1; n <= box.size(); ++n)
        replies += TopReply(box[n - 1]) + ListReply(n, box[n - 1]);
    return replies;
}

// The closing exchange shared by the scripts, spelled "Quit" as the client is expected to send it.
const S::Step kQuit[] = {S::Expect("Quit"), S::Send("+OK bye")};

TEST_F(MailCheckPipeline, AScriptedServerGivesTheSameVerdictsWhetherItHidesPipeliningOrNot)
{
    const QList<QByteArray> box = Mailbox();
    // hidden lists UIDL where announced lists PIPELINING. With pipelining enabled, the client must
    // still send one command at a time to hidden.
    ScriptedServer hidden(Login(int(box.size()), true, false) + OneAtATime(box) +
                          S::Script{kQuit[0], kQuit[1]});
    ScriptedServer announced(Login(int(box.size()), true, true) + InFlight(box, AllReplies(box)) +
                             S::Script{kQuit[0], kQuit[1]});
    // Both are dry runs, so neither script expects a DELE.
    const TOutcome one = Check(hidden.host(), hidden.port(), "u", "p", true, true);
    const TOutcome many = Check(announced.host(), announced.port(), "u", "p", true, true);
    for (ScriptedServer* server : {&hidden, &announced}) {
        // Each script must have run to its end with no step mismatched.
        EXPECT_TRUE(server->waitFinished(10000));
        EXPECT_TRUE(server->mismatches().isEmpty()) << server->mismatches().join(", ").toStdString();
    }
    ASSERT_TRUE(one.succeeded);
    EXPECT_EQ(one.verdicts.size(), box.size());
    EXPECT_EQ(many, one);
    // And both as Dovecot judges the same mailbox (Dovecot's sizes count CR LF line ends: compared without).
    FillDovecot();
    TOutcome real = CheckDovecot(true, true);
    EXPECT_EQ(real.verdicts.size(), one.verdicts.size());
    // section(u' ', 4) keeps only from, date and subject, so number, kind, result and size are not
    // compared with the DovecotServer.
    for (qsizetype i = 0; i < real.verdicts.size() && i < one.verdicts.size(); ++i)
        EXPECT_EQ(real.verdicts[i].section(u' ', 4), one.verdicts[i].section(u' ', 4));
}

TEST_F(MailCheckPipeline, AServerOutOfStepFailsTheAttemptDeletesNothingAndIsRetriedOneAtATime)
{
    // Four messages. The run without faults deletes the second and the fourth, as the DELE steps
    // for 2 and 4 show.
    const QList<QByteArray> box = Mailbox().mid(0, 4);
    QByteArray noSecondList;
    QByteArray noSecondTop;
    QByteArray swapped;
    // Three faulty blocks that differ from AllReplies only at message 2: its LIST reply left out,
    // its TOP reply left out, or LIST sent before TOP.
    for (int n = 1; n <= box.size(); ++n) {
        const QByteArray top = TopReply(box[n - 1]);
        const QByteArray list = ListReply(n, box[n - 1]);
        noSecondList += n == 2 ? top : top + list;
        noSecondTop += n == 2 ? list : top + list;
        swapped += n == 2 ? list + top : top + list;
    }
    // The last case starts with LIST 1's reply where TOP 1's belongs, then gives TOP 2 and an -ERR
    // for LIST 2. After that it continues with the well-formed replies from message 3 on; the mid
    // offset is the length of the first two messages' correct replies.
    const struct
    {
        const char* name;
        QByteArray replies;
    } cases[] = {
        {"a LIST reply missing", noSecondList},
        {"a TOP reply missing", noSecondTop},
        {"two replies swapped", swapped},
        {"the last LIST answered twice", AllReplies(box) + ListReply(4, box[3])},
        {"TOP 1 lost and LIST 2 refused",
         ListReply(1, box[0]) + TopReply(box[1]) + "-ERR no such message\r\n" +
             AllReplies(box).mid(
                 (TopReply(box[0]) + ListReply(1, box[0]) + TopReply(box[1]) + ListReply(2, box[1])).size())},
    };
    // The retry session has no CAPA and deletes 2 and 4 one command at a time, step for step like
    // plain after its CAPA.
    const S::Script retry =
        Login(int(box.size()), false, false) + OneAtATime(box, {2, 4}) + S::Script{kQuit[0], kQuit[1]};
    ScriptedServer plain(Login(int(box.size()), true, false) + OneAtATime(box, {2, 4}) +
                         S::Script{kQuit[0], kQuit[1]});
    // The expected outcome comes from a server that hides PIPELINING, with the same box, no dry
    // run and the same timeout.
    const TOutcome expected = Check(plain.host(), plain.port(), "u", "p", false, true, 2000);
    ASSERT_TRUE(plain.waitFinished(10000));
    ASSERT_TRUE(expected.succeeded);
    ASSERT_EQ(expected.verdicts.size(), box.size());
    for (const auto& c : cases) {
        // The first session announces PIPELINING, sends the faulty block, then goes silent, so the
        // client must notice the fault or time out. The second session is the retry.
        ScriptedServer server(
            {Login(int(box.size()), true, true) + InFlight(box, c.replies) + S::Script{S::GoSilent()},
             retry});
        const TOutcome outcome = Check(server.host(), server.port(), "u", "p", false, true, 2000);
        EXPECT_TRUE(server.waitFinished(10000)) << c.name;
        EXPECT_TRUE(server.mismatches().isEmpty())
            << c.name << ": " << server.mismatches().join(", ").toStdString();
        EXPECT_TRUE(outcome.succeeded) << c.name << ": the retry one command at a time";
        const QList<QByteArray> received = server.received();
        // The last "USER u" is where the retry session begins; every command before it belongs to
        // the failed attempt.
        const qsizetype retryStart = received.lastIndexOf("USER u");
        EXPECT_FALSE(received.mid(0, retryStart).contains("DELE 2"))
            << c.name << ": nothing deleted in the attempt";
        // The failed attempt judged the messages before the fault as the retry does, and no other.
        EXPECT_EQ(outcome.log, expected.log) << c.name;
        // first counts the verdicts the failed attempt reported before the fault. They must match
        // the start of expected, and the verdicts after them must equal all of expected.
        const qsizetype first = outcome.verdicts.size() - expected.verdicts.size();
        ASSERT_GE(first, 0) << c.name;
        EXPECT_EQ(outcome.verdicts.mid(first), expected.verdicts) << c.name;
        EXPECT_EQ(outcome.verdicts.mid(0, first), expected.verdicts.mid(0, first)) << c.name;
    }
}

TEST_F(MailCheckPipeline, AServerThatClosesMidWindowFailsTheAttemptAndDeletesNothing)
{
    const QList<QByteArray> box = Mailbox().mid(0, 4);
    const QByteArray all = AllReplies(box);
    // The cut falls just before the fourth message's Subject line, so the fourth TOP reply is
    // unfinished when the server closes.
    const QByteArray cut = all.left(all.indexOf("Subject: Undelivered"));
    const S::Script closing =
        Login(int(box.size()), true, true) + InFlight(box, cut) + S::Script{S::CloseNow()};
    // waitFinished needs all three sessions played, so the check makes three attempts before it
    // gives up.
    ScriptedServer server({closing, closing, closing});
    const TOutcome outcome = Check(server.host(), server.port(), "u", "p", false, true, 2000);
    EXPECT_TRUE(server.waitFinished(10000));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(", ").toStdString();
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_FALSE(server.received().contains("DELE 2"));
    // Every attempt breaks before QUIT, so no session is closed with QUIT.
    EXPECT_FALSE(server.received().contains("Quit"));
}

} // namespace
