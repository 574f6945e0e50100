// The server side of a POP3 conversation for the fuzz tests of the client: a small server on 127.0.0.1, on
// its own thread (the client blocks while it waits), that answers each command line with the next of a list
// of replies, or sends them all at once; and the steps of a check run against it, with every result the
// client gives. Shared by the deterministic fuzz test and the libFuzzer target.
#pragma once

#include "LoopbackListener.h"

#include "protocols/Pop3Session.h"

#include <QSslSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace siftgate::test {

// The replies of one connection, in the order the client's commands ask for them.
struct TConversation
{
    QList<QByteArray> replies; // the first is the greeting
    bool allAtOnce = false;    // every reply sent on connecting, before any command
    // A well-formed conversation answers each command line with the next reply and waits for the client as
    // long as it takes. A damaged one also talks ahead when the client is quiet for a moment (it may be
    // waiting for the rest of a reply that lost its end), and shuts its side once every reply is out.
    bool wellFormed = false;
};

class TReplyServer
{
public:
    TReplyServer()
    {
        m_listenFd = ListenOnLoopback(8, m_port);
        if (m_listenFd >= 0)
            m_thread = std::thread([this] { Run(); });
    }

    ~TReplyServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listenFd >= 0)
            ::close(m_listenFd);
    }

    quint16 Port() const { return m_port; }

    // The conversation of the next connection.
    void Queue(TConversation conversation)
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(conversation));
    }

private:
    static constexpr int kPollMs = 20;
    static constexpr int kQuietMs = 3; // a damaged conversation talks ahead after this much silence

    void Run()
    {
        while (!m_stop) {
            pollfd listen{m_listenFd, POLLIN, 0};
            if (::poll(&listen, 1, kPollMs) <= 0)
                continue;
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Each reply leaves at once, also the second of two in a row.
            const int noDelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
            TConversation conversation;
            {
                std::lock_guard lock(m_mutex);
                if (!m_queue.empty()) {
                    conversation = std::move(m_queue.front());
                    m_queue.pop_front();
                }
            }
            Serve(fd, conversation);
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

    void Serve(int fd, const TConversation& conversation)
    {
        qsizetype next = 0;
        const auto sendNext = [&] {
            return next >= conversation.replies.size() || SendAll(fd, conversation.replies[next++]);
        };
        do {
            if (!sendNext())
                return;
        } while (conversation.allAtOnce && next < conversation.replies.size());
        QByteArray pending;
        bool shut = false;
        while (!m_stop) {
            pollfd in{fd, POLLIN, 0};
            const int ready = ::poll(&in, 1, conversation.wellFormed ? kPollMs : kQuietMs);
            if (ready == 0) {
                if (conversation.wellFormed)
                    continue;
                if (next < conversation.replies.size()) {
                    if (!sendNext())
                        return;
                } else if (!shut) {
                    ::shutdown(fd, SHUT_WR);
                    shut = true;
                }
                continue;
            }
            char bytes[65536];
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
            if (n <= 0)
                return;
            pending.append(bytes, n);
            for (qsizetype lf = pending.indexOf('\n'); lf >= 0; lf = pending.indexOf('\n')) {
                pending.remove(0, lf + 1);
                if (!conversation.allAtOnce && !sendNext())
                    return;
            }
        }
    }

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<TConversation> m_queue;
    std::thread m_thread;
};

struct TCheckResult
{
    bool completed = false; // every step ran and QUIT was confirmed
    int count = -1;
    bool pipelining = false;
    QList<bool> headerRead;
    QList<QStringList> headers;
    QList<int> sizes;
    bool retrieved = false;
    QList<QByteArray> text;
    bool deleted = false;
    QString failure; // the reason of the ESiftGate that ended the steps
};

// Something the client must never do; the caller fails the test or ends the program.
using TClientFault = std::function<void(const std::string&)>;

// Runs the steps of a check on the server's replies: login, STAT, CAPA when asked, TOP and LIST of the
// first messages (all the server claims, up to six, when messagesToRead is negative), RETR and DELE of the
// first, QUIT. Records the results and reports to `fault` what the client must never do: raise anything
// but an ESiftGate, raise from the calls documented never to raise, hand out a line with a line break.
inline TCheckResult RunCheckSteps(quint16 port, bool throughFactory, bool askCapa, int messagesToRead,
                                  const TClientFault& fault)
{
    TSocketFactory factory;
    if (throughFactory)
        factory = [] { return std::make_unique<QSslSocket>(); };
    TPop3Session session(factory);
    session.Host = QStringLiteral("127.0.0.1");
    session.Port = port;
    session.UserId = QStringLiteral("user");
    session.Password = QStringLiteral("secret");
    session.SetTimeout(2000);
    TCheckResult result;
    try {
        session.Connect();
        result.count = session.MessageCount();
        if (messagesToRead < 0)
            messagesToRead = std::clamp(result.count, 0, 6);
        if (askCapa)
            result.pipelining = session.EnablePipelining();
        for (int n = 1; n <= messagesToRead; ++n) {
            TMailMessage message;
            bool read = false;
            int size = -1;
            try {
                read = session.FetchHeader(n, message);
                size = session.FetchSize(n);
            } catch (...) {
                fault("FetchHeader or FetchSize raised");
            }
            if (size < -1)
                fault("FetchSize gave a negative size");
            for (const QString& line : std::as_const(message.RawHeaders))
                if (line.contains(u'\n'))
                    fault("a header line holds a line break");
            result.headerRead += read;
            result.headers += message.RawHeaders;
            result.sizes += size;
        }
        if (messagesToRead > 0) {
            result.retrieved = session.RetrieveMessage(1, [&](const QByteArray& line) {
                if (line.contains('\n') || line.size() > kMaxLineLength)
                    fault("a line of the message holds a line break or passes the bound");
                result.text += line;
                return true;
            });
            result.deleted = session.DeleteMessage(1);
        }
        session.Disconnect();
        result.completed = true;
    } catch (const ESiftGate& e) {
        result.failure = QString::fromUtf8(e.what());
        if (result.failure.isEmpty())
            fault("an ESiftGate without a reason");
    } catch (const std::exception& e) {
        fault(std::string("not an ESiftGate: ") + e.what());
    } catch (...) {
        fault("not an ESiftGate");
    }
    return result;
}

} // namespace siftgate::test
