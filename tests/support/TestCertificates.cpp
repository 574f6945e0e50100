/*
 * Builds TestCertificates' files once per program by running the openssl command line inside a
 * QTemporaryDir. It first makes two self-signed authorities, then four server certificates signed
 * with `openssl ca` using the extension sections written to ca.cnf. instance() creates the set on
 * its first call and reports a failed build as a test failure instead of aborting. The accessors
 * only compose file names in the folder; load and authority() read PEM files back into
 * QSslCertificate objects.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace siftgate::test {

namespace {

// QProcess looks the program up on PATH.
const char* const kOpenSsl = "openssl";

// The extensions of the server certificates; `openssl ca` signs with them.
const char* const kCaConfig = R"([ ca ]
default_ca = test_ca
[ test_ca ]
database = %1/index.txt
new_certs_dir = %1
serial = %1/serial
default_md = sha256
policy = policy_any
unique_subject = no
[ policy_any ]
commonName = supplied
[ local_ext ]
subjectAltName = DNS:localhost, IP:127.0.0.1
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
[ other_ext ]
subjectAltName = DNS:other.example
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
)";

// Merged channels put openssl's diagnostics in the same buffer, so the error text carries what it
// printed. A process that does not start, exceeds 30 s, crashes or exits non-zero all count as
// failure.
bool run(const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromLatin1(kOpenSsl), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// Options shared by both req calls: a new P-256 key, written without a pass phrase (-nodes).
QStringList ecKey()
{
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

} // namespace

// The object is kept even when make fails, so later calls neither retry nor report the failure
// again.
TestCertificates& TestCertificates::instance()
{
    static std::unique_ptr<TestCertificates> slot;
    if (!slot) {
        slot.reset(new TestCertificates);
        QString error;
        if (!slot->make(&error))
            ADD_FAILURE() << "test certificates not made: " << error.toStdString();
    }
    return *slot;
}

QString TestCertificates::path(const QString& name) const
{
    return QDir(m_folder.path()).filePath(name);
}

TestCertificates::Pair TestCertificates::pair(const QString& name) const
{
    return {path(name + QStringLiteral(".pem")), path(name + QStringLiteral(".key"))};
}

QString TestCertificates::authorityPath() const
{
    return path(QStringLiteral("ca.pem"));
}

// Returns a null certificate when the file is missing or holds no PEM certificate; extra
// certificates in the file are ignored.
QSslCertificate TestCertificates::load(const QString& path)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path);
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}

QList<QSslCertificate> TestCertificates::authority() const
{
    return QSslCertificate::fromPath(authorityPath());
}

bool TestCertificates::make(QString* error)
{
    if (!m_folder.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString root = m_folder.path();
    // Every %1 in the template becomes the folder, so openssl keeps its database, serial file and
    // signed copies there.
    QFile config(path(QStringLiteral("ca.cnf")));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QString::fromLatin1(kCaConfig).arg(root).toUtf8()) < 0)
        return false;
    config.close();

    // A self-signed authority valid for 3 days; the critical CA:TRUE and keyCertSign extensions
    // mark it as an issuer.
    const auto authority = [&](const QString& name, const QString& commonName) {
        return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey() +
                       QStringList{QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                                   QStringLiteral("-out"), path(name + QStringLiteral(".pem")),
                                   QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-subj"),
                                   QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                                   QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                   QStringLiteral("-addext"),
                                   QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                   error);
    };
    // A server certificate signed by `ca`; the dates as `openssl ca` takes them (YYYYMMDDHHMMSSZ).
    const auto server = [&](const QString& name, const QString& ca, const QString& extensions,
                            const QString& start, const QString& end) {
        QFile index(path(QStringLiteral("index.txt")));
        index.open(QIODevice::WriteOnly); // a fresh database: the same subject is signed more than once
        index.close();
        // The serial file is created once and then left to openssl ca, which advances it with each
        // signing, so every server certificate gets a different serial.
        QFile serial(path(QStringLiteral("serial")));
        if (!serial.exists() && serial.open(QIODevice::WriteOnly))
            serial.write("1000\n");
        serial.close();
        // req -new writes the key and the CSR named after `name`; openssl ca then signs the CSR
        // with the key of `ca` and adds the chosen extension section. && stops at the first
        // failure, keeping its error text.
        return run(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey() +
                       QStringList{QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                                   QStringLiteral("-out"), path(name + QStringLiteral(".csr")),
                                   QStringLiteral("-subj"),
                                   QStringLiteral("/CN=Sift-Gate test server ") + name},
                   error) &&
               run({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                    QStringLiteral("-config"), path(QStringLiteral("ca.cnf")), QStringLiteral("-cert"),
                    path(ca + QStringLiteral(".pem")), QStringLiteral("-keyfile"),
                    path(ca + QStringLiteral(".key")), QStringLiteral("-in"),
                    path(name + QStringLiteral(".csr")), QStringLiteral("-out"),
                    path(name + QStringLiteral(".pem")), QStringLiteral("-extensions"), extensions,
                    QStringLiteral("-startdate"), start, QStringLiteral("-enddate"), end},
                   error);
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // stamp gives the 14 digits of the UTC time plus 'Z', the form -startdate and -enddate take.
    const auto stamp = [](const QDateTime& t) { return t.toString(QStringLiteral("yyyyMMddHHmmss")) + u'Z'; };
    // The valid certificates run from one day before now to two days after it.
    const QString from = stamp(now.addDays(-1));
    const QString to = stamp(now.addDays(2));
    const QString local = QStringLiteral("local_ext");
    // Both authorities must exist before any server certificate is signed with them; the first
    // failing step ends make, and its error is left in *error.
    return authority(QStringLiteral("ca"), QStringLiteral("Sift-Gate Test CA")) &&
           authority(QStringLiteral("strangers"), QStringLiteral("Nobody's CA")) &&
           server(QStringLiteral("good"), QStringLiteral("ca"), local, from, to) &&
           server(QStringLiteral("expired"), QStringLiteral("ca"), local, QStringLiteral("20200101000000Z"),
                  QStringLiteral("20200102000000Z")) &&
           server(QStringLiteral("otherhost"), QStringLiteral("ca"), QStringLiteral("other_ext"), from, to) &&
           server(QStringLiteral("untrusted"), QStringLiteral("strangers"), local, from, to);
}

} // namespace siftgate::test
