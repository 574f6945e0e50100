// Throw-away certificates for the TLS tests, made with `openssl` when a test program first asks for them:
// a private certificate authority (trusted only by tests that add it to a session's trusted certificates)
// and server certificates signed by it, good, expired and for another host, plus one from an authority no
// one trusts. Everything lives in a temporary folder that goes with the test program.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

namespace siftgate::test {

class TestCertificates
{
public:
    struct Pair
    {
        QString certificate; // PEM file
        QString key;         // PEM file, unencrypted
    };

    // The program-wide set, made on first use. A failure to make it fails the calling test.
    static TestCertificates& instance();

    QList<QSslCertificate> authority() const; // the private authority, for the test-only trust hook
    QString authorityPath() const;
    Pair good() const { return pair(QStringLiteral("good")); } // localhost and 127.0.0.1
    Pair expired() const
    {
        return pair(QStringLiteral("expired"));
    } // localhost and 127.0.0.1, expired in 2020
    Pair otherHost() const { return pair(QStringLiteral("otherhost")); } // other.example only
    Pair untrusted() const
    {
        return pair(QStringLiteral("untrusted"));
    } // localhost, from an unknown authority

    static QSslCertificate load(const QString& path);

private:
    TestCertificates() = default;
    bool make(QString* error);
    Pair pair(const QString& name) const;
    QString path(const QString& name) const;

    QTemporaryDir m_folder;
};

} // namespace siftgate::test
