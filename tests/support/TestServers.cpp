/*
 * Starts and manages the external mail servers that a test program shares. One is a private
 * Dovecot instance for POP3 and IMAP, configured in a temporary folder on free loopback ports. The
 * others are Python SMTP sink processes that spool received mail as .eml/.json pairs and are given
 * Dovecot's mail root. Each server lives in a function-local static slot that its instance() fills
 * on first use, and a GoogleTest environment registered once resets the slots at tear-down. Tests
 * prepare Dovecot through addUser and deliver, which write passwd files and Maildir entries
 * directly. They read results back from the Maildirs, from the spool or through an IMAP session of
 * their own.
 */
#include "TestServers.h"

#include "TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace siftgate::test {

namespace {

// Dovecot will not hand out mail as root, so mailboxes belong to this system user when the tests run as root.
const char* const kMailUser = "siftgate-test";
// Shared limit for a process to start, greet or announce its port.
constexpr int kStartTimeoutMs = 15000;

// Lets the kernel pick a free loopback port and releases it at once, so nothing holds the port
// afterwards. Returns 0 when even listening fails.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The servers must not outlive a test program that crashes or is killed by a time-out.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// When not root, the current effective ids are used as they are. As root, useradd runs only if the
// user is missing, its exit status is ignored, and the user is looked up again; the result is
// false only when the user still does not exist.
bool ensureMailUser(uint* uid, uint* gid)
{
    if (::geteuid() != 0) {
        *uid = ::geteuid();
        *gid = ::getegid();
        return true;
    }
    if (!::getpwnam(kMailUser)) {
        QProcess::execute(QStringLiteral("useradd"),
                          {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                           QStringLiteral("--user-group"), QStringLiteral("--shell"),
                           QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(kMailUser)});
    }
    const passwd* pw = ::getpwnam(kMailUser); // a concurrent test program may have created it meanwhile
    if (!pw)
        return false;
    *uid = pw->pw_uid;
    *gid = pw->pw_gid;
    return true;
}

// Falls back to the number when the uid has no passwd entry.
QString userName(uint uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

// Only root can give files away, so an ordinary user changes nothing here. The walk includes
// hidden entries but does not descend through symbolic links to directories; the chown result is
// ignored.
void chownTree(const QString& path, uint uid, uint gid)
{
    if (::geteuid() != 0)
        return;
    [[maybe_unused]] int rc = ::chown(QFile::encodeName(path).constData(), uid, gid);
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        const auto entries = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& entry : entries)
            chownTree(QDir(path).filePath(entry), uid, gid);
    }
}

// QSaveFile writes to a temporary file and renames it on commit, so a reader sees either the old
// content or the complete new content.
bool writeFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

// Maildir names start with the delivery second, then a unique part; the POP3 server numbers new mail in
// that order, and so do we.
bool maildirOrder(const QString& a, const QString& b)
{
    // Section 0 is the text before the first dot; for example, "1000000003.M3P42.siftgate-test"
    // gives 1000000003. Names with equal numbers fall back to plain string order.
    const qint64 ta = a.section(QLatin1Char('.'), 0, 0).toLongLong();
    const qint64 tb = b.section(QLatin1Char('.'), 0, 0).toLongLong();
    if (ta != tb)
        return ta < tb;
    return a < b;
}

// Makes a new connection each round until the first data read begins with the greeting. It gives
// up after kStartTimeoutMs, or as soon as the process is no longer running, so a crashed server
// fails quickly.
bool waitForGreeting(const QHostAddress& address, quint16 port, const QByteArray& greeting, QProcess& process)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kStartTimeoutMs && process.state() == QProcess::Running) {
        QTcpSocket socket;
        socket.connectToHost(address, port);
        if (socket.waitForConnected(500) && socket.waitForReadyRead(2000) &&
            socket.readAll().startsWith(greeting))
            return true;
        QThread::msleep(20);
    }
    return false;
}

// Sends SIGTERM and allows 5 s, then SIGKILL. Resetting the pointer makes a second call do
// nothing.
void stopProcess(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    process.reset();
}

// Each slot is a static local reached through a function, so instance() and ServerShutdown share
// one place per server; resetting the slot runs the server's destructor, which stops its process.
std::unique_ptr<DovecotServer>& dovecotSlot()
{
    static std::unique_ptr<DovecotServer> slot;
    return slot;
}

std::unique_ptr<SmtpServer>& smtpSlot()
{
    static std::unique_ptr<SmtpServer> slot;
    return slot;
}

std::unique_ptr<SmtpServer>& submissionSlot()
{
    static std::unique_ptr<SmtpServer> slot;
    return slot;
}

// Stops the servers at the end of the test program, while the application object still exists.
class ServerShutdown : public ::testing::Environment
{
public:
    // Both SMTP slots are reset before Dovecot, the reverse of start order, since each SMTP
    // instance starts Dovecot first.
    void TearDown() override
    {
        submissionSlot().reset();
        smtpSlot().reset();
        dovecotSlot().reset();
    }
};

// GoogleTest takes ownership of the environment; the flag keeps the three instance() functions
// from registering it more than once.
void registerShutdownOnce()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        ::testing::AddGlobalTestEnvironment(new ServerShutdown);
    }
}

} // namespace

// ---- Dovecot ------------------------------------------------------------------------------------

DovecotServer& DovecotServer::instance()
{
    // The server stays in the slot even when start fails, so later calls get the same object
    // without a retry. The Dovecot log goes with the reported failure.
    auto& slot = dovecotSlot();
    if (!slot) {
        registerShutdownOnce();
        slot.reset(new DovecotServer);
        QString error;
        if (!slot->start(&error))
            ADD_FAILURE() << "Dovecot did not start: " << error.toStdString() << "\n"
                          << slot->logText().toStdString();
    }
    return *slot;
}

// The flags amount to mode 0755 on the temporary root, which QTemporaryDir creates readable by its
// owner only, so processes running as other users can enter it.
DovecotServer::DovecotServer()
{
    QFile::setPermissions(m_root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    QDir root(m_root.path());
    root.mkpath(QStringLiteral("mail"));
    root.mkpath(QStringLiteral("home"));
}

DovecotServer::~DovecotServer()
{
    stop();
}

QString DovecotServer::mailRoot() const
{
    return QDir(m_root.path()).filePath(QStringLiteral("mail"));
}

QString DovecotServer::logText() const
{
    QFile log(QDir(m_root.path()).filePath(QStringLiteral("dovecot.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Fills the template: %1 is the root, %2 the process id for a unique instance name, %3 and %4 the
// internal and login users, %5 and %6 the mailbox owner's ids, and %7 the POP3 port; the remaining
// values are placed by @NAME@ replacement.
void DovecotServer::writeConfig() const
{
    const TestCertificates::Pair certificate = TestCertificates::instance().good();
    const QString root = m_root.path();
    const bool asRoot = ::geteuid() == 0;
    // As root, the config names the usual Dovecot system users; otherwise both roles are the
    // current user.
    const QString internalUser = asRoot ? QStringLiteral("dovecot") : userName(::geteuid());
    const QString loginUser = asRoot ? QStringLiteral("dovenull") : userName(::geteuid());
    QString config = QStringLiteral(R"(# Private POP3 and IMAP server of one test program.
protocols = pop3 imap
listen = 127.0.0.1
base_dir = %1/run
state_dir = %1/state
instance_name = siftgate-test-%2
log_path = %1/dovecot.log
info_log_path = %1/dovecot.log
ssl = yes
ssl_cert = <@SSLCERT@
ssl_key = <@SSLKEY@
disable_plaintext_auth = no
auth_mechanisms = plain
# Tests check wrong passwords; the usual delay against guessing only slows them down.
auth_failure_delay = 0
mail_location = maildir:%1/mail/%u
mail_fsync = never
# A client idling on a mailbox hears of new mail at once (inotify), or within a second at the latest.
mailbox_idle_check_interval = 1 secs
namespace inbox {
  inbox = yes
  mailbox Junk {
    special_use = \Junk
    auto = subscribe
  }
  mailbox Sent {
    special_use = \Sent
    auto = subscribe
  }
}
first_valid_uid = 1
default_internal_user = %3
default_login_user = %4
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/users/%u
}
userdb {
  driver = passwd-file
  args = username_format=%u %1/users/%u
  default_fields = uid=%5 gid=%6 home=%1/home/%u
}
# No chroot: a test server started by an ordinary user could not enter one, and root needs none.
service pop3-login {
  chroot =
  inet_listener pop3 {
    address = 127.0.0.1
    port = %7
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = @TLSPORT@
    ssl = yes
  }
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = @IMAPPORT0@
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = @IMAPPORT1@
    ssl = yes
  }
  inet_listener imap_no_move {
    address = @NOMOVEHOST@
    port = @IMAPPORT2@
  }
  inet_listener imap_no_uidplus {
    address = @NOUIDPLUSHOST@
    port = @IMAPPORT3@
  }
}
local @NOMOVEHOST@ {
  protocol imap {
    imap_capability = IMAP4rev1 LITERAL+ IDLE UIDPLUS LIST-EXTENDED SPECIAL-USE
  }
}
local @NOUIDPLUSHOST@ {
  protocol imap {
    imap_capability = IMAP4rev1 IDLE LIST-EXTENDED SPECIAL-USE
  }
}
service anvil {
  chroot =
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service stats {
  unix_listener stats-reader {
    mode = 0666
  }
  unix_listener stats-writer {
    mode = 0666
  }
}
)")
                         .arg(root)
                         .arg(QCoreApplication::applicationPid())
                         .arg(internalUser, loginUser)
                         .arg(m_uid)
                         .arg(m_gid)
                         .arg(m_port);
    // Placed by name: QString::arg would take "%08X" of the UIDL format for a place holder.
    config.replace(QLatin1String("@SSLCERT@"), certificate.certificate)
        .replace(QLatin1String("@SSLKEY@"), certificate.key)
        .replace(QLatin1String("@TLSPORT@"), QString::number(m_tlsPort))
        .replace(QLatin1String("@NOMOVEHOST@"), kNoMoveHost)
        .replace(QLatin1String("@NOUIDPLUSHOST@"), kNoUidPlusHost);
    // The four IMAP ports are numbered 0 to 3 in the template; for example, @IMAPPORT2@ gets
    // m_imapPorts[2], the listener on kNoMoveHost.
    for (int i = 0; i < 4; ++i)
        config.replace(QStringLiteral("@IMAPPORT%1@").arg(i), QString::number(m_imapPorts[i]));
    // Dovecot's own sockets belong to its internal group; a server started by an ordinary user can only
    // give them that user's group.
    const group* internalGroup = asRoot ? nullptr : ::getgrgid(::getegid());
    if (internalGroup)
        config += QStringLiteral("default_internal_group = %1\n")
                      .arg(QString::fromLocal8Bit(internalGroup->gr_name));
    // start() calls this again with new ports on each retry, replacing the previous file.
    writeFile(QDir(root).filePath(QStringLiteral("dovecot.conf")), config.toUtf8());
}

// One passwd file per user: Dovecot looks at a passwd file at most once a second, so a user added to a shared
// file right after a login could be unknown for up to a second; a new file is read at its first use.
void DovecotServer::writePasswd(const QString& user, const QString& password) const
{
    const QString folder = QDir(m_root.path()).filePath(QStringLiteral("users"));
    QDir().mkpath(folder);
    // For example, user "u" with password "p" gives the line "u:{PLAIN}p::::::", the plain
    // password followed by six empty fields.
    writeFile(QDir(folder).filePath(user),
              QStringLiteral("%1:{PLAIN}%2::::::\n").arg(user, password).toUtf8());
}

// The mail root is handed to the mail user before Dovecot starts. There are up to three attempts,
// each with fresh ports and a rewritten config, and success needs greetings from both the POP3
// listener and the first IMAP listener.
bool DovecotServer::start(QString* error)
{
    if (!ensureMailUser(&m_uid, &m_gid)) {
        *error = QStringLiteral("cannot create the system user %1").arg(QString::fromLatin1(kMailUser));
        return false;
    }
    chownTree(mailRoot(), m_uid, m_gid);
    // A free port can be taken by someone else before Dovecot binds it; try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = freePort();
        m_tlsPort = freePort();
        for (quint16& imapPort : m_imapPorts)
            imapPort = freePort();
        writeConfig();
        m_process = std::make_unique<QProcess>();
        m_process->setChildProcessModifier(dieWithParent);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral("/usr/sbin/dovecot"),
                         {QStringLiteral("-F"), QStringLiteral("-c"),
                          QDir(m_root.path()).filePath(QStringLiteral("dovecot.conf"))});
        // A binary that cannot be launched is not retried.
        if (!m_process->waitForStarted(kStartTimeoutMs)) {
            *error = m_process->errorString();
            return false;
        }
        if (waitForGreeting(QHostAddress::LocalHost, m_port, "+OK", *m_process) &&
            waitForGreeting(QHostAddress::LocalHost, imapPort(), "* OK", *m_process))
            return true;
        // Stops this attempt's process before the next attempt replaces m_process.
        stop();
    }
    *error = QStringLiteral("no greeting on 127.0.0.1:%1").arg(m_port);
    return false;
}

void DovecotServer::stop()
{
    stopProcess(m_process);
}

// The passwd file is rewritten only for a new user or a changed password. The Maildir is always
// deleted and recreated with new, cur and tmp, so each call leaves the user an empty mailbox; the
// return value is its path.
QString DovecotServer::addUser(const QString& user, const QString& password)
{
    const auto known = m_passwords.constFind(user);
    if (known == m_passwords.constEnd() || *known != password) {
        if (known != m_passwords.constEnd())
            QThread::msleep(1100); // let Dovecot's once-a-second look at the file see the new password
        m_passwords.insert(user, password);
        writePasswd(user, password);
    }

    const QString maildir = QDir(mailRoot()).filePath(user);
    QDir(maildir).removeRecursively();
    for (const char* sub : {"new", "cur", "tmp"})
        QDir(maildir).mkpath(QString::fromLatin1(sub));
    chownTree(maildir, m_uid, m_gid);
    return maildir;
}

void DovecotServer::deliver(const QString& user, const QByteArray& message)
{
    QByteArray content = message;
    // Messages are stored with bare LF line ends.
    content.replace("\r\n", "\n");
    // Seconds counted from a fixed point keep the order of delivery in the Maildir names.
    const QString name = QStringLiteral("%1.M%2P%3.siftgate-test")
                             .arg(1000000000 + m_deliveries)
                             .arg(m_deliveries)
                             .arg(QCoreApplication::applicationPid());
    ++m_deliveries;
    const QString folder = QDir(mailRoot()).filePath(user + QStringLiteral("/new"));
    const QString path = QDir(folder).filePath(name);
    writeFile(path, content);
    // The file is written as the test user and then handed to the mail user, as the mailbox itself
    // was.
    chownTree(path, m_uid, m_gid);
}

QStringList DovecotServer::maildirFiles(const QString& user, const QString& folder) const
{
    QStringList files;
    // An empty folder means the inbox; any other folder is the subdirectory "." plus its name, so
    // "Junk" is user/.Junk.
    const QString base = folder.isEmpty() ? user : user + QStringLiteral("/.") + folder;
    // Both new and cur are listed, so a message counts whether or not a client has already moved
    // it out of new.
    for (const char* sub : {"new", "cur"}) {
        const QDir dir(QDir(mailRoot()).filePath(base + QLatin1Char('/') + QLatin1String(sub)));
        for (const QString& name : dir.entryList(QDir::Files))
            files.append(dir.filePath(name));
    }
    // Sorting by file name alone puts the files from new and cur into one delivery order.
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return maildirOrder(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    });
    return files;
}

QList<QByteArray> DovecotServer::messages(const QString& user) const
{
    QList<QByteArray> result;
    for (const QString& path : maildirFiles(user)) {
        QFile file(path);
        // Files that cannot be opened are left out of the result.
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
}

QList<QByteArray> DovecotServer::folderMessages(const QString& user, const QString& folder) const
{
    QList<QByteArray> result;
    for (const QString& path : maildirFiles(user, folder)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            result.append(file.readAll());
    }
    return result;
}

// Opens a separate session on the plain IMAP listener. It waits for the greeting, logs in with
// `login` as given, selects INBOX and runs `command`, and returns true only when all three
// commands get a tagged OK. LOGOUT is sent in every case after the connection is made.
bool DovecotServer::imapAsAnotherClient(const QByteArray& login, const QByteArray& command) const
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), imapPort());
    if (!socket.waitForConnected(5000))
        return false;
    const auto exchange = [&](const QByteArray& line, const QByteArray& tag) {
        socket.write(line + "\r\n");
        QByteArray reply;
        // Collects data until a line starts with the tag and a space, or until 5 s pass without
        // data; the first call waits for the greeting, which begins "* OK".
        while (!reply.contains("\n" + tag + " ") && !reply.startsWith(tag + " ") &&
               socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return reply;
    };
    exchange("", "* OK");
    const bool done = exchange("a LOGIN " + login, "a").contains("a OK") &&
                      exchange("b SELECT INBOX", "b").contains("b OK") &&
                      exchange("c " + command, "c").contains("c OK");
    exchange("d LOGOUT", "d");
    return done;
}

QStringList DovecotServer::folderFlags(const QString& user, const QString& folder) const
{
    QStringList flags;
    for (const QString& path : maildirFiles(user, folder)) {
        const QString name = QFileInfo(path).fileName();
        // Maildir keeps flags after ":2," in the file name, so "...:2,FS" gives "FS". A name
        // without that suffix gives an empty string, which keeps positions aligned with
        // maildirFiles.
        const qsizetype info = name.indexOf(QLatin1String(":2,"));
        flags.append(info < 0 ? QString() : name.mid(info + 3));
    }
    return flags;
}

int DovecotServer::waitForMessageCount(const QString& user, int count, int timeoutMs) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Checks the count every 20 ms until it equals `count` exactly or the time is up, and returns
    // the last count seen either way.
    int held = messageCount(user);
    while (held != count && elapsed.elapsed() < timeoutMs) {
        QThread::msleep(20);
        held = messageCount(user);
    }
    return held;
}

// ---- SMTP ---------------------------------------------------------------------------------------

SmtpServer& SmtpServer::instance()
{
    auto& slot = smtpSlot();
    if (!slot) {
        DovecotServer::instance(); // mail for known users goes into its Maildirs
        registerShutdownOnce();
        // false makes the plain sink, without TLS or authentication.
        slot.reset(new SmtpServer(false));
        QString error;
        if (!slot->start(&error))
            ADD_FAILURE() << "SMTP server did not start: " << error.toStdString();
    }
    return *slot;
}

SmtpServer& SmtpServer::submissionInstance()
{
    auto& slot = submissionSlot();
    if (!slot) {
        DovecotServer::instance();
        registerShutdownOnce();
        slot.reset(new SmtpServer(true));
        QString error;
        if (!slot->start(&error))
            ADD_FAILURE() << "submission server did not start: " << error.toStdString();
    }
    return *slot;
}

SmtpServer::SmtpServer(bool submission) : m_submission(submission) {}

SmtpServer::~SmtpServer()
{
    stop();
}

bool SmtpServer::start(QString* error)
{
    const DovecotServer& dovecot = DovecotServer::instance();
    uint uid = ::geteuid();
    uint gid = ::getegid();
    // As root, ensureMailUser replaces the ids with the mail user's; if the lookup fails, they
    // stay the effective ids and the failure is ignored.
    ensureMailUser(&uid, &gid);

    m_process = std::make_unique<QProcess>();
    m_process->setChildProcessModifier(dieWithParent);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's aiosmtpd belongs to the system interpreter, which need not be the first python3 on PATH.
    QStringList arguments{QStringLiteral(SIFTGATE_SMTP_SINK_SCRIPT),
                          QStringLiteral("--spool"),
                          m_spool.path(),
                          QStringLiteral("--mail-root"),
                          dovecot.mailRoot(),
                          QStringLiteral("--uid"),
                          QString::number(uid),
                          QStringLiteral("--gid"),
                          QString::number(gid)};
    // Only the submission sink gets a TLS certificate and the credentials clients must log in
    // with.
    if (m_submission) {
        const TestCertificates::Pair certificate = TestCertificates::instance().good();
        arguments += {QStringLiteral("--tls-cert"),      certificate.certificate,
                      QStringLiteral("--tls-key"),       certificate.key,
                      QStringLiteral("--auth-user"),     submissionUser(),
                      QStringLiteral("--auth-password"), submissionPassword()};
    }
    m_process->start(QStringLiteral("/usr/bin/python3"), arguments);
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    // Reads stdout until a full line arrives. The sink's first line announces its port: "PORT
    // 40123\n" gives 40123 through mid(5) and trimmed().
    while (timer.elapsed() < kStartTimeoutMs && !output.contains('\n')) {
        // Stops waiting as soon as the process is no longer running.
        if (!m_process->waitForReadyRead(500) && m_process->state() != QProcess::Running)
            break;
        output += m_process->readAllStandardOutput();
    }
    if (!output.startsWith("PORT ")) {
        *error = QStringLiteral("no port announced (%1)").arg(QString::fromUtf8(output));
        stop();
        return false;
    }
    m_port = quint16(output.mid(5).trimmed().toUInt());
    // start succeeds only with a non-zero port.
    return m_port != 0;
}

void SmtpServer::stop()
{
    stopProcess(m_process);
}

// Reads the spool again every 20 ms until at least `count` mails are there or the time is up, and
// returns what it has either way, so callers check the size.
QList<ReceivedMail> SmtpServer::waitForReceived(int count, int timeoutMs) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    QList<ReceivedMail> mails = received();
    while (mails.size() < count && elapsed.elapsed() < timeoutMs) {
        QThread::msleep(20);
        mails = received();
    }
    return mails;
}

QList<ReceivedMail> SmtpServer::received() const
{
    QList<ReceivedMail> result;
    const QDir spool(m_spool.path());
    // Files are taken in name order. A .eml without a readable matching .json is skipped, as is an
    // unreadable .eml. The envelope's "from" and "to" fill mailFrom and rcptTo.
    for (const QString& name : spool.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile data(spool.filePath(name));
        QFile envelopeFile(
            spool.filePath(QString(name).replace(QStringLiteral(".eml"), QStringLiteral(".json"))));
        if (!data.open(QIODevice::ReadOnly) || !envelopeFile.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject envelope = QJsonDocument::fromJson(envelopeFile.readAll()).object();
        ReceivedMail mail;
        mail.mailFrom = envelope.value(QStringLiteral("from")).toString();
        for (const QJsonValue& to : envelope.value(QStringLiteral("to")).toArray())
            mail.rcptTo.append(to.toString());
        mail.data = data.readAll();
        result.append(mail);
    }
    return result;
}

void SmtpServer::clear()
{
    QDir spool(m_spool.path());
    // Removes every file in the spool, the .json envelopes as well as the .eml data.
    for (const QString& name : spool.entryList(QDir::Files))
        spool.remove(name);
}

// A port that was free a moment ago and has no listener, so connecting to it is normally refused;
// nothing keeps another process from taking it meanwhile.
quint16 closedPort()
{
    return freePort();
}

} // namespace siftgate::test
