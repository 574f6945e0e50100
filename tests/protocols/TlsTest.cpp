// POP3 and SMTP over TLS: the real servers of tests/support with a certificate of the test authority
// (implicit TLS, STLS, STARTTLS with a login), and scripted servers for what a real server will not show:
// certificates that must be refused, a trusted fingerprint, a server that does not offer the protection asked
// for. In every refused case the password never reaches the wire.
#include "protocols/Pop3Session.h"
#include "protocols/SmtpSession.h"

#include "QtPrinters.h"
#include "ScriptedServer.h"
#include "TestCertificates.h"
#include "TestServers.h"

#include <gtest/gtest.h>

using siftgate::test::DovecotServer;
using siftgate::test::ScriptedServer;
using siftgate::test::SmtpServer;
using siftgate::test::TestCertificates;
using S = ScriptedServer;

namespace {

// Timeout for TLS handshakes and for the real servers, whose replies can take longer than a
// scripted server's.
constexpr int kTimeoutMs = 10000;

class Tls : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, so every case below verifies against the test
    // authority.
    static void SetUpTestSuite()
    {
        // The test authority is trusted here only, through the hook the program itself never calls.
        AddTrustedCaCertificatesForTests(TestCertificates::instance().authority());
    }

    // Any line that would carry the user name, password or credentials, or start a mail
    // transaction, counts. Each refused case must leave this false.
    static bool SentSecret(const ScriptedServer& server)
    {
        for (const QByteArray& line : server.received())
            if (line.startsWith("USER") || line.startsWith("PASS") || line.startsWith("AUTH") ||
                line.startsWith("Mail from"))
                return true;
        return false;
    }
};

// The user "u" and password "p" are what AfterHandshake expects. The real-server test overwrites
// them.
void Prepare(TPop3Session& session, const QString& host, quint16 port, TSecurity security)
{
    session.Host = host;
    session.Port = port;
    session.UserId = QStringLiteral("u");
    session.Password = QStringLiteral("p");
    session.Security = security;
    session.SetTimeout(kTimeoutMs);
}

// The plain part of a POP3 session up to the handshake (none for implicit TLS).
S::Script BeforeHandshake(TSecurity security, const TestCertificates::Pair& certificate)
{
    // With implicit TLS the handshake is the first step. Otherwise the server greets, lists STLS
    // in its CAPA reply, and answers the STLS command before the handshake.
    if (security == TSecurity::ImplicitTls)
        return {S::StartTls(certificate.certificate, certificate.key)};
    return {S::Send("+OK ready"),
            S::Expect("CAPA"),
            S::Send("+OK list follows"),
            S::Send("TOP"),
            S::Send("STLS"),
            S::Send("USER"),
            S::Send("."),
            S::Expect("STLS"),
            S::Send("+OK begin TLS"),
            S::StartTls(certificate.certificate, certificate.key)};
}

// After the handshake: the greeting (implicit TLS), the login, STAT and a confirmed QUIT.
S::Script AfterHandshake(TSecurity security)
{
    S::Script script;
    // With STLS the greeting already came in clear, so only implicit TLS greets after the
    // handshake. MessageCount reads 3 from the STAT reply "+OK 3 300".
    if (security == TSecurity::ImplicitTls)
        script.append(S::Send("+OK ready"));
    return script + S::Script{S::Expect("USER u"), S::Send("+OK"),    S::Expect("PASS p"),
                              S::Send("+OK"),      S::Expect("STAT"), S::Send("+OK 3 300"),
                              S::Expect("Quit"),   S::Send("+OK bye")};
}

TEST_F(Tls, Pop3ImplicitTlsAndStlsLogInAndCheckAtDovecot)
{
    // One delivered message in a real mailbox. Implicit TLS uses tlsPort() and STLS uses the plain
    // port.
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.addUser(QStringLiteral("tina"), QStringLiteral("pw"));
    dovecot.deliver(QStringLiteral("tina"), "From: a@b.org\nSubject: over TLS\n\nbody\n");
    const struct
    {
        const char* name;
        TSecurity security;
        quint16 port;
    } cases[] = {{"implicit TLS", TSecurity::ImplicitTls, dovecot.tlsPort()},
                 {"STLS", TSecurity::StartTls, dovecot.port()}};
    for (const auto& c : cases) {
        TPop3Session session;
        Prepare(session, dovecot.host(), c.port, c.security);
        session.UserId = QStringLiteral("tina");
        session.Password = QStringLiteral("pw");
        try {
            session.Connect();
        } catch (const ESiftGate& e) {
            // On failure, Dovecot's log is printed next to the exception's message.
            FAIL() << c.name << ": " << e.message().toStdString() << "\n" << dovecot.logText().toStdString();
        }
        EXPECT_EQ(session.MessageCount(), 1) << c.name;
        TMailMessage message;
        EXPECT_TRUE(session.FetchHeader(1, message)) << c.name;
        EXPECT_EQ(message.Subject, QStringLiteral("over TLS")) << c.name;
        EXPECT_NO_THROW(session.Disconnect()) << c.name;
    }
    // The plain port still takes a plain login, as before.
    TPop3Session plain;
    Prepare(plain, dovecot.host(), dovecot.port(), TSecurity::None);
    plain.UserId = QStringLiteral("tina");
    plain.Password = QStringLiteral("pw");
    plain.Connect();
    EXPECT_EQ(plain.MessageCount(), 1);
    plain.Disconnect();
}

TEST_F(Tls, CertificatesThatCannotBeVerifiedAreRefusedWithTheirReasonBeforeTheLogin)
{
    const TestCertificates& certificates = TestCertificates::instance();
    // Each certificate fails verification for one reason, and only a distinctive part of the
    // verification text is checked.
    const struct
    {
        const char* name;
        TestCertificates::Pair certificate;
        const char* reason;
    } certificateCases[] = {
        {"untrusted authority", certificates.untrusted(), "issuer certificate"},
        {"expired", certificates.expired(), "expired"},
        {"another host", certificates.otherHost(), "host name did not match"},
    };
    for (const auto& c : certificateCases) {
        // Every certificate is tried with both implicit TLS and STLS, and both must stop at the
        // handshake.
        for (TSecurity security : {TSecurity::ImplicitTls, TSecurity::StartTls}) {
            const std::string name =
                std::string(c.name) + (security == TSecurity::StartTls ? " / STLS" : " / TLS");
            ScriptedServer server(BeforeHandshake(security, c.certificate) + AfterHandshake(security));
            ASSERT_TRUE(server.listening());
            TPop3Session session;
            Prepare(session, server.host(), server.port(), security);
            try {
                session.Connect();
                ADD_FAILURE() << name << ": connected";
            } catch (const ECertificateRejected& e) {
                EXPECT_TRUE(e.reason().contains(QLatin1String(c.reason)))
                    << name << ": " << e.reason().toStdString();
                EXPECT_TRUE(e.message().contains(e.reason())) << name;
                // The exception carries the server's own certificate: its fingerprint equals that
                // of the certificate file served.
                EXPECT_EQ(CertificateFingerprint(e.certificate()),
                          CertificateFingerprint(TestCertificates::load(c.certificate.certificate)))
                    << name;
                // The description must contain the fingerprint's first two characters in upper
                // case.
                EXPECT_TRUE(CertificateDescription(e.certificate())
                                .contains(CertificateFingerprint(e.certificate()).left(2).toUpper()))
                    << name;
            }
            EXPECT_FALSE(session.Connected()) << name;
            ASSERT_TRUE(server.waitFinished(kTimeoutMs)) << name;
            // Exactly one failed handshake: the session broke off and did not retry.
            EXPECT_EQ(server.handshakeFailures(), 1) << name;
            EXPECT_FALSE(SentSecret(server)) << name;
        }
    }
}

TEST_F(Tls, WhatTheServerSentInClearBeforeTheHandshakeIsNeverReadAsAReply)
{
    // A man in the middle appends a reply to "+OK begin TLS"; read after the handshake it would answer USER.
    const TestCertificates::Pair certificate = TestCertificates::instance().good();
    // SendRaw puts both replies in one write, so the extra "-ERR injected" reaches the client in
    // clear together with "+OK begin TLS". If it were kept and read after the handshake, USER
    // would get it and the login would fail.
    ScriptedServer server(S::Script{S::Send("+OK ready"), S::Expect("CAPA"), S::Send("+OK"), S::Send("STLS"),
                                    S::Send("."), S::Expect("STLS"),
                                    S::SendRaw("+OK begin TLS\r\n-ERR injected\r\n"),
                                    S::StartTls(certificate.certificate, certificate.key)} +
                          AfterHandshake(TSecurity::StartTls));
    TPop3Session session;
    Prepare(session, server.host(), server.port(), TSecurity::StartTls);
    session.Connect();
    // Getting 3 from STAT shows the login used only replies sent inside TLS.
    EXPECT_EQ(session.MessageCount(), 3);
    session.Disconnect();
    ASSERT_TRUE(server.waitFinished(kTimeoutMs));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
}

TEST_F(Tls, OnlyTheCertificateTrustedByHandPasses)
{
    const TestCertificates& certificates = TestCertificates::instance();
    // The untrusted certificate fails normal verification, so only TrustedFingerprint can let it
    // pass. The expired certificate's fingerprint serves as a non-matching one.
    const QString untrusted =
        CertificateFingerprint(TestCertificates::load(certificates.untrusted().certificate));
    const QString other = CertificateFingerprint(TestCertificates::load(certificates.expired().certificate));
    const struct
    {
        const char* name;
        QString fingerprint;
        bool passes;
    } cases[] = {
        {"its fingerprint", untrusted, true},
        {"its fingerprint as typed in upper case", untrusted.toUpper(), true},
        {"another fingerprint", other, false},
    };
    for (const auto& c : cases) {
        ScriptedServer server(BeforeHandshake(TSecurity::ImplicitTls, certificates.untrusted()) +
                              AfterHandshake(TSecurity::ImplicitTls));
        TPop3Session session;
        Prepare(session, server.host(), server.port(), TSecurity::ImplicitTls);
        // The upper-case case passes too, so the fingerprint comparison ignores case.
        session.TrustedFingerprint = c.fingerprint;
        if (c.passes) {
            session.Connect();
            EXPECT_EQ(session.MessageCount(), 3) << c.name;
            EXPECT_NO_THROW(session.Disconnect()) << c.name;
        } else {
            EXPECT_THROW(session.Connect(), ECertificateRejected) << c.name;
        }
        ASSERT_TRUE(server.waitFinished(kTimeoutMs)) << c.name;
        // Mismatches are only held against the cases meant to pass.
        EXPECT_TRUE(server.mismatches().isEmpty() || !c.passes)
            << c.name << server.mismatches().join(u'\n').toStdString();
        // The credentials go out exactly when the fingerprint matched.
        EXPECT_EQ(SentSecret(server), c.passes) << c.name;
    }
}

TEST_F(Tls, Pop3WithoutStlsOnOfferEndsBeforeTheLogin)
{
    // With STLS required, the session must send Quit before USER when STLS is not available. If
    // CAPA lists no STLS, no STLS command is sent. If CAPA itself is refused, the session still
    // tries STLS and reports the server's refusal text.
    const struct
    {
        const char* name;
        S::Script script;
        const char* message;
    } cases[] = {
        {"CAPA without STLS",
         {S::Send("+OK"), S::Expect("CAPA"), S::Send("+OK"), S::Send("USER"), S::Send("."), S::Expect("Quit"),
          S::Send("+OK")},
         "The server does not offer STLS."},
        {"no CAPA, STLS refused",
         {S::Send("+OK"), S::Expect("CAPA"), S::Send("-ERR unknown"), S::Expect("STLS"),
          S::Send("-ERR not here"), S::Expect("Quit"), S::Send("+OK")},
         "The server refused STLS: -ERR not here"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        TPop3Session session;
        Prepare(session, server.host(), server.port(), TSecurity::StartTls);
        try {
            session.Connect();
            ADD_FAILURE() << c.name << ": connected";
        } catch (const ETlsError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message)) << c.name;
        }
        ASSERT_TRUE(server.waitFinished(kTimeoutMs)) << c.name;
        EXPECT_TRUE(server.mismatches().isEmpty()) << c.name << server.mismatches().join(u'\n').toStdString();
        EXPECT_FALSE(SentSecret(server)) << c.name;
    }
}

// ---- SMTP ----

TOutgoingMessage Challenge(const QString& to)
{
    // A small reply with the bracketed tag in its subject and one body line.
    TOutgoingMessage message;
    message.Sender = {QStringLiteral("me@example.com"), QString()};
    message.To = {{to, QString()}};
    message.Subject = QStringLiteral("Re: hello [SG:1]");
    message.Body = {QStringLiteral("Your code is in the picture.")};
    return message;
}

// Requires STARTTLS and a login with the submission credentials of the test SMTP server.
void Prepare(TSmtpSession& session, const QString& host, quint16 port)
{
    session.Host = host;
    session.Port = port;
    session.Security = TSecurity::StartTls;
    session.AuthenticationType = TAuthenticationType::Login;
    session.UserId = SmtpServer::submissionUser();
    session.Password = SmtpServer::submissionPassword();
    session.SetLocalHostName(QStringLiteral("testhost"));
    session.SetTimeout(kTimeoutMs);
}

TEST_F(Tls, SmtpDeliversAfterStartTlsAndLoginAndReportsARefusedLogin)
{
    // This SMTP server instance accepts mail only after a login, as the anonymous session below
    // shows.
    SmtpServer& smtp = SmtpServer::submissionInstance();
    smtp.clear();
    TSmtpSession session;
    Prepare(session, smtp.host(), smtp.port());
    session.Connect();
    // PLAIN appears in the EHLO reply that follows STARTTLS.
    EXPECT_TRUE(session.AuthMechanisms().contains(QStringLiteral("PLAIN")));
    session.Send(Challenge(QStringLiteral("stranger@example.org")));
    session.Disconnect();
    const QList<siftgate::test::ReceivedMail> received = smtp.waitForReceived(1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].mailFrom, QStringLiteral("me@example.com"));
    EXPECT_EQ(received[0].rcptTo, QStringList{QStringLiteral("stranger@example.org")});

    TSmtpSession wrong;
    Prepare(wrong, smtp.host(), smtp.port());
    wrong.Password = QStringLiteral("not it");
    // The login happens inside Connect, so a wrong password raises the 535 from Connect and leaves
    // the session disconnected.
    try {
        wrong.Connect();
        ADD_FAILURE() << "a wrong password logged in";
    } catch (const EProtocolReply& e) {
        EXPECT_EQ(e.result(), 535);
        EXPECT_TRUE(e.message().startsWith(QLatin1String("535"))) << e.message().toStdString();
    }
    EXPECT_FALSE(wrong.Connected());

    // Without a login the server refuses the mail: the login above is what let it through.
    TSmtpSession anonymous;
    Prepare(anonymous, smtp.host(), smtp.port());
    anonymous.AuthenticationType = TAuthenticationType::None;
    anonymous.Connect();
    EXPECT_THROW(anonymous.Send(Challenge(QStringLiteral("stranger@example.org"))), EProtocolReply);
    anonymous.Disconnect();
    // The refused anonymous mail left the count at the one message sent after the login.
    EXPECT_EQ(smtp.received().size(), 1);
}

TEST_F(Tls, SmtpServerWithoutStartTlsGetsNoPasswordAndNoMail)
{
    // The server offers AUTH but no STARTTLS, so the session must send Quit without logging in.
    ScriptedServer server(S::Script{S::Send("220 smtp"), S::Expect("ehlo testhost"), S::Send("250-smtp"),
                                    S::Send("250 AUTH PLAIN LOGIN"), S::Expect("Quit"), S::Send("221 bye")});
    TSmtpSession session;
    Prepare(session, server.host(), server.port());
    try {
        session.Connect();
        ADD_FAILURE() << "connected without STARTTLS";
    } catch (const ETlsError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The server does not offer STARTTLS."));
    }
    ASSERT_TRUE(server.waitFinished(kTimeoutMs));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
    // The server read exactly two lines: EHLO and Quit.
    EXPECT_EQ(server.received(), (QList<QByteArray>{"ehlo testhost", "Quit"}));
}

TEST_F(Tls, SmtpForgetsWhatTheServerAnnouncedBeforeTheHandshake)
{
    // AUTH offered only in clear, not after STARTTLS: no login is tried (RFC 3207: EHLO again, trust only
    // that).
    const TestCertificates::Pair certificate = TestCertificates::instance().good();
    // The second EHLO reply, after the handshake, names no AUTH, so the AUTH PLAIN announced in
    // clear must be forgotten.
    ScriptedServer server(
        S::Script{S::Send("220 smtp"), S::Expect("ehlo testhost"), S::Send("250-smtp"),
                  S::Send("250-AUTH PLAIN"), S::Send("250 STARTTLS"), S::Expect("STARTTLS"),
                  S::Send("220 go ahead"), S::StartTls(certificate.certificate, certificate.key),
                  S::Expect("ehlo testhost"), S::Send("250 smtp"), S::Expect("Quit"), S::Send("221 bye")});
    TSmtpSession session;
    Prepare(session, QStringLiteral("127.0.0.1"), server.port());
    session.Connect();
    // AuthMechanisms reflects only the EHLO sent after the handshake.
    EXPECT_TRUE(session.AuthMechanisms().isEmpty());
    session.Disconnect();
    ASSERT_TRUE(server.waitFinished(kTimeoutMs));
    EXPECT_TRUE(server.mismatches().isEmpty()) << server.mismatches().join(u'\n').toStdString();
    // Neither AUTH nor Mail from was sent.
    EXPECT_FALSE(SentSecret(server));
}

} // namespace
