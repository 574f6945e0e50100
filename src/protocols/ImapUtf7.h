// The two text rules of IMAP commands: mailbox names travel in modified UTF-7 (ASCII as it is, "&" as "&-",
// everything else as UTF-16 in a base64 run with "," for "/" between "&" and "-"), and every string a
// command carries (user name, password, folder name, search value) is a quoted string with its quotes and
// backslashes escaped, or a literal when it holds bytes a quoted string cannot (CR, LF, 8-bit, controls):
// a value can never end the command line early and smuggle in one of its own.
#pragma once

#include <QByteArray>
#include <QString>

// The wire form of a mailbox name.
QByteArray EncodeMailboxName(const QString& name);
// The name a server sent; a malformed one (a run left open, bad base64, ASCII encoded) sets *ok to false and
// gives the bytes as Latin-1, so that the user still sees something and the name can be sent back as it came.
QString DecodeMailboxName(const QByteArray& wire, bool* ok = nullptr);

// One string argument of a command as it is sent.
struct TImapString
{
    // "quoted" with escapes, or the bytes of a literal (sent as {n} CR LF, then the bytes)
    QByteArray Bytes;
    bool Literal = false;
};

// How `value` goes on the wire. A NUL byte cannot be sent either way: raises ESiftGate.
TImapString ImapString(const QByteArray& value);
