// The account dialog's "Test" against a real POP3 server.
#include "storage/MailAccounts.h"

#include "TestServers.h"

#include <gtest/gtest.h>

using siftgate::test::DovecotServer;

// Exercises the four-argument TestPop3 as a plain pass or fail against the shared Dovecot
// instance: one good login, then a wrong password, an unknown user, a closed port and a host in
// the reserved .invalid domain, which never resolves.
TEST(TestPop3, SucceedsWithGoodCredentialsAndFailsQuietlyOtherwise)
{
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.addUser(QStringLiteral("tess"), QStringLiteral("right"));
    // One message is delivered first so that the count checked after the successful test shows the
    // mailbox was left as it was.
    dovecot.deliver(QStringLiteral("tess"), "From: a@b.org\nSubject: hi\n\nbody\n");

    EXPECT_TRUE(TMailAccounts::TestPop3(dovecot.host(), QStringLiteral("tess"), QStringLiteral("right"),
                                        dovecot.port()));
    EXPECT_EQ(dovecot.messageCount(QStringLiteral("tess")), 1) << "a test changes nothing on the server";

    EXPECT_FALSE(TMailAccounts::TestPop3(dovecot.host(), QStringLiteral("tess"), QStringLiteral("wrong"),
                                         dovecot.port()));
    EXPECT_FALSE(TMailAccounts::TestPop3(dovecot.host(), QStringLiteral("nobody"), QStringLiteral("x"),
                                         dovecot.port()));
    EXPECT_FALSE(TMailAccounts::TestPop3(QStringLiteral("127.0.0.1"), QStringLiteral("tess"),
                                         QStringLiteral("right"), siftgate::test::closedPort()));
    EXPECT_FALSE(TMailAccounts::TestPop3(QStringLiteral("no-such-host.invalid"), QStringLiteral("tess"),
                                         QStringLiteral("right"), 110));
}

// The six-argument TestPop3 returns a result carrying succeeded, a reason text and any certificate
// that could not be verified.
TEST(TestPop3, TellsWhyAndHandsOverACertificateItCouldNotVerify)
{
    DovecotServer& dovecot = DovecotServer::instance();
    dovecot.addUser(QStringLiteral("tess"), QStringLiteral("right"));
    // The test authority is not trusted here: Dovecot's certificate cannot be verified.
    auto result = TMailAccounts::TestPop3(dovecot.host(), QStringLiteral("tess"), QStringLiteral("right"),
                                          dovecot.tlsPort(), TSecurity::ImplicitTls, QString());
    EXPECT_FALSE(result.succeeded);
    // ASSERT stops the test here, because the next call builds its trusted fingerprint from this
    // certificate.
    ASSERT_FALSE(result.unverifiedCertificate.isNull());
    EXPECT_TRUE(result.reason.contains(QLatin1String("issuer certificate"))) << result.reason.toStdString();

    // Trusted by its fingerprint, it passes.
    result = TMailAccounts::TestPop3(dovecot.host(), QStringLiteral("tess"), QStringLiteral("right"),
                                     dovecot.tlsPort(), TSecurity::ImplicitTls,
                                     CertificateFingerprint(result.unverifiedCertificate));
    // Passing the fingerprint of the certificate handed back by the failed attempt is what lets
    // the same ImplicitTls connection succeed.
    EXPECT_TRUE(result.succeeded) << result.reason.toStdString();

    // A plain connection on the non-TLS port with a wrong password gives a refusal that has
    // nothing to do with certificates.
    result = TMailAccounts::TestPop3(dovecot.host(), QStringLiteral("tess"), QStringLiteral("wrong"),
                                     dovecot.port(), TSecurity::None, QString());
    EXPECT_FALSE(result.succeeded);
    // No certificate comes back when the failure is not a certificate failure.
    EXPECT_TRUE(result.unverifiedCertificate.isNull());
    EXPECT_TRUE(result.reason.startsWith(QLatin1String("the server refused the password: -ERR")))
        << result.reason.toStdString();

    // Nothing listens: the address, not a socket error number.
    const quint16 closed = siftgate::test::closedPort();
    result = TMailAccounts::TestPop3(QStringLiteral("127.0.0.1"), QStringLiteral("tess"),
                                     QStringLiteral("right"), closed, TSecurity::None, QString());
    EXPECT_FALSE(result.succeeded);
    // The reason names the address as host and port, joined by a colon.
    EXPECT_EQ(result.reason, QStringLiteral("connection refused by 127.0.0.1:%1").arg(closed));
}
