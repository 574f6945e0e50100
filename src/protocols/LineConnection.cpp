#include "protocols/LineConnection.h"

#include "common/TextTrim.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr int kSliceMs = 50;
constexpr qint64 kChunkSize = 32768;
constexpr qsizetype kDirectChunk = 65536; // one read of a plain connection: many replies of a pipelined scan
constexpr int kHostNotFound = ESocketError::kHostNotFound;

QString ErrnoText(int code)
{
    switch (code) {
    case ECONNREFUSED:
        return QStringLiteral("Connection refused.");
    case ETIMEDOUT:
        return QStringLiteral("Connection timed out.");
    case EHOSTUNREACH:
        return QStringLiteral("Host unreachable.");
    case ENETUNREACH:
        return QStringLiteral("Network unreachable.");
    case ECONNRESET:
        return QStringLiteral("Connection reset by peer.");
    case kHostNotFound:
        return QStringLiteral("Host not found.");
    default:
        return QString::fromLocal8Bit(std::strerror(code)) + QLatin1Char('.');
    }
}

int ErrnoOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::HostNotFoundError:
        return kHostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    default:
        return EIO;
    }
}

} // namespace

QString DecodeLine(const QByteArray& bytes)
{
    // Nearly every line of a header block is ASCII, which UTF-8 and Latin-1 decode alike: the plain
    // conversion skips the decoder and its check for invalid sequences.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return QString::fromLatin1(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

namespace {

QList<QSslCertificate>& TestCaCertificates()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

// The system's trusted certificates (plus a test's private authority), the peer always verified.
QSslConfiguration ClientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!TestCaCertificates().isEmpty())
        configuration.addCaCertificates(TestCaCertificates());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

// Waits at most sliceMs for the socket to leave its state (looking up the host, connecting). The wait runs
// the socket's own notifiers in a local event loop: waitForConnected cannot be sliced, since it gives up a
// connect that takes longer than its time-out, and looks names up without any bound.
void WaitForStateChange(QAbstractSocket& socket, int sliceMs)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(sliceMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void AddTrustedCaCertificatesForTests(const QList<QSslCertificate>& certificates)
{
    TestCaCertificates() += certificates;
}

QString CertificateFingerprint(const QSslCertificate& certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

QString CertificateDescription(const QSslCertificate& certificate)
{
    const auto names = [](const QStringList& parts) { return parts.join(QStringLiteral(", ")); };
    return QStringLiteral("Subject: %1\nIssuer: %2\nValid from %3 to %4\nSHA-256: %5")
        .arg(names(certificate.subjectInfo(QSslCertificate::CommonName) +
                   certificate.subjectInfo(QSslCertificate::Organization)),
             names(certificate.issuerInfo(QSslCertificate::CommonName) +
                   certificate.issuerInfo(QSslCertificate::Organization)),
             certificate.effectiveDate().toUTC().toString(Qt::ISODate),
             certificate.expiryDate().toUTC().toString(Qt::ISODate),
             QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
}

ECertificateRejected::ECertificateRejected(const QString& reason, const QSslCertificate& certificate)
    : ETlsError(QStringLiteral("The server's certificate was refused: %1").arg(reason)), m_reason(reason),
      m_certificate(certificate)
{
}

ESocketError::ESocketError(int code, const QString& description)
    : ESiftGate(QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(description)), m_code(code)
{
}

EConnectionClosed::EConnectionClosed() : ESiftGate(QStringLiteral("Connection Closed Gracefully.")) {}

EOperationAborted::EOperationAborted() : ESiftGate(QStringLiteral("Operation aborted.")) {}

TLineConnection::TLineConnection(TSocketFactory factory) : m_factory(std::move(factory))
{
    // A socket handed in by a factory (a test's misbehaving one) is used through its own functions only.
    m_directIo = !m_factory;
    if (!m_factory)
        m_factory = [] { return std::make_unique<QSslSocket>(); };
}

TLineConnection::~TLineConnection()
{
    Close();
}

void TLineConnection::Open(const QString& host, quint16 port, bool implicitTls)
{
    Close();
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    const bool bracketed = host.startsWith(u'[') && host.endsWith(u']'); // "[::1]", as in URLs
    m_host = bracketed ? host.mid(1, host.size() - 2) : host;
    m_socket = m_factory();
    m_socket->setReadBufferSize(kChunkSize);
    m_socket->setSslConfiguration(ClientConfiguration());
    m_socket->setPeerVerifyName(m_host);
    QObject::connect(m_socket.get(), &QSslSocket::sslErrors, m_socket.get(),
                     [this](const QList<QSslError>& errors) { OnSslErrors(errors); });
    m_buffer.clear();
    m_start = m_scanned = 0;
    m_socket->connectToHost(m_host, port);
    WaitForConnect(deadline);
    if (implicitTls)
        StartTls();
}

void TLineConnection::WaitForConnect(const QDeadlineTimer& deadline)
{
    const auto failed = [this] {
        const int code = ErrnoOf(m_socket->error());
        const QString text = code == EIO ? m_socket->errorString() : ErrnoText(code);
        Close();
        throw ESocketError(code, text);
    };
    WaitUntil(
        [&](int sliceMs) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                failed();
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                WaitForStateChange(*m_socket, sliceMs);
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                failed();
            return m_socket->state() == QAbstractSocket::ConnectedState;
        },
        deadline);
}

void TLineConnection::StartTls()
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        throw EConnectionClosed();
    if (!QSslSocket::supportsSsl()) {
        Close();
        throw ETlsError(QStringLiteral("TLS is not available on this computer."));
    }
    EndDirectIo();
    // Whatever the server sent before the handshake is not protected: a reply smuggled in that way must
    // never be read as the answer to a command sent under TLS.
    m_buffer.clear();
    m_start = m_scanned = 0;
    m_socket->readAll();
    m_sslErrors.clear();
    m_peerCertificate = QSslCertificate();
    m_socket->startClientEncryption();
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    WaitUntil(
        [&](int sliceMs) {
            if (!m_socket->isEncrypted() && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->waitForEncrypted(sliceMs);
            if (m_socket->isEncrypted())
                return true;
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                FailHandshake();
            return false;
        },
        deadline);
}

// Runs inside the handshake: the certificate the user trusted by hand passes with exactly these errors;
// anything else ends the handshake.
void TLineConnection::OnSslErrors(const QList<QSslError>& errors)
{
    m_sslErrors = errors;
    m_peerCertificate = m_socket->peerCertificate();
    if (!m_trustedFingerprint.isEmpty() && !m_peerCertificate.isNull() &&
        CertificateFingerprint(m_peerCertificate) == m_trustedFingerprint)
        m_socket->ignoreSslErrors(errors);
}

[[noreturn]] void TLineConnection::FailHandshake()
{
    QStringList reasons;
    for (const QSslError& error : std::as_const(m_sslErrors))
        if (!reasons.contains(error.errorString()))
            reasons.append(error.errorString());
    const QString socketText = m_socket ? m_socket->errorString() : QString();
    Close();
    if (!reasons.isEmpty())
        throw ECertificateRejected(reasons.join(QStringLiteral("; ")), m_peerCertificate);
    throw ETlsError(QStringLiteral("The TLS handshake failed: %1").arg(socketText));
}

bool TLineConnection::Encrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void TLineConnection::Close()
{
    m_blockingFd = -1;
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
}

bool TLineConnection::Connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TLineConnection::WaitUntil(const std::function<bool(int)>& step, const QDeadlineTimer& deadline)
{
    while (!step(int(std::min<qint64>(kSliceMs, std::max<qint64>(deadline.remainingTime(), 0))))) {
        if (m_hooks.Terminating && m_hooks.Terminating()) {
            Close();
            throw EOperationAborted();
        }
        if (deadline.hasExpired()) {
            Close();
            throw ESocketError(ETIMEDOUT, ErrnoText(ETIMEDOUT));
        }
    }
}

[[noreturn]] void TLineConnection::FailFromSocket()
{
    const QAbstractSocket::SocketError error =
        m_socket ? m_socket->error() : QAbstractSocket::UnknownSocketError;
    Close();
    // A time-out left over from an earlier wait slice says nothing: the socket is closed, that is all we
    // know.
    if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError ||
        error == QAbstractSocket::SocketTimeoutError)
        throw EConnectionClosed();
    throw ESocketError(ErrnoOf(error), ErrnoText(ErrnoOf(error)));
}

void TLineConnection::WriteLine(const QString& line)
{
    // A command is one line: a line break inside would let a value smuggle in a command of its own.
    if (line.contains(u'\r') || line.contains(u'\n'))
        throw ESiftGate(QStringLiteral("A command must not hold a line break."));
    if (m_beforeCommand)
        m_beforeCommand();
    WriteBytes(line.toUtf8() + "\r\n");
}

void TLineConnection::WriteBytes(const QByteArray& bytes)
{
    if (!m_socket)
        throw EConnectionClosed();
    if (WriteDirectly(bytes))
        return;
    // A server that has already closed is noticed here, not by a write the kernel still accepts.
    if (m_socket->bytesAvailable() == 0)
        m_socket->waitForReadyRead(0);
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->write(bytes) != bytes.size())
        FailFromSocket();
    m_socket->flush(); // hands the bytes to the kernel now; Flush() then rarely has to wait
    Flush();
}

int TLineConnection::PlainDescriptor() const
{
    if (!m_directIo || !m_socket || m_socket->mode() != QSslSocket::UnencryptedMode ||
        m_socket->state() != QAbstractSocket::ConnectedState)
        return -1;
    return int(m_socket->socketDescriptor());
}

// On a plain connection the descriptor is switched to blocking sends and receives, each bounded by the wait
// slice: a command then costs one send and its reply one receive, where a descriptor that never blocks needs
// a poll before each. The socket object reads only what the kernel says is there, so the switch does not
// block it; TLS gets the descriptor back as it was (EndDirectIo).
void TLineConnection::BeginDirectIo(int fd)
{
    if (m_blockingFd == fd)
        return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        FailFromErrno(errno);
    m_blockingFd = fd;
    m_directSliceMs = -1;
    SetDirectSlice(kSliceMs);
}

void TLineConnection::EndDirectIo()
{
    if (m_blockingFd < 0)
        return;
    const int flags = ::fcntl(m_blockingFd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_blockingFd, F_SETFL, flags | O_NONBLOCK);
    m_blockingFd = -1;
}

// How long one blocking send or receive may wait; only the last slice before the deadline is shorter.
void TLineConnection::SetDirectSlice(int sliceMs)
{
    if (sliceMs == m_directSliceMs)
        return;
    const timeval limit{sliceMs / 1000, (sliceMs % 1000) * 1000};
    if (::setsockopt(m_blockingFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) < 0 ||
        ::setsockopt(m_blockingFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) < 0)
        FailFromErrno(errno);
    m_directSliceMs = sliceMs;
}

// The flags of one send or receive that waits at most sliceMs: a slice of 0 must not wait at all (a time
// limit of 0 would wait for ever).
int TLineConnection::DirectFlags(int sliceMs)
{
    if (sliceMs <= 0)
        return MSG_DONTWAIT;
    SetDirectSlice(sliceMs);
    return 0;
}

// On a plain connection with nothing queued in the socket object, the bytes go to the kernel with one send
// (more only when the kernel's buffer is full): the socket object would add a queued flush and a wake-up of
// the event loop to each command. A server that has closed already is told by the reply's receive, which
// first reads what the server sent before it closed.
bool TLineConnection::WriteDirectly(const QByteArray& bytes)
{
    const int fd = PlainDescriptor();
    if (fd < 0 || m_socket->bytesToWrite() > 0)
        return false;
    BeginDirectIo(fd);
    qsizetype done = 0;
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    WaitUntil(
        [&](int sliceMs) {
            if (PlainDescriptor() != fd) // the socket object saw the end meanwhile
                FailFromSocket();
            const ssize_t sent = ::send(fd, bytes.constData() + done, std::size_t(bytes.size() - done),
                                        MSG_NOSIGNAL | DirectFlags(sliceMs));
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                FailFromErrno(errno);
            done += std::max<ssize_t>(sent, 0);
            return done == bytes.size();
        },
        deadline);
    return true;
}

// Reads what the kernel holds, or waits at most sliceMs for it, in one block of up to kDirectChunk bytes
// after what m_buffer holds; false when nothing came. The end of the connection and its errors fail as the
// socket object reports them.
bool TLineConnection::ReadDirectly(int fd, int sliceMs)
{
    CompactBuffer();
    const qsizetype old = m_buffer.size();
    m_buffer.resize(old + kDirectChunk);
    const ssize_t got = ::recv(fd, m_buffer.data() + old, std::size_t(kDirectChunk), DirectFlags(sliceMs));
    m_buffer.resize(old + std::max<ssize_t>(got, 0));
    if (got > 0)
        return true;
    if (got == 0) {
        Close();
        throw EConnectionClosed();
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return false;
    FailFromErrno(errno);
}

[[noreturn]] void TLineConnection::FailFromErrno(int code)
{
    Close();
    // As the socket object reports them: a peer that reset or closed the connection has closed it.
    if (code == ECONNRESET || code == EPIPE)
        throw EConnectionClosed();
    throw ESocketError(code, ErrnoText(code));
}

void TLineConnection::CompactBuffer()
{
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
}

void TLineConnection::Flush()
{
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    WaitUntil(
        [&](int sliceMs) {
            if (m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->waitForBytesWritten(sliceMs);
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                FailFromSocket();
            return m_socket->bytesToWrite() == 0;
        },
        deadline);
}

void TLineConnection::FillBuffer()
{
    // What the socket object read itself (its own waits) comes before what the kernel holds.
    const int fd = m_socket->bytesAvailable() == 0 ? PlainDescriptor() : -1;
    if (fd >= 0) {
        BeginDirectIo(fd);
        const QDeadlineTimer deadline(m_hooks.TimeoutMs);
        WaitUntil(
            [&](int sliceMs) {
                // Should the socket object have read, or seen the end, meanwhile: its own reading below
                // takes over then.
                if (m_socket->bytesAvailable() > 0 || PlainDescriptor() != fd)
                    return true;
                return ReadDirectly(fd, sliceMs);
            },
            deadline);
        if (m_socket->bytesAvailable() == 0 && PlainDescriptor() == fd)
            return;
    }
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    WaitUntil(
        [&](int sliceMs) {
            if (m_socket->bytesAvailable() == 0 && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->waitForReadyRead(sliceMs);
            return m_socket->bytesAvailable() > 0 || m_socket->state() != QAbstractSocket::ConnectedState;
        },
        deadline);
    if (m_socket->bytesAvailable() == 0)
        FailFromSocket();
    CompactBuffer();
    m_buffer += m_socket->read(kChunkSize);
}

bool TLineConnection::HasUnreadBytes()
{
    if (!m_socket)
        return false;
    if (m_start < m_buffer.size() || m_socket->bytesAvailable() > 0)
        return true;
    const int fd = PlainDescriptor();
    if (fd >= 0) {
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->waitForReadyRead(0); // takes in (and deciphers) what the kernel holds
    return m_socket->bytesAvailable() > 0;
}

QString TLineConnection::ReadLine()
{
    return DecodeLine(ReadRawLine());
}

QByteArray TLineConnection::ReadRawLine()
{
    if (!m_socket)
        throw EConnectionClosed();
    while (true) {
        const qsizetype lf = m_buffer.indexOf('\n', std::max(m_scanned, m_start));
        if (lf >= 0) {
            qsizetype end = lf;
            if (end > m_start && m_buffer[end - 1] == '\r')
                --end;
            if (end - m_start > kMaxLineLength)
                FailLineTooLong();
            const QByteArray line = m_buffer.mid(m_start, end - m_start);
            m_start = m_scanned = lf + 1;
            return line;
        }
        m_scanned = m_buffer.size();
        if (m_buffer.size() - m_start > kMaxLineLength)
            FailLineTooLong();
        FillBuffer();
    }
}

QByteArray TLineConnection::ReadBytes(qsizetype count)
{
    if (!m_socket)
        throw EConnectionClosed();
    while (m_buffer.size() - m_start < count)
        FillBuffer();
    const QByteArray bytes = m_buffer.mid(m_start, count);
    m_start += count;
    m_scanned = std::max(m_scanned, m_start);
    return bytes;
}

bool TLineConnection::WaitReadable(int timeoutMs)
{
    if (!m_socket)
        throw EConnectionClosed();
    if (m_buffer.size() > m_start || m_socket->bytesAvailable() > 0)
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const int sliceMs = int(std::min<qint64>(kSliceMs, std::max<qint64>(deadline.remainingTime(), 0)));
        const int fd = PlainDescriptor();
        if (fd >= 0) {
            pollfd wanted{fd, POLLIN, 0};
            if (::poll(&wanted, 1, sliceMs) > 0)
                return true; // data, or the end of the connection, which the next read reports
        } else if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->bytesAvailable() > 0 ||
                   m_socket->waitForReadyRead(sliceMs)) {
            return true;
        }
        if (m_hooks.Terminating && m_hooks.Terminating()) {
            Close();
            throw EOperationAborted();
        }
        if (!m_socket)
            throw EConnectionClosed();
        if (deadline.hasExpired())
            return false;
    }
}

[[noreturn]] void TLineConnection::FailLineTooLong()
{
    Close();
    throw EProtocolReply(QStringLiteral("Line longer than %1 bytes.").arg(kMaxLineLength), -1);
}

QString TLineConnection::ReadReplyLine(qsizetype& replyBytes)
{
    while (true) {
        const QString line = ReadLine();
        replyBytes += line.size() + 1;
        if (replyBytes > kMaxLineLength) {
            Close();
            throw EProtocolReply(QStringLiteral("Reply longer than %1 bytes.").arg(kMaxLineLength), -1);
        }
        const QString trimmed = TrimBlanks(line);
        if (!trimmed.isEmpty())
            return trimmed;
    }
}

int TLineConnection::ReadReply(std::initializer_list<int> accepted)
{
    m_replyLines.clear();
    qsizetype replyBytes = 0;
    QString line = ReadReplyLine(replyBytes);
    m_replyLines.append(line);
    if (line.size() > 3 && line[3] == u'-') {
        const QString terminator = line.left(3) + u' ';
        do {
            line = ReadReplyLine(replyBytes);
            m_replyLines.append(line);
        } while (line.size() >= 4 && line.left(4).compare(terminator, Qt::CaseInsensitive) != 0);
    }
    m_lastResult = ReplyResult(ReplyText());
    if (accepted.size() > 0 && std::find(accepted.begin(), accepted.end(), m_lastResult) == accepted.end())
        throw EProtocolReply(ReplyText(), m_lastResult);
    return m_lastResult;
}

int TLineConnection::SendCommand(const QString& line, std::initializer_list<int> accepted)
{
    WriteLine(line);
    return ReadReply(accepted);
}

int TLineConnection::ReplyResult(const QString& line)
{
    if (line.startsWith(QLatin1String("+OK"), Qt::CaseInsensitive))
        return 1;
    if (line.startsWith(QLatin1String("-ERR"), Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    return ok ? code : 0;
}
