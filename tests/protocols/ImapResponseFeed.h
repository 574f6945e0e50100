// IMAP responses read from bytes in memory the way the session reads them off its connection (a line at a
// time up to LF, a literal's exact byte count), for the fuzz tests of the response reader. The end of the
// bytes is the end of the connection.
#pragma once

#include "protocols/ImapResponse.h"
#include "protocols/LineConnection.h"

namespace siftgate::test {

// Every response in `bytes`, up to the end of the bytes (EConnectionClosed) or a protocol error
// (EProtocolReply); anything else escapes.
inline QList<TImapResponse> ReadImapResponses(const QByteArray& bytes)
{
    qsizetype pos = 0;
    TImapResponseReader reader(
        [&] {
            const qsizetype lf = bytes.indexOf('\n', pos);
            if (lf < 0)
                throw EConnectionClosed();
            if (lf - pos > kMaxLineLength)
                throw EProtocolReply(QStringLiteral("Line too long."), -1);
            QByteArray line = bytes.mid(pos, lf - pos);
            if (line.endsWith('\r'))
                line.chop(1);
            pos = lf + 1;
            return line;
        },
        [&](qsizetype count) {
            if (count > bytes.size() - pos)
                throw EConnectionClosed();
            pos += count;
            return bytes.mid(pos - count, count);
        });
    QList<TImapResponse> responses;
    try {
        while (true)
            responses.append(reader.Read());
    } catch (const EConnectionClosed&) {
        return responses;
    }
}

} // namespace siftgate::test
