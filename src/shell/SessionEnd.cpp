/*
 * Turns the three end signals into a Qt signal through a socket pair. The handler writes the
 * signal number as one byte to one end, and a socket notifier on the other end wakes the event
 * loop. ReadSignal then emits EndRequested once for each byte. The sockets are process-wide, so
 * only one instance may exist at a time.
 */
#include "shell/SessionEnd.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to index 0 and the notifier watches index 1; -1 means no socket.
int g_signalSockets[2] = {-1, -1};

extern "C" void OnEndSignal(int signalNumber)
{
    // The numbers of the end signals fit in one byte.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // write() is async-signal-safe; when the socket is full a quit is already on its way.
    [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[0], &byte, 1);
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

TSessionEnd::TSessionEnd(QObject* parent) : QObject(parent)
{
    // Non-blocking keeps the handler from waiting and ends the read loop once the socket is
    // drained; close-on-exec keeps the sockets out of programs started from here.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalSockets) != 0)
        return; // the program still runs; only a signal would then end it the hard way
    m_notifier = new QSocketNotifier(g_signalSockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSessionEnd::ReadSignal);
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are resumed instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kEndSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

TSessionEnd::~TSessionEnd()
{
    // The default handlers come back before the sockets close, so no handler writes to a closed
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kEndSignals)
        ::sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    for (int& socket : g_signalSockets) {
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }
}

void TSessionEnd::ReadSignal()
{
    unsigned char byte = 0;
    // Reads until the socket is empty, so signals that arrived together each emit once.
    while (::read(g_signalSockets[1], &byte, 1) == 1)
        emit EndRequested(byte);
}
