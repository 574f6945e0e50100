// The line-oriented TCP connection both mail sessions run on, with the reply reader they share: lines end in
// LF (a CR before it is dropped), replies are POP3 ("+OK", "-ERR") or SMTP (three digits, "250-" continues).
// Plain and TLS connections run on the same QSslSocket; TLS starts at once (implicit) or on the session's
// request (STARTTLS), and the server's certificate is always checked against the system's trusted
// certificates and the host name, or matched against the one certificate the user trusted by hand.
// Every wait is bounded by a time-out and sliced, so that a shutdown can end a wait early (the sessions run
// on a thread of their own, never on the GUI thread); every line is bounded in length, so a hostile server
// cannot exhaust memory.
#pragma once

#include "common/Errors.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>

class QDeadlineTimer;
class QSslSocket;

constexpr int kNetworkTimeoutMs = 60000;          // connecting, and every wait for a reply or a write
constexpr qsizetype kMaxLineLength = 1024 * 1024; // longer lines (or replies) are a protocol error

// The server answered with a code the command does not accept; the message is the server's line.
class EProtocolReply : public ESiftGate
{
public:
    EProtocolReply(const QString& message, int result) : ESiftGate(message), m_result(result) {}
    int result() const { return m_result; } // 1 "+OK", 0 "-ERR", else the SMTP code; -1 for a line too long

private:
    int m_result;
};

// "Socket Error # <errno>" CR LF <description>.
class ESocketError : public ESiftGate
{
public:
    // The code of a host name the resolver does not know (its EAI_NONAME); other codes are errno values.
    static constexpr int kHostNotFound = -2;

    ESocketError(int code, const QString& description);
    int code() const { return m_code; }

private:
    int m_code;
};

// "Connection Closed Gracefully.": the peer closed, or a read or write on a connection that is not open.
class EConnectionClosed : public ESiftGate
{
public:
    EConnectionClosed();
};

// The program is shutting down and asked the wait to end.
class EOperationAborted : public ESiftGate
{
public:
    EOperationAborted();
};

// The TLS handshake failed, or the server's certificate was refused; the message names the reason.
class ETlsError : public ESiftGate
{
public:
    using ESiftGate::ESiftGate;
};

// The server's certificate could not be verified (expired, untrusted issuer, self-signed, another host's):
// carries the certificate, so that the user can look at it and choose to trust exactly that one.
class ECertificateRejected : public ETlsError
{
public:
    ECertificateRejected(const QString& reason, const QSslCertificate& certificate);
    const QString& reason() const { return m_reason; }
    const QSslCertificate& certificate() const { return m_certificate; }

private:
    QString m_reason;
    QSslCertificate m_certificate;
};

// How a session protects its connection; the numbers are the stored values.
enum class TSecurity
{
    None = 0,
    StartTls = 1,
    ImplicitTls = 2
};

// A received line as text: UTF-8 where it is valid, else Latin-1 (what older mail programs send).
QString DecodeLine(const QByteArray& bytes);

// The lower-case hex SHA-256 fingerprint of the certificate (its DER form), as stored with an account.
QString CertificateFingerprint(const QSslCertificate& certificate);
// Subject, issuer, validity and fingerprint of the certificate, one per line, for the user to judge.
QString CertificateDescription(const QSslCertificate& certificate);

// For tests only: certificates of a private certificate authority that connections trust besides the
// system's. The program itself never calls it, so it never trusts more than the system does.
void AddTrustedCaCertificatesForTests(const QList<QSslCertificate>& certificates);

// Hands out an unconnected socket for each connection (a test may hand out one that misbehaves).
using TSocketFactory = std::function<std::unique_ptr<QSslSocket>()>;
using TTerminatingQuery = std::function<bool()>;

// Hooks a session hands to its connection: how long to wait, and whether to give up because the program is
// closing (asked between wait slices).
struct TWaitHooks
{
    int TimeoutMs = kNetworkTimeoutMs;
    TTerminatingQuery Terminating;
};

class TLineConnection
{
public:
    explicit TLineConnection(TSocketFactory factory = {});
    ~TLineConnection();
    TLineConnection(const TLineConnection&) = delete;
    TLineConnection& operator=(const TLineConnection&) = delete;

    TWaitHooks& Hooks() { return m_hooks; }

    // The certificate the user trusts by hand (its fingerprint); empty: only verified certificates pass.
    void SetTrustedFingerprint(const QString& sha256) { m_trustedFingerprint = sha256.trimmed().toLower(); }

    // Resolves the host (name, IPv4 or IPv6 address) and connects to the first address that answers;
    // with `implicitTls` the TLS handshake follows at once.
    void Open(const QString& host, quint16 port, bool implicitTls = false);
    // Runs the TLS handshake on the open connection (after the server agreed to STARTTLS or STLS) and checks
    // the certificate. Raises ETlsError or ECertificateRejected and closes on failure.
    void StartTls();
    bool Encrypted() const;
    void Close();
    bool Connected() const;

    // Runs before WriteLine sends a command: a session with replies still in flight reads them first, so
    // that the reply to the command is the next one to come.
    void SetBeforeCommand(std::function<void()> hook) { m_beforeCommand = std::move(hook); }

    // Writes the line and CR LF in one write and waits until it has left.
    void WriteLine(const QString& line);
    // Writes bytes as they are (several lines of a message at once) and waits until they have left.
    void WriteBytes(const QByteArray& bytes);

    // Whether bytes of the peer have come that no read took yet (buffered here, in the socket object or,
    // on a plain connection, in the kernel). Does not wait.
    bool HasUnreadBytes();

    // One line without its LF (and a CR before it), bytes decoded as UTF-8, or Latin-1 when not valid UTF-8.
    QString ReadLine();
    // The same line as its bytes, undecoded (the text of a message, kept as the server sent it).
    QByteArray ReadRawLine();
    // Exactly `count` bytes as they come (an IMAP literal), each wait for more bounded by the time-out.
    QByteArray ReadBytes(qsizetype count);
    // Whether bytes are there to read within `timeoutMs` (false after it): unlike a read, a quiet server
    // does not end the connection here. The terminating query is honoured meanwhile.
    bool WaitReadable(int timeoutMs);

    // Reads one reply (skipping blank lines before it, reading a multi-line reply whole) and raises
    // EProtocolReply unless its result is one of `accepted` (an empty list accepts anything).
    int ReadReply(std::initializer_list<int> accepted);
    // WriteLine then ReadReply.
    int SendCommand(const QString& line, std::initializer_list<int> accepted);

    int LastResult() const { return m_lastResult; }
    const QStringList& ReplyLines() const { return m_replyLines; }
    QString ReplyText() const { return m_replyLines.isEmpty() ? QString() : m_replyLines.last(); }

    // The result of a reply line: 1 for "+OK", 0 for "-ERR", else the number of its first three characters.
    static int ReplyResult(const QString& line);

private:
    QString ReadReplyLine(qsizetype& replyBytes);
    void FillBuffer();
    void CompactBuffer();
    // A plain connection's descriptor for reading and writing past the socket object; -1 under TLS.
    int PlainDescriptor() const;
    void BeginDirectIo(int fd);
    void EndDirectIo();
    void SetDirectSlice(int sliceMs);
    int DirectFlags(int sliceMs);
    bool WriteDirectly(const QByteArray& bytes);
    bool ReadDirectly(int fd, int sliceMs);
    [[noreturn]] void FailFromErrno(int code);
    void Flush();
    void WaitForConnect(const QDeadlineTimer& deadline);
    void OnSslErrors(const QList<QSslError>& errors);
    [[noreturn]] void FailHandshake();
    // Runs `step` (which waits at most the slice it is given) until it returns true; between slices it
    // honours the terminating query; raises ETIMEDOUT after the deadline, closing the connection.
    void WaitUntil(const std::function<bool(int sliceMs)>& step, const QDeadlineTimer& deadline);
    [[noreturn]] void FailFromSocket();
    [[noreturn]] void FailLineTooLong();

    TSocketFactory m_factory;
    bool m_directIo = false;  // plain connections read and write on the descriptor (the socket is our own)
    int m_blockingFd = -1;    // the descriptor switched to blocking, time-limited sends and receives
    int m_directSliceMs = -1; // the time limit it has now
    TWaitHooks m_hooks;
    std::function<void()> m_beforeCommand;
    std::unique_ptr<QSslSocket> m_socket;
    QString m_host;
    QString m_trustedFingerprint;
    QList<QSslError> m_sslErrors;      // of the last handshake
    QSslCertificate m_peerCertificate; // of the last handshake
    QByteArray m_buffer;
    qsizetype m_start = 0;   // bytes of m_buffer already consumed
    qsizetype m_scanned = 0; // bytes of m_buffer already known to hold no LF
    int m_lastResult = 0;
    QStringList m_replyLines;
};
