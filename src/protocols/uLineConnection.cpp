/*
 * Keeps a line-oriented TCP client connection whose every wait is cut into short slices and
 * bounded by a time-out. Open takes a literal address as it is, or resolves the host on a helper
 * thread. It then tries the addresses in turn with a non-blocking connect and hands the first
 * connected descriptor to a socket from the factory. Reading shares m_buffer with two offsets:
 * m_start for the first unread byte and m_scanned for how far a line end was already sought.
 * ReadReply stores a reply's lines and numeric result and raises when that result is not accepted.
 */
#include "protocols/uLineConnection.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QStringDecoder>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Longest wait handed to a step; the pump and termination query run between such slices.
constexpr int kSliceMs = 50;
constexpr qint64 kChunkSize = 32768;
constexpr int kHostNotFound = -2; // the resolver's EAI_NONAME

// The text becomes the second line of an ESocketError message; codes without fixed wording take
// strerror's text with a period added.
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

// Anything without a mapping becomes EIO.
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

// Drops code units up to 32 (blanks and control characters) at both ends; a line of only those
// becomes empty.
QString TrimControl(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin].unicode() <= 32)
        ++begin;
    while (end > begin && s[end - 1].unicode() <= 32)
        --end;
    return s.mid(begin, end - begin);
}

QString DecodeLine(const QByteArray& bytes)
{
    // Stateless, so hasError reflects this line alone; bytes that are not valid UTF-8 are read as
    // Latin-1, which maps every byte to a character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// The addresses of a host name, looked up on a helper thread so that the wait stays sliced and bounded: a
// resolver that hangs is left behind and finishes on its own.
class THostLookup
{
public:
    explicit THostLookup(const QString& host) : m_state(std::make_shared<State>())
    {
        // The thread keeps its own reference to the state, so a lookup given up on time-out writes
        // into state that lives until the thread ends.
        std::thread([state = m_state, host] {
            const QHostInfo info = QHostInfo::fromName(host);
            std::lock_guard lock(state->mutex);
            state->addresses = info.addresses();
            state->done = true;
        }).detach();
    }

    bool Done() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->done;
    }

    QList<QHostAddress> Addresses() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->addresses;
    }

private:
    struct State
    {
        std::mutex mutex;
        bool done = false;
        QList<QHostAddress> addresses;
    };
    std::shared_ptr<State> m_state;
};

// A non-blocking TCP socket with its connect started. Owns the descriptor until Release().
class TPendingConnect
{
public:
    TPendingConnect(const QHostAddress& address, quint16 port)
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, bytes.c, sizeof(bytes.c));
            // if_nametoindex turns the interface name into its index, or 0 for an unknown name.
            if (!address.scopeId().isEmpty())
                in6->sin6_scope_id = if_nametoindex(address.scopeId().toLocal8Bit().constData());
            length = sizeof(sockaddr_in6);
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
            in4->sin_family = AF_INET;
            in4->sin_port = htons(port);
            in4->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof(sockaddr_in);
        }
        // Non-blocking, so connect returns at once and the wait is left to Finished.
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        // EINPROGRESS is the usual answer of a non-blocking connect, not a failure.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS)
            m_error = errno;
    }
    ~TPendingConnect()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TPendingConnect(const TPendingConnect&) = delete;
    TPendingConnect& operator=(const TPendingConnect&) = delete;

    // Waits up to sliceMs; true once the connect has succeeded or failed (see Error()).
    bool Finished(int sliceMs)
    {
        if (m_error != 0)
            return true;
        pollfd fd{m_fd, POLLOUT, 0};
        // Writable means the connect has ended either way; a time-out or a poll error counts as
        // not yet finished.
        if (::poll(&fd, 1, sliceMs) <= 0)
            return false;
        socklen_t size = sizeof(m_error);
        // SO_ERROR gives 0 after success, or the errno of the failed connect.
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &m_error, &size) != 0)
            m_error = errno;
        return true;
    }

    int Error() const { return m_error; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace

ESocketError::ESocketError(int code, const QString& description)
    : ESiftGate(QStringLiteral("Socket Error # %1\r\n%2").arg(code).arg(description)), m_code(code)
{
}

EConnectionClosed::EConnectionClosed() : ESiftGate(QStringLiteral("Connection Closed Gracefully.")) {}

EOperationAborted::EOperationAborted() : ESiftGate(QStringLiteral("Operation aborted.")) {}

TLineConnection::TLineConnection(TSocketFactory factory) : m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return std::make_unique<QTcpSocket>(); };
}

TLineConnection::~TLineConnection()
{
    Close();
}

void TLineConnection::Open(const QString& host, quint16 port)
{
    // One deadline covers the lookup and every connect attempt together.
    Close();
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    QHostAddress literal;
    QList<QHostAddress> addresses;
    const bool bracketed = host.startsWith(u'[') && host.endsWith(u']'); // "[::1]", as in URLs
    if (literal.setAddress(bracketed ? host.mid(1, host.size() - 2) : host)) {
        addresses.append(literal);
    } else {
        const THostLookup lookup(host);
        WaitUntil([&](int sliceMs) {
            // Checks the lookup every 5 ms for up to the slice, so a 50 ms slice checks it about
            // ten times.
            for (int waited = 0; waited < sliceMs && !lookup.Done(); waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return lookup.Done();
        }, deadline);
        addresses = lookup.Addresses();
    }
    if (addresses.isEmpty())
        throw ESocketError(kHostNotFound, ErrnoText(kHostNotFound));
    ConnectSocket(addresses, port, deadline);
}

void TLineConnection::ConnectSocket(const QList<QHostAddress>& addresses, quint16 port,
                                    const QDeadlineTimer& deadline)
{
    // Stays only when the address list is empty; otherwise the error of the last address tried is
    // raised.
    int lastError = EHOSTUNREACH;
    for (const QHostAddress& address : addresses) {
        TPendingConnect pending(address, port);
        // Expiry raises from WaitUntil here, so a slow address uses up the deadline and later ones
        // are not tried; the pending destructor closes its descriptor.
        WaitUntil([&](int sliceMs) { return pending.Finished(sliceMs); }, deadline);
        if (pending.Error() != 0) {
            lastError = pending.Error();
            continue;
        }
        std::unique_ptr<QTcpSocket> socket = m_factory();
        socket->setReadBufferSize(kChunkSize);
        // Released first so the pending object does not close it; when the socket refuses it, it
        // is closed right here.
        const int fd = pending.Release();
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            lastError = EIO;
            continue;
        }
        m_socket = std::move(socket);
        m_buffer.clear();
        m_start = m_scanned = 0;
        return;
    }
    throw ESocketError(lastError, ErrnoText(lastError));
}

void TLineConnection::Close()
{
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
    // Each slice is min(50, remaining time, at least 0). With 120 ms left, a failing step gets 50,
    // 50, then 20, after which the deadline check raises. The step runs once even past the
    // deadline.
    while (!step(int(std::min<qint64>(kSliceMs, std::max<qint64>(deadline.remainingTime(), 0))))) {
        if (m_hooks.Pump)
            m_hooks.Pump();
        if (m_hooks.Terminating && m_hooks.Terminating()) {
            Close();
            // Termination is checked before expiry, so an abort wins over a time-out in the same
            // slice.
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
    // Read before Close, which destroys the socket.
    const QAbstractSocket::SocketError error = m_socket ? m_socket->error() : QAbstractSocket::UnknownSocketError;
    Close();
    // A time-out left over from an earlier wait slice says nothing: the socket is closed, that is all we know.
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
    WriteBytes(line.toUtf8() + "\r\n");
}

void TLineConnection::WriteBytes(const QByteArray& bytes)
{
    if (!m_socket)
        throw EConnectionClosed();
    // A server that has already closed is noticed here, not by a write the kernel still accepts.
    if (m_socket->bytesAvailable() == 0)
        m_socket->waitForReadyRead(0);
    // A socket no longer connected, or a write that takes fewer bytes, fails and closes.
    if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->write(bytes) != bytes.size())
        FailFromSocket();
    m_socket->flush(); // hands the bytes to the kernel now; Flush() then rarely has to wait
    Flush();
}

void TLineConnection::Flush()
{
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    WaitUntil([&](int sliceMs) {
        if (m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->waitForBytesWritten(sliceMs);
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            FailFromSocket();
        return m_socket->bytesToWrite() == 0;
    }, deadline);
}

void TLineConnection::FillBuffer()
{
    const QDeadlineTimer deadline(m_hooks.TimeoutMs);
    WaitUntil([&](int sliceMs) {
        if (m_socket->bytesAvailable() == 0 && m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->waitForReadyRead(sliceMs);
        return m_socket->bytesAvailable() > 0 || m_socket->state() != QAbstractSocket::ConnectedState;
    }, deadline);
    // No data after the wait means the peer closed or failed.
    if (m_socket->bytesAvailable() == 0)
        FailFromSocket();
    // Bytes of lines already returned go before new data is appended; m_scanned moves by the same
    // amount, so m_start 10 and m_scanned 25 become 0 and 15.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer += m_socket->read(kChunkSize);
}

QString TLineConnection::ReadLine()
{
    if (!m_socket)
        throw EConnectionClosed();
    while (true) {
        // Searching on from where the last search stopped, a long line is not searched again from
        // its start after each FillBuffer.
        const qsizetype lf = m_buffer.indexOf('\n', std::max(m_scanned, m_start));
        if (lf >= 0) {
            qsizetype end = lf;
            // Only a CR right before the LF goes; a CR elsewhere stays in the line.
            if (end > m_start && m_buffer[end - 1] == '\r')
                --end;
            if (end - m_start > kMaxLineLength)
                FailLineTooLong();
            const QByteArray line = m_buffer.mid(m_start, end - m_start);
            m_start = m_scanned = lf + 1;
            return DecodeLine(line);
        }
        m_scanned = m_buffer.size();
        // An unfinished line already over the limit fails before more is read, which bounds the
        // buffer.
        if (m_buffer.size() - m_start > kMaxLineLength)
            FailLineTooLong();
        FillBuffer();
    }
}

[[noreturn]] void TLineConnection::FailLineTooLong()
{
    Close();
    // Result -1 marks a protocol fault rather than a server refusal for the session reasons.
    throw EProtocolReply(QStringLiteral("Line longer than %1 bytes.").arg(kMaxLineLength), -1);
}

QString TLineConnection::ReadReplyLine(qsizetype& replyBytes)
{
    while (true) {
        const QString line = ReadLine();
        // Counts characters plus one per line end over the whole reply, blank lines included, so a
        // reply of many short lines is bounded too.
        replyBytes += line.size() + 1;
        if (replyBytes > kMaxLineLength) {
            Close();
            throw EProtocolReply(QStringLiteral("Reply longer than %1 bytes.").arg(kMaxLineLength), -1);
        }
        const QString trimmed = TrimControl(line);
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
    // A '-' after the three-character code starts a multi-line reply, ending on the line that
    // begins with the same code and a blank, in any case: "250-A", "250-B", "250 C" gives three
    // lines. A line shorter than four characters also ends it.
    if (line.size() > 3 && line[3] == u'-') {
        const QString terminator = line.left(3) + u' ';
        do {
            line = ReadReplyLine(replyBytes);
            m_replyLines.append(line);
        } while (line.size() >= 4 && line.left(4).compare(terminator, Qt::CaseInsensitive) != 0);
    }
    m_lastResult = ReplyResult(ReplyText());
    // An empty accepted list takes any result; the returned number is left for the caller to
    // judge.
    if (accepted.size() > 0 && std::find(accepted.begin(), accepted.end(), m_lastResult) == accepted.end())
        throw EProtocolReply(ReplyText(), m_lastResult);
    return m_lastResult;
}

int TLineConnection::SendCommand(const QString& line, std::initializer_list<int> accepted)
{
    WriteLine(line);
    return ReadReply(accepted);
}

// Gives 1 for +OK and 0 for -ERR. Otherwise it gives the first three characters as a number: "354
// Start mail" gives 354, and non-digits give 0.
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
