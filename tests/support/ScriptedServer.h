// A scripted POP3/SMTP peer for the misbehaviour a real server cannot be made to show: per connection a
// script of lines to send and client lines to expect, plus "close now", "go silent" and "send an endless
// line", and a TLS handshake with a given certificate (at once for implicit TLS, or after STLS/STARTTLS)
// after which the script goes on encrypted. It listens on an ephemeral port of the loopback address (IPv4 or
// IPv6) and runs on its own thread, since the client under test blocks the main thread while it waits for
// replies.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class QSslSocket;
class QThread;

namespace siftgate::test {

class ScriptedServer
{
public:
    struct Step
    {
        enum class Kind
        {
            Send,
            SendBytewise,
            Pause,
            Expect,
            ExpectData,
            Close,
            Silent,
            EndlessLine,
            StartTls
        };
        Kind kind;
        QByteArray text;
    };
    using Script = QList<Step>;

    static Step Send(const QByteArray& line) { return {Step::Kind::Send, line + "\r\n"}; }
    static Step SendRaw(const QByteArray& bytes) { return {Step::Kind::Send, bytes}; }
    // Sends the bytes one at a time with a short pause, so the client sees every possible cut.
    static Step SendBytewise(const QByteArray& bytes) { return {Step::Kind::SendBytewise, bytes}; }
    static Step Pause(int ms) { return {Step::Kind::Pause, QByteArray::number(ms)}; }
    // Reads one client line: equal to `pattern`, or starting with it when the pattern ends in "*".
    static Step Expect(const QByteArray& pattern) { return {Step::Kind::Expect, pattern}; }
    // Reads the lines of a DATA transfer up to "." into data() (CR LF line ends, still dot-stuffed).
    static Step ExpectData() { return {Step::Kind::ExpectData, {}}; }
    static Step CloseNow() { return {Step::Kind::Close, {}}; }
    // Says nothing more; the connection stays open until the client leaves or the server is destroyed.
    static Step GoSilent() { return {Step::Kind::Silent, {}}; }
    // Sends `prefix` and then bytes without a line end for as long as the client reads.
    static Step SendEndlessLine(const QByteArray& prefix = "+OK ")
    {
        return {Step::Kind::EndlessLine, prefix};
    }
    // The server side of a TLS handshake with this certificate and key (PEM files). When the client gives
    // up the handshake (it refused the certificate), the script ends there and handshakeFailures() counts it.
    static Step StartTls(const QString& certificate, const QString& key)
    {
        return {Step::Kind::StartTls, (certificate + u'\n' + key).toUtf8()};
    }

    enum class Family
    {
        IPv4,
        IPv6
    };

    // One script per successive connection.
    explicit ScriptedServer(QList<Script> scripts, Family family = Family::IPv4);
    explicit ScriptedServer(Script script, Family family = Family::IPv4)
        : ScriptedServer(QList<Script>{std::move(script)}, family)
    {
    }
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool listening() const { return m_listenFd >= 0; }
    QString host() const;
    quint16 port() const { return m_port; }

    // Waits until every script has run and its client has left; false after `timeoutMs`.
    bool waitFinished(int timeoutMs = 5000);

    QList<QByteArray> received() const; // every line the clients sent, outside DATA transfers
    QByteArray data() const;            // what ExpectData read
    QStringList mismatches() const;     // expectations the clients did not meet
    int handshakeFailures() const { return m_handshakeFailures; }

private:
    void run();
    void runScript(int fd, const Script& script);
    bool readLine(int fd, QByteArray& buffer, QByteArray& line);
    bool sendAll(int fd, const QByteArray& bytes);
    void drainUntilClosed(int fd, QByteArray& buffer);
    void fail(const QString& text);
    bool startTls(int fd, const QByteArray& paths, std::unique_ptr<QSslSocket>& tls);

    QList<Script> m_scripts;
    Family m_family;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_received;
    QByteArray m_data;
    QStringList m_mismatches;
    std::atomic<int> m_handshakeFailures{0};
    QSslSocket* m_tls = nullptr; // the encrypted connection once a handshake succeeded (server thread only)
    std::unique_ptr<QThread> m_thread; // a QThread, so that the TLS socket has an event dispatcher
};

} // namespace siftgate::test
