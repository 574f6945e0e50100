// The SMTP session: scripted servers for refusals and odd replies, the real SMTP server of the tests for a
// whole challenge-shaped message.
#include "protocols/Pop3Session.h"
#include "protocols/SmtpSession.h"

#include "QtPrinters.h"
#include "ScriptedServer.h"
#include "TestServers.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using siftgate::test::ScriptedServer;
using S = ScriptedServer;

namespace {

// The EHLO reply spans four lines, and only the last has no hyphen. Its two AUTH lines use both
// the space form and the equals-sign form, name LOGIN twice, and write one mechanism in lower
// case.
S::Script Greeting()
{
    return {S::Send("220 mail.example.org ESMTP"), S::Expect("ehlo testhost"),
            S::Send("250-mail.example.org"),       S::Send("250-AUTH LOGIN PLAIN"),
            S::Send("250-auth=cram-md5 login"),    S::Send("250 SIZE 1000")};
}

// This is the envelope of SmallMessage as the session sends it: an Rset first, then the sender and
// the single To recipient, each accepted with 250.
S::Script Envelope()
{
    return {S::Expect("Rset"),
            S::Send("250 ok"),
            S::Expect("Mail from:<me@example.com>"),
            S::Send("250 ok"),
            S::Expect("RCPT to:<john@example.org>"),
            S::Send("250 ok")};
}

// The body holds a line made of one dot, so sending this message exercises dot-stuffing. The one
// To recipient has an empty display name.
TOutgoingMessage SmallMessage()
{
    TOutgoingMessage message;
    message.Sender = {QStringLiteral("me@example.com"), QStringLiteral("Me")};
    message.To = {{QStringLiteral("john@example.org"), QString()}};
    message.Subject = QStringLiteral("Re: hello");
    message.Body = {QStringLiteral("first"), QStringLiteral("."), QStringLiteral("last")};
    return message;
}

// Points the session at the scripted server and fixes the EHLO name to "testhost", which every
// script here expects. A 2000 ms timeout keeps a stuck script from hanging the test.
void Prepare(TSmtpSession& session, const ScriptedServer& server)
{
    ASSERT_TRUE(server.listening());
    session.Host = server.host();
    session.Port = server.port();
    session.SetLocalHostName(QStringLiteral("testhost"));
    session.SetTimeout(2000);
}

// Waits for the script to run to its end. It then prints every line that differed from an Expect
// step, one per line, so a failure shows what was sent instead.
void ExpectScriptMet(ScriptedServer& server)
{
    ASSERT_TRUE(server.waitFinished());
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
}

// Runs one full transaction against a scripted server. After the envelope, the server takes DATA
// and collects the message up to the terminating dot with ExpectData. It then confirms the Quit
// that Disconnect sends.
TEST(SmtpScripted, WholeTransactionWithMultiLineEhloAndStuffedDot)
{
    ScriptedServer server(Greeting() + Envelope() +
                          S::Script{S::Expect("Data"), S::Send("354 go ahead"), S::ExpectData(),
                                    S::Send("250 queued"), S::Expect("Quit"), S::Send("221 bye")});
    TSmtpSession session;
    Prepare(session, server);
    session.Connect();
    // The two AUTH lines merge into one list in order of first appearance, upper-cased and without
    // repeats: "LOGIN PLAIN" then "cram-md5 login" give LOGIN, PLAIN, CRAM-MD5.
    EXPECT_EQ(session.AuthMechanisms(), QStringList({"LOGIN", "PLAIN", "CRAM-MD5"}));
    session.Send(SmallMessage());
    session.Disconnect();
    ExpectScriptMet(server);
    const QByteArray data = server.data();
    // The body line "." travels as ".." between CR LF line ends, so the server cannot take it for
    // the end of the data.
    EXPECT_TRUE(data.contains("\r\nfirst\r\n..\r\nlast\r\n")) << data.constData();
    // With MailAgent left unset, the message carries no X-Mailer header at all.
    EXPECT_FALSE(data.contains("X-Mailer"));
}

TEST(SmtpScripted, EhloRefusedFallsBackToHelo)
{
    // The greeting spans two lines, and the session must read both before sending EHLO. The 500
    // makes it retry with HELO.
    ScriptedServer server({S::Send("220-first line"), S::Send("220 second line"), S::Expect("ehlo testhost"),
                           S::Send("500 what?"), S::Expect("Helo testhost"), S::Send("250 hi")});
    TSmtpSession session;
    Prepare(session, server);
    session.Connect();
    EXPECT_TRUE(session.Connected());
    // A HELO reply announces no extensions, so no mechanisms are known.
    EXPECT_TRUE(session.AuthMechanisms().isEmpty());
    session.Disconnect();
    ExpectScriptMet(server);
}

TEST(SmtpScripted, RefusedGreetingStepsCloseAndRaise)
{
    // Each case is a greeting step that fails, with the reply text and code that the raised
    // EProtocolReply must carry.
    const struct
    {
        S::Script script;
        const char* message;
        int result;
    } cases[] = {
        {{S::Send("554 no service")}, "554 no service", 554},
        {{S::Send("220 hi"), S::Expect("ehlo testhost"), S::Send("502 no"), S::Expect("Helo testhost"),
          S::Send("501 syntax")},
         "501 syntax",
         501},
    };
    // A refused greeting (554) raises at once. A refused EHLO (502) first falls back to HELO, and
    // the HELO refusal (501) is what gets reported. In both cases the session sends Quit before
    // raising.
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        TSmtpSession session;
        Prepare(session, server);
        try {
            session.Connect();
            ADD_FAILURE() << "connected despite " << c.message;
        } catch (const EProtocolReply& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
            EXPECT_EQ(e.result(), c.result);
        }
        // After the exception, the session reports itself disconnected.
        EXPECT_FALSE(session.Connected());
        ASSERT_TRUE(server.waitFinished());
        EXPECT_EQ(server.received().last(), "Quit");
    }
}

TEST(SmtpScripted, RsetRefusalIsIgnoredButRecipientRefusalStopsBeforeData)
{
    // A 502 to Rset does not stop the transaction. The second recipient comes from CC, and its 452
    // ends the transaction before any DATA.
    ScriptedServer server(Greeting() + S::Script{S::Expect("Rset"), S::Send("502 not implemented"),
                                                 S::Expect("Mail from:<me@example.com>"), S::Send("250 ok"),
                                                 S::Expect("RCPT to:<john@example.org>"), S::Send("250 ok"),
                                                 S::Expect("RCPT to:<full@example.org>"),
                                                 S::Send("452 mailbox full")});
    TSmtpSession session;
    Prepare(session, server);
    session.Connect();
    TOutgoingMessage message = SmallMessage();
    // CC recipients get their RCPT after the To recipients, which is the order the script expects.
    message.CC = {{QStringLiteral("full@example.org"), QString()}};
    try {
        session.Send(message);
        ADD_FAILURE() << "sent despite the 452";
    } catch (const EProtocolReply& e) {
        EXPECT_EQ(e.result(), 452);
        EXPECT_EQ(e.message(), QStringLiteral("452 mailbox full"));
    }
    session.Disconnect();
    ExpectScriptMet(server);
    // received() holds the command lines the server read, so no "Data" line means the message was
    // never started.
    EXPECT_FALSE(server.received().contains("Data"));
}

TEST(SmtpScripted, AddressesThatCouldInjectAreRefusedBeforeAnyCommand)
{
    // Each address holds a line break or angle brackets. Put into "Mail from:<...>" or "RCPT
    // to:<...>", these would end the command early or start another.
    const char* bad[] = {"a@b.com>\r\nRCPT TO:<victim@example.org", "a@b.com\nDATA", "<a@b.com>"};
    for (const char* address : bad) {
        // Each bad address is tried both as the sender and as the first To recipient, on a fresh
        // server and session each time.
        for (bool asSender : {true, false}) {
            ScriptedServer server(Greeting());
            TSmtpSession session;
            Prepare(session, server);
            session.Connect();
            TOutgoingMessage message = SmallMessage();
            (asSender ? message.Sender.Address : message.To[0].Address) = QString::fromLatin1(address);
            // Send raises an ESiftGate before Rset, Mail from or RCPT go out.
            EXPECT_THROW(session.Send(message), ESiftGate) << address;
            session.Disconnect();
            ASSERT_TRUE(server.waitFinished());
            EXPECT_EQ(server.received().size(), 2) << address; // ehlo and Quit only
        }
    }
}

TEST(SmtpScripted, LoginAuthenticationOnlyWhenAskedAndAnnouncedPlainBeforeLogin)
{
    // The EHLO reply is left open with "250-smtp", so each case supplies its own last line: the
    // one naming the mechanisms, or none.
    const S::Script greet{S::Send("220 smtp"), S::Expect("ehlo testhost"), S::Send("250-smtp")};
    // Every case ends with a 550 for the sender, so Send always throws once the steps under test
    // are done. ExpectScriptMet then shows whether the session sent exactly the AUTH lines the
    // case expects, or none.
    const S::Script refusedMail{S::Expect("Rset"), S::Send("250 ok"), S::Expect("Mail from:<me@example.com>"),
                                S::Send("550 no relay")};
    // With both PLAIN and LOGIN announced, PLAIN goes out as one line. An AUTH=LOGIN line alone
    // leads to the two-step LOGIN exchange answering each 334 prompt. With only an unknown
    // mechanism, no AUTH line, or AuthenticationType None, no AUTH is sent and the session goes
    // straight to Rset.
    const struct
    {
        const char* name;
        TAuthenticationType type;
        S::Script script;
    } cases[] = {
        {"PLAIN offered", TAuthenticationType::Login,
         greet + S::Script{S::Send("250 AUTH LOGIN PLAIN"), S::Expect("AUTH PLAIN AHVzZXIAc2VjcmV0"),
                           S::Send("235 ok")}},
        {"LOGIN only (old form)", TAuthenticationType::Login,
         greet + S::Script{S::Send("250 AUTH=LOGIN"), S::Expect("AUTH LOGIN"), S::Send("334 VXNlcm5hbWU6"),
                           S::Expect("dXNlcg=="), S::Send("334 UGFzc3dvcmQ6"), S::Expect("c2VjcmV0"),
                           S::Send("235 ok")}},
        {"no mechanism we know", TAuthenticationType::Login, greet + S::Script{S::Send("250 AUTH CRAM-MD5")}},
        {"no AUTH announced", TAuthenticationType::Login, greet + S::Script{S::Send("250 SIZE 1000")}},
        {"not asked for", TAuthenticationType::None, greet + S::Script{S::Send("250 AUTH PLAIN")}},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script + refusedMail);
        TSmtpSession session;
        Prepare(session, server);
        // Credentials are set in every case, None included, so only AuthenticationType decides
        // whether they are used.
        session.AuthenticationType = c.type;
        session.UserId = QStringLiteral("user");
        session.Password = QStringLiteral("secret");
        session.Connect();
        EXPECT_THROW(session.Send(SmallMessage()), EProtocolReply) << c.name;
        session.Disconnect();
        ExpectScriptMet(server);
    }
}

TEST(SmtpScripted, MailAgentBecomesXMailer)
{
    // This is the transaction of the first test, except that the script stops after the 250 for
    // the data.
    ScriptedServer server(
        Greeting() + Envelope() +
        S::Script{S::Expect("Data"), S::Send("354 go"), S::ExpectData(), S::Send("250 ok")});
    TSmtpSession session;
    Prepare(session, server);
    // MailAgent is written into the message as an X-Mailer header line.
    session.MailAgent = QStringLiteral("Sift-Gate");
    session.Connect();
    session.Send(SmallMessage());
    session.Disconnect();
    ExpectScriptMet(server);
    EXPECT_TRUE(server.data().contains("\r\nX-Mailer: Sift-Gate\r\n"));
}

// ---- Against the real SMTP server ----

// The parts of a multipart body, split at the boundary lines.
QList<QByteArray> Parts(const QByteArray& data, const QByteArray& boundary)
{
    // Splits on LF and drops a trailing CR from each line, so every part comes back with bare LF
    // line ends.
    QList<QByteArray> parts = data.split('\n');
    QList<QByteArray> result;
    QByteArray current;
    // inside turns true at the first boundary line, so the preamble before it is dropped.
    bool inside = false;
    for (QByteArray line : parts) {
        if (line.endsWith('\r'))
            line.chop(1);
        // Both the separator line and the closing "--" line end the part collected so far. Lines
        // after the closing line are gathered into current but never appended, so the epilogue is
        // dropped too.
        if (line == "--" + boundary || line == "--" + boundary + "--") {
            if (inside)
                result.append(current);
            current.clear();
            inside = true;
            continue;
        }
        if (inside)
            current += line + "\n";
    }
    return result;
}

QByteArray PartBody(const QByteArray& part)
{
    // Skips the part's headers: with LF line ends, the empty line after them shows as "\n\n", and
    // the body starts right after it.
    return part.mid(part.indexOf("\n\n") + 2);
}

// Undoes quoted-printable as far as this test needs. A line ending in "=" is a soft break and
// joins the next line without a line end. "=XX" becomes the byte with hex value XX. Every other
// line gets an LF.
QByteArray DecodeQuotedPrintable(const QByteArray& text)
{
    QByteArray out;
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // after the last line end
    for (const QByteArray& line : lines) {
        const bool soft = line.endsWith('=');
        const QByteArray body = soft ? line.left(line.size() - 1) : line;
        for (qsizetype i = 0; i < body.size(); ++i) {
            if (body[i] == '=' && i + 2 < body.size() + 1) {
                out += char(body.mid(i + 1, 2).toInt(nullptr, 16));
                i += 2;
            } else {
                out += body[i];
            }
        }
        if (!soft)
            out += '\n';
    }
    return out;
}

TEST(SmtpRealServer, ChallengeShapedMessageArrivesWhole)
{
    // Both are shared test servers. The mailbox created here is where this message lands for the
    // POP3 check further down.
    siftgate::test::DovecotServer& dovecot = siftgate::test::DovecotServer::instance();
    siftgate::test::SmtpServer& smtp = siftgate::test::SmtpServer::instance();
    dovecot.addUser(QStringLiteral("sam"), QStringLiteral("pw"));
    // Clears mail received earlier, so waitForReceived(1) sees only this message.
    smtp.clear();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The attachment is the GIF signature followed by 500 bytes of char(i * 31), which wrap
    // around. For example, i = 0 gives a zero byte and i = 9 gives 279, stored as 23. The file
    // therefore holds bytes no text encoding would carry unchanged.
    QByteArray gif("GIF89a");
    for (int i = 0; i < 500; ++i)
        gif += char(i * 31);
    QFile file(dir.filePath(QStringLiteral("code.gif")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(gif);
    file.close();

    TOutgoingMessage message;
    // The non-ASCII display name and subject must be encoded in the header and read back as the
    // same text.
    message.Sender = {QStringLiteral("me@example.com"), QString::fromUtf8("J\xc3\xb6rg")};
    message.To = {{QStringLiteral("sam@any.domain"), QString()}};
    message.Subject = QString::fromUtf8("Re: Gr\xc3\xbc\xc3\x9f"
                                        "e [SG:4711]");
    // The body has a lone dot line, a line starting with a dot, a 100-character line and a line
    // ending in a space. Each of these must come through the transfer encoding and the DATA phase
    // unchanged.
    message.Body = {QStringLiteral("Your code is in the picture."), QStringLiteral("."),
                    QStringLiteral(".starts with a dot"), QString(100, u'z'), QStringLiteral("end ")};
    message.AttachmentPath = file.fileName();

    TSmtpSession session;
    session.Host = smtp.host();
    session.Port = smtp.port();
    session.SetTimeout(10000);
    // Gives the composer a fixed English locale instead of the default one.
    session.Composer() = TMimeComposer(QLocale(QLocale::English));
    session.Connect();
    session.Send(message);
    session.Disconnect();

    // The size is asserted before received[0] is indexed.
    const QList<siftgate::test::ReceivedMail> received = smtp.waitForReceived(1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].mailFrom, QStringLiteral("me@example.com"));
    EXPECT_EQ(received[0].rcptTo, QStringList{QStringLiteral("sam@any.domain")});

    const QByteArray data = received[0].data;
    TMailMessage parsed;
    // The headers are everything before the first empty line, split into CR LF lines. ParseHeaders
    // then has to decode the encoded name and subject back to the original text.
    parsed.RawHeaders =
        QString::fromLatin1(data.left(data.indexOf("\r\n\r\n"))).split(QStringLiteral("\r\n"));
    parsed.ParseHeaders();
    EXPECT_EQ(parsed.Subject, message.Subject);
    EXPECT_EQ(parsed.Sender.Name, message.Sender.Name);
    EXPECT_EQ(parsed.Sender.Address, message.Sender.Address);
    // A To recipient with no display name reads back as the bare address.
    EXPECT_EQ(parsed.HeaderValue(QStringLiteral("To")), QStringLiteral("sam@any.domain"));

    // The outer boundary splits the message into the alternative container and the attachment.
    // Inside the container, the inner boundary leaves a single text part.
    const QList<QByteArray> mixed = Parts(data, "=_NextPart_2rfkindysadvnqw3nerasdf");
    ASSERT_EQ(mixed.size(), 2);
    const QList<QByteArray> alternative = Parts(mixed[0], "=_NextPart_2altrfkindysadvnqw3nerasdf");
    ASSERT_EQ(alternative.size(), 1);
    const QByteArray text = DecodeQuotedPrintable(PartBody(alternative[0]));
    EXPECT_EQ(text, (message.Body.join(u'\n') + QStringLiteral("\n\n")).toLatin1()); // and the empty line
    // The attachment part is base64 and must decode to exactly the bytes written to the file.
    EXPECT_EQ(QByteArray::fromBase64(PartBody(mixed[1])), gif);

    // The same message went on into the POP3 mailbox, and its header reads back there too.
    dovecot.waitForMessageCount(QStringLiteral("sam"), 1);
    TPop3Session pop3;
    pop3.Host = dovecot.host();
    pop3.Port = dovecot.port();
    pop3.UserId = QStringLiteral("sam");
    pop3.Password = QStringLiteral("pw");
    pop3.Connect();
    // The mailbox holds exactly this one message, and its header fetched over POP3 gives the same
    // decoded subject.
    ASSERT_EQ(pop3.MessageCount(), 1);
    TMailMessage fetched;
    ASSERT_TRUE(pop3.FetchHeader(1, fetched));
    EXPECT_EQ(fetched.Subject, message.Subject);
    pop3.Disconnect();
}

// A kept message goes out as it was received, but a lone CR or LF in it goes out as CR LF: a server that
// took a lone CR for a line end would otherwise end the data at "x<CR>.<CR><LF>" and run what follows as
// commands of the user's session. Each case is one message on one session; the server must receive each
// whole, dot-unstuffed, as the lines the file holds.
TEST(SmtpRealServer, KeptMessagesWithLoneLineBreaksArriveWholeAsCrLfLines)
{
    const struct
    {
        const char* name;
        QByteArray kept;
        QByteArray received;
    } cases[] = {
        {"commands behind lone CRs", "x\r.\r\nMAIL FROM:<a@b>\rRCPT TO:<c@d>\rDATA\r\nend\r\n",
         "x\r\n.\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\nend\r\n"},
        {"lone LF and CR before the line end", "a\nb\r\r\n\r.\r\n", "a\r\nb\r\n\r\n\r\n.\r\n"},
        {"a dot line alone and no last line end", ".\n..x\r.", ".\r\n..x\r\n.\r\n"},
    };
    siftgate::test::SmtpServer& smtp = siftgate::test::SmtpServer::instance();
    smtp.clear();
    // The prefix goes before the file's content as it is, so each received data starts with it.
    const QByteArray prefix = "X-Restored: yes\r\n";
    TSmtpSession session;
    session.Host = smtp.host();
    session.Port = smtp.port();
    session.SetTimeout(10000);
    session.Connect();
    // First case: the lone CR after "x" becomes CR LF, so the dot stands on a line of its own and
    // is sent stuffed, reaching the server as "x\r\n.\r\n". The MAIL FROM, RCPT TO and DATA lines
    // then arrive as data lines. Third case: ".\n..x\r." becomes three CR LF lines, and the
    // missing last line end is added.
    for (const auto& c : cases) {
        QBuffer file;
        file.setData(c.kept);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // All three messages go over one session, so a data phase that ended early would change
        // the envelope or data of what the server records next.
        session.SendText(QStringLiteral("me@example.com"), {QStringLiteral("me@example.com")}, prefix, file);
        EXPECT_EQ(file.data(), c.kept) << c.name << ": the kept file is only read";
    }
    session.Disconnect();
    // The test pairs received[i] with cases[i], relying on the messages arriving in the order they
    // were sent.
    const QList<siftgate::test::ReceivedMail> received = smtp.waitForReceived(int(std::size(cases)));
    ASSERT_EQ(received.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].mailFrom, QStringLiteral("me@example.com")) << cases[i].name;
        EXPECT_EQ(received[i].rcptTo, QStringList{QStringLiteral("me@example.com")}) << cases[i].name;
        EXPECT_EQ(received[i].data, prefix + cases[i].received) << cases[i].name;
    }
}

TEST(SmtpRealServer, ConnectionRefused)
{
    TSmtpSession session;
    session.Host = QStringLiteral("127.0.0.1");
    // Nothing listens on closedPort(), so Connect raises ESocketError and the session stays
    // disconnected.
    session.Port = siftgate::test::closedPort();
    EXPECT_THROW(session.Connect(), ESocketError);
    EXPECT_FALSE(session.Connected());
}

} // namespace

// A refused or unanswered step of the transaction names the step and the server's words, never a secret.
TEST(SmtpScripted, EachFailureSaysWhichStepFailedAndWhy)
{
    // afterGreeting is the script that follows Greeting(). login turns on authentication, and
    // reason is the exact text the exception must give.
    struct Case
    {
        const char* name;
        S::Script afterGreeting;
        bool login;
        QString reason;
    };
    // The script up to the message text, shared by the last two cases, which differ only in what
    // follows the data.
    const S::Script toData = Envelope() + S::Script{S::Expect("Data"), S::Send("354 go"), S::ExpectData()};
    const QList<Case> cases{
        {"refused login",
         {S::Expect("AUTH PLAIN *"), S::Send("535 5.7.8 bad credentials")},
         true,
         QStringLiteral("the server refused the login: 535 5.7.8 bad credentials")},
        {"refused sender",
         {S::Expect("Rset"), S::Send("250 ok"), S::Expect("Mail from:<me@example.com>"),
          S::Send("550 not you")},
         false,
         QStringLiteral("the server refused the sender me@example.com: 550 not you")},
        {"refused recipient",
         {S::Expect("Rset"), S::Send("250 ok"), S::Expect("Mail from:<me@example.com>"), S::Send("250 ok"),
          S::Expect("RCPT to:<john@example.org>"), S::Send("550 no such user")},
         false,
         QStringLiteral("the server refused the recipient john@example.org: 550 no such user")},
        {"refused message", toData + S::Script{S::Send("552 too big")}, false,
         QStringLiteral("the server refused the message: 552 too big")},
        {"silent after the message", toData + S::Script{S::GoSilent()}, false,
         QStringLiteral("no reply within 0.5 s while waiting for the end of the message")},
    };
    for (const Case& c : cases) {
        ScriptedServer server(Greeting() + c.afterGreeting);
        TSmtpSession session;
        Prepare(session, server);
        // A 500 ms timeout appears as "0.5 s" in the reason of the silent case.
        session.SetTimeout(500);
        if (c.login) {
            session.AuthenticationType = TAuthenticationType::Login;
            session.UserId = QStringLiteral("me");
            // The password contains "secret", which the check on each reason must never find.
            session.Password = QStringLiteral("secret words");
        }
        try {
            // Connect and Send share one try: the refused login raises from Connect, since
            // Greeting offers PLAIN, and every other case raises from Send.
            session.Connect();
            session.Send(SmallMessage());
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const ESiftGate& e) {
            EXPECT_EQ(e.reason(), c.reason) << c.name;
            EXPECT_FALSE(e.reason().contains(QStringLiteral("secret"))) << c.name;
        }
        session.Disconnect();
    }
}
