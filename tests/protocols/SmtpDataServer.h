// The server side of SMTP for the fuzz tests of the DATA writer: a small server on 127.0.0.1, on its own
// thread (the client blocks while it waits), that accepts every command and keeps the bytes of each
// message exactly as they came, up to the CR LF "." CR LF that ends the data. Any command line it does not
// expect from the session is kept too: a message that ended early shows there. Shared by the deterministic
// fuzz test and the libFuzzer target.
#pragma once

#include "LoopbackListener.h"

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace siftgate::test {

class TSmtpDataServer
{
public:
    TSmtpDataServer()
    {
        m_listenFd = ListenOnLoopback(4, m_port);
        if (m_listenFd >= 0)
            m_thread = std::thread([this] { Run(); });
    }

    ~TSmtpDataServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listenFd >= 0)
            ::close(m_listenFd);
    }

    quint16 Port() const { return m_port; }

    // The messages received so far (and forgets them), and the command lines no session step sends.
    QList<QByteArray> TakeMessages()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_messages, {});
    }
    QList<QByteArray> TakeStrayCommands()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_stray, {});
    }

private:
    static constexpr int kPollMs = 20;

    void Run()
    {
        while (!m_stop) {
            pollfd listen{m_listenFd, POLLIN, 0};
            if (::poll(&listen, 1, kPollMs) <= 0)
                continue;
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            Serve(fd);
            ::close(fd);
        }
    }

    static bool SendAll(int fd, const QByteArray& bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    // The reply to a command line; empty for QUIT (the connection ends).
    QByteArray Answer(const QByteArray& line, bool& data)
    {
        const QByteArray verb = line.left(4).toUpper();
        if (verb == "QUIT")
            return {};
        if (verb == "DATA") {
            data = true;
            return "354 go ahead\r\n";
        }
        if (verb != "EHLO" && verb != "HELO" && verb != "RSET" && verb != "MAIL" && verb != "RCPT") {
            std::lock_guard lock(m_mutex);
            m_stray.append(line);
        }
        return "250 ok\r\n";
    }

    void Serve(int fd)
    {
        if (!SendAll(fd, "220 ready\r\n"))
            return;
        QByteArray pending;
        bool data = false;
        while (!m_stop) {
            if (data) {
                // The data ends at the first "." line; a message that is only that line is empty.
                const qsizetype end = pending.startsWith(".\r\n") ? 0 : pending.indexOf("\r\n.\r\n");
                if (end >= 0) {
                    const qsizetype kept = end == 0 ? 0 : end + 2;
                    {
                        std::lock_guard lock(m_mutex);
                        m_messages.append(pending.left(kept));
                    }
                    pending.remove(0, kept + 3);
                    data = false;
                    if (!SendAll(fd, "250 queued\r\n"))
                        return;
                    continue;
                }
            } else if (const qsizetype lf = pending.indexOf('\n'); lf >= 0) {
                QByteArray line = pending.left(lf);
                pending.remove(0, lf + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                const QByteArray reply = Answer(line, data);
                if (reply.isEmpty() || !SendAll(fd, reply))
                    return;
                continue;
            }
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, kPollMs) <= 0)
                continue;
            char bytes[65536];
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
            if (n <= 0)
                return;
            pending.append(bytes, n);
        }
    }

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    QList<QByteArray> m_messages;
    QList<QByteArray> m_stray;
    std::thread m_thread;
};

} // namespace siftgate::test
