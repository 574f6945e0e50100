/*
 * Gives a raised session error a short reason that names the step it came from. An empty command
 * in the step means the connection was being opened, so WhileConnecting words the error; otherwise
 * WhileWaiting words it after the command awaiting its reply. Both choose by the error's dynamic
 * type. An error of another type, or one that already has a reason, is left unchanged.
 */
#include "protocols/SessionFailure.h"

#include "protocols/LineConnection.h"

#include <cerrno>

namespace {

// "60 s", "1.5 s".
QString Seconds(int ms)
{
    // Dividing by 1000.0 keeps a fraction: 1500 gives 1.5, while 60000 gives 60, since
    // QString::number writes no needless decimals.
    return QStringLiteral("%1 s").arg(QString::number(ms / 1000.0));
}

QString Address(const TSessionStep& step)
{
    return QStringLiteral("%1:%2").arg(step.host).arg(step.port);
}

// The description of a socket error without its number: "Socket Error # 113\r\nHost unreachable." gives
// "host unreachable".
QString SocketText(const ESocketError& error)
{
    // Section 1 onwards is everything after the first CR LF; a message without one gives an empty
    // string.
    QString text = error.message().section(QStringLiteral("\r\n"), 1).trimmed();
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString WhileConnecting(const ESiftGate& error, const TSessionStep& step)
{
    if (const auto* socket = dynamic_cast<const ESocketError*>(&error)) {
        switch (socket->code()) {
        case ECONNREFUSED:
            return QStringLiteral("connection refused by %1").arg(Address(step));
        case ESocketError::kHostNotFound:
            return QStringLiteral("the host name %1 could not be found").arg(step.host);
        case ETIMEDOUT:
            return QStringLiteral("no connection to %1 within %2")
                .arg(Address(step), Seconds(step.timeoutMs));
        default:
            return QStringLiteral("%1 while connecting to %2").arg(SocketText(*socket), Address(step));
        }
    }
    if (dynamic_cast<const EConnectionClosed*>(&error))
        return QStringLiteral("%1 closed the connection at once").arg(Address(step));
    // Only a socket code or an immediate close gets wording here; any other error yields an empty
    // reason.
    return QString();
}

QString WhileWaiting(const ESiftGate& error, const TSessionStep& step)
{
    if (const auto* socket = dynamic_cast<const ESocketError*>(&error)) {
        if (socket->code() == ETIMEDOUT)
            return QStringLiteral("no reply within %1 while waiting for %2")
                .arg(Seconds(step.timeoutMs), step.command);
        return QStringLiteral("%1 while waiting for %2").arg(SocketText(*socket), step.command);
    }
    if (dynamic_cast<const EConnectionClosed*>(&error))
        return QStringLiteral("the server closed the connection while waiting for %1").arg(step.command);
    if (const auto* reply = dynamic_cast<const EProtocolReply*>(&error)) {
        if (reply->result() < 0) // a reply too long, or out of step with the commands in flight
            return QStringLiteral("a faulty reply to %1: %2").arg(step.command, reply->message());
        return QStringLiteral("the server refused %1: %2")
            .arg(step.refused.isEmpty() ? step.command : step.refused, reply->message());
    }
    return QString();
}

} // namespace

void ExplainFailure(ESiftGate& error, const TSessionStep& step)
{
    // RunSessionStep rethrows the same object, so when steps nest the innermost one sets the
    // reason and each outer one returns here.
    if (error.HasReason())
        return;
    // Anything else (TLS, a shutdown, a value that cannot be sent) says what happened in its message already.
    const QString reason = step.command.isEmpty() ? WhileConnecting(error, step) : WhileWaiting(error, step);
    if (!reason.isEmpty())
        error.SetReason(reason);
}
