/*
 * Runs a scripted mail-protocol peer on a loopback socket. The constructor binds an ephemeral port
 * and starts a QThread running run(), which accepts one connection per script in turn and hands
 * each one to runScript. runScript walks the steps, using readLine and sendAll over the raw
 * descriptor, or over the QSslSocket held in m_tls once startTls has succeeded; a scope guard
 * clears m_tls when the script ends. Client lines, DATA content and mismatch texts are appended
 * under m_mutex, so the test thread can read them through the getters while the server thread
 * runs. The destructor sets m_stop, and every wait loop then returns within one poll interval, so
 * the thread can be joined.
 */
#include "ScriptedServer.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace siftgate::test {

namespace {

// Every poll and wait uses this timeout, so each loop rechecks m_stop at least this often; it
// bounds how long the destructor waits for the thread.
constexpr int kPollMs = 20;

// A trailing '*' turns the pattern into a prefix and is not compared itself: "USER*" matches "USER
// x" and "USER", while "USER" alone matches only "USER".
bool Matches(const QByteArray& line, const QByteArray& pattern)
{
    if (pattern.endsWith('*'))
        return line.startsWith(pattern.left(pattern.size() - 1));
    return line == pattern;
}

// Binds port 0 so the kernel picks a free port, then reads the chosen port back with getsockname.
// Returns the listening descriptor, or -1 with the descriptor closed when any step fails; in that
// case `port` is left as it was.
int ListenOn(ScriptedServer::Family family, quint16& port)
{
    const bool v6 = family == ScriptedServer::Family::IPv6;
    // SOCK_CLOEXEC keeps child processes started by the test program from inheriting the listening
    // socket.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    // getsockname reuses the same storage and length that bind was given. Clients beyond the one
    // being served wait in the backlog of 4 until the current script ends.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        ::close(fd);
        return -1;
    }
    // The port comes back in network byte order, so ntohs converts it for the caller.
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

} // namespace

// When listening fails, no thread is started and m_finished is set, so waitFinished returns true
// at once; listening() reports the failure.
ScriptedServer::ScriptedServer(QList<Script> scripts, Family family)
    : m_scripts(std::move(scripts)), m_family(family)
{
    m_listenFd = ListenOn(m_family, m_port);
    if (m_listenFd < 0) {
        m_finished = true;
        return;
    }
    // The thread captures `this`, so the object must stay where it is (copying is deleted); the
    // destructor joins the thread before any member goes away.
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start();
}

// m_stop is set first so the accept, read and write loops give up within kPollMs. wait() therefore
// returns even when a client is still connected or never came. The listening socket is closed only
// after the thread no longer polls it.
ScriptedServer::~ScriptedServer()
{
    m_stop = true;
    if (m_thread)
        m_thread->wait();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

QString ScriptedServer::host() const
{
    return m_family == Family::IPv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
}

// Checks the atomic flag every 5 ms. For example, with timeoutMs 100 and a script still waiting
// for its client, it returns false after about 100 ms.
bool ScriptedServer::waitFinished(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_finished;
}

// Each getter returns a copy taken under the mutex, so the caller gets a consistent snapshot while
// the server thread keeps appending.
QList<QByteArray> ScriptedServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

QByteArray ScriptedServer::data() const
{
    std::lock_guard lock(m_mutex);
    return m_data;
}

QStringList ScriptedServer::mismatches() const
{
    std::lock_guard lock(m_mutex);
    return m_mismatches;
}

void ScriptedServer::fail(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_mismatches.append(text);
}

// Scripts are used in order, one accepted connection each, and no connection is accepted after the
// last script. If the server is stopped before a client connects, the remaining scripts are
// skipped. m_finished is set however the loop ends.
void ScriptedServer::run()
{
    for (const Script& script : m_scripts) {
        int fd = -1;
        while (fd < 0 && !m_stop) {
            pollfd listen{m_listenFd, POLLIN, 0};
            if (::poll(&listen, 1, kPollMs) > 0)
                fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        // fd stays negative only when m_stop ended the accept loop.
        if (fd < 0)
            break;
        runScript(fd, script);
        ::close(fd);
    }
    m_finished = true;
}

// `paths` holds the certificate and key file names joined by a newline, as StartTls builds them.
// value() yields an empty array for a missing part, so malformed text ends as a failed file open.
bool ScriptedServer::startTls(int fd, const QByteArray& paths, std::unique_ptr<QSslSocket>& tls)
{
    const QList<QByteArray> files = paths.split('\n');
    QFile keyFile(QString::fromUtf8(files.value(1)));
    if (!keyFile.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("no key file"));
        return false;
    }
    auto socket = std::make_unique<QSslSocket>();
    // The socket gets its own duplicate of the descriptor, because QSslSocket closes the
    // descriptor it owns, while run() still closes fd after the script.
    const int own = ::dup(fd);
    if (own < 0 || !socket->setSocketDescriptor(own)) {
        fail(QStringLiteral("TLS socket not made"));
        return false;
    }
    QSslConfiguration configuration = socket->sslConfiguration();
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(QString::fromUtf8(files.value(0)));
    configuration.setLocalCertificateChain(chain);
    // The key is parsed as an elliptic-curve PEM key, the kind TestCertificates generates.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // The server does not ask the client for a certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);
    socket->startServerEncryption();
    // waitForEncrypted drives this thread's event processing in short slices. The loop ends when
    // the handshake completes, when the client disconnects (for example after refusing the
    // certificate) or when the server is stopped.
    while (!socket->isEncrypted() && socket->state() == QAbstractSocket::ConnectedState && !m_stop)
        socket->waitForEncrypted(kPollMs);
    // A refused handshake is counted rather than recorded as a mismatch, and the script ends here.
    if (!socket->isEncrypted()) {
        ++m_handshakeFailures;
        return false;
    }
    // runScript's local `tls` owns the socket, so it is destroyed when the script returns; m_tls
    // is only the pointer through which readLine and sendAll reach it.
    tls = std::move(socket);
    m_tls = tls.get();
    return true;
}

// Any failing step returns at once, leaving the remaining steps unrun; run() then closes the
// connection. A script that runs out of steps keeps reading until the client leaves.
void ScriptedServer::runScript(int fd, const Script& script)
{
    QByteArray buffer;
    std::unique_ptr<QSslSocket> tls;
    // Locals are destroyed in reverse order, so `scope` clears m_tls before `tls` frees the
    // socket. The next connection therefore starts in plain text, and m_tls is null by the time
    // its socket is freed.
    struct TlsScope
    {
        QSslSocket*& current;
        ~TlsScope() { current = nullptr; }
    } scope{m_tls};
    for (const Step& step : script) {
        QByteArray line;
        switch (step.kind) {
        case Step::Kind::StartTls:
            buffer.clear(); // what came before the handshake is not read after it
            if (!startTls(fd, step.text, tls))
                return;
            break;
        case Step::Kind::Send:
            if (!sendAll(fd, step.text))
                return;
            break;
        case Step::Kind::SendBytewise:
            for (char byte : step.text) {
                if (!sendAll(fd, QByteArray(1, byte)))
                    return;
                // The 200 µs gap gives the client a chance to read each byte separately.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            break;
        case Step::Kind::Pause:
            // text holds the milliseconds as decimal digits; anything that is not a number gives
            // 0, which means no pause.
            std::this_thread::sleep_for(std::chrono::milliseconds(step.text.toInt()));
            break;
        case Step::Kind::Expect:
            if (!readLine(fd, buffer, line)) {
                fail(QStringLiteral("client left before sending %1").arg(QString::fromUtf8(step.text)));
                return;
            }
            if (!Matches(line, step.text)) {
                fail(QStringLiteral("expected %1, got %2")
                         .arg(QString::fromUtf8(step.text), QString::fromUtf8(line)));
                return;
            }
            break;
        case Step::Kind::ExpectData:
            // Lines get CR LF back and keep their dot-stuffing. For example, client lines "S: x",
            // "..y" and "." give data "S: x\r\n..y\r\n". The final "." stays in received(),
            // because the loop breaks before removing it.
            while (true) {
                if (!readLine(fd, buffer, line)) {
                    fail(QStringLiteral("client left during DATA"));
                    return;
                }
                if (line == ".")
                    break;
                std::lock_guard lock(m_mutex);
                m_data += line + "\r\n";
                // readLine recorded it as a command line; a DATA line is not one.
                m_received.removeLast();
            }
            break;
        case Step::Kind::Close:
            return;
        case Step::Kind::Silent:
            drainUntilClosed(fd, buffer);
            return;
        case Step::Kind::EndlessLine: {
            if (!sendAll(fd, step.text))
                return;
            // A 64 KiB chunk is sent repeatedly; the loop ends only when a send fails (the client
            // left) or the server is stopped.
            const QByteArray chunk(65536, 'x');
            while (sendAll(fd, chunk))
                ;
            return;
        }
        }
    }
    // The lines read while draining still go into received().
    drainUntilClosed(fd, buffer);
}

// One line from the client without its CR LF, recorded in received(); false when the client left.
bool ScriptedServer::readLine(int fd, QByteArray& buffer, QByteArray& line)
{
    while (!m_stop) {
        // With TLS, bytes come from the QSslSocket instead of the descriptor, and only when no
        // complete line is buffered, so lines already buffered are returned first.
        if (m_tls && buffer.indexOf('\n') < 0) {
            // Returns false only when nothing is buffered, nothing arrived within kPollMs and the
            // socket is no longer connected. A plain timeout loops again so m_stop is rechecked.
            if (m_tls->bytesAvailable() == 0 && !m_tls->waitForReadyRead(kPollMs) &&
                m_tls->state() != QAbstractSocket::ConnectedState)
                return false;
            buffer += m_tls->readAll();
            continue;
        }
        const qsizetype lf = buffer.indexOf('\n');
        if (lf >= 0) {
            line = buffer.left(lf);
            // The CR is dropped only if present, so a bare LF also ends a line.
            if (line.endsWith('\r'))
                line.chop(1);
            buffer.remove(0, lf + 1);
            std::lock_guard lock(m_mutex);
            m_received.append(line);
            return true;
        }
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, kPollMs) <= 0)
            continue;
        char bytes[4096];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        // recv returns 0 when the client has closed the connection and a negative value on error;
        // both end the read.
        if (n <= 0)
            return false;
        buffer.append(bytes, n);
    }
    return false;
}

// Returns true only when every byte went out and, with TLS, the socket is still connected after
// the write has been flushed.
bool ScriptedServer::sendAll(int fd, const QByteArray& bytes)
{
    if (m_tls) {
        // write() only queues the bytes; the loop below waits until they are written or the
        // connection drops.
        if (m_tls->write(bytes) != bytes.size())
            return false;
        while (m_tls->bytesToWrite() > 0 && !m_stop)
            if (!m_tls->waitForBytesWritten(kPollMs) && m_tls->state() != QAbstractSocket::ConnectedState)
                return false;
        return m_tls->state() == QAbstractSocket::ConnectedState;
    }
    qsizetype sent = 0;
    while (sent < bytes.size() && !m_stop) {
        // Waiting for writability and then sending without blocking means a client that stops
        // reading, as with EndlessLine, cannot hold the thread past m_stop.
        pollfd out{fd, POLLOUT, 0};
        if (::poll(&out, 1, kPollMs) <= 0)
            continue;
        if (out.revents & (POLLERR | POLLHUP))
            return false;
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (n > 0)
            sent += n;
    }
    // When stopped midway, sent is short of the size, so the result is false.
    return sent == bytes.size();
}

// Reads and records lines until the client closes or the server is stopped.
void ScriptedServer::drainUntilClosed(int fd, QByteArray& buffer)
{
    QByteArray line;
    while (readLine(fd, buffer, line))
        ;
}

} // namespace siftgate::test
