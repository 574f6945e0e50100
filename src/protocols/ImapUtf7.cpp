/*
 * Converts mailbox names between Qt strings and IMAP's modified UTF-7, and picks how a command's
 * string argument goes on the wire. Encoding keeps printable ASCII, writes "&" as "&-", and packs
 * each run of other characters as big-endian UTF-16 in base64 with "," for "/". Decoding reverses
 * this but refuses any run that would not re-encode to the same bytes; a malformed name comes back
 * as its Latin-1 bytes.
 */
#include "protocols/ImapUtf7.h"

#include "common/Errors.h"

#include <algorithm>

namespace {

bool Printable(char16_t c)
{
    return c >= 0x20 && c <= 0x7e;
}

QByteArray EncodeRun(const QString& run)
{
    QByteArray utf16;
    utf16.reserve(run.size() * 2);
    for (const QChar c : run) {
        // High byte first, one UTF-16 unit at a time, so a surrogate pair stays as two units: "é"
        // (U+00E9) gives bytes 00 E9, base64 "AOk", wire "&AOk-".
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xff));
    }
    QByteArray base64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
    base64.replace('/', ',');
    return '&' + base64 + '-';
}

bool Base64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == ',';
}

// The text of one base64 run (without "&" and "-"), or false when it is not a valid run: it must decode to
// whole UTF-16 units, hold no character that could have been written as itself, and leave no bits over.
bool DecodeRun(const QByteArray& run, QString& text)
{
    if (run.isEmpty() || !std::all_of(run.begin(), run.end(), Base64Char))
        return false;
    QByteArray base64 = run;
    base64.replace(',', '/');
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors |
                                                                    QByteArray::OmitTrailingEquals);
    // Re-encoding and comparing refuses leftover nonzero bits and any other non-canonical run,
    // which would otherwise name the same mailbox in a second spelling.
    if (!decoded || decoded.decoded.size() % 2 != 0 ||
        decoded.decoded.toBase64(QByteArray::OmitTrailingEquals) != base64)
        return false;
    const QByteArray& bytes = decoded.decoded;
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const char16_t unit = char16_t((uchar(bytes[i]) << 8) | uchar(bytes[i + 1]));
        // A printable unit, "&" among them, could have been written as itself, so a run holding
        // one is invalid.
        if (Printable(unit))
            return false;
        text.append(QChar(unit));
    }
    return true;
}

} // namespace

QByteArray EncodeMailboxName(const QString& name)
{
    QByteArray wire;
    qsizetype i = 0;
    while (i < name.size()) {
        const char16_t c = name[i].unicode();
        if (c == u'&') {
            wire += "&-";
            ++i;
        } else if (Printable(c)) {
            wire += char(c);
            ++i;
        } else {
            qsizetype end = i;
            // One "&...-" block covers all consecutive non-printable characters.
            while (end < name.size() && !Printable(name[end].unicode()))
                ++end;
            wire += EncodeRun(name.mid(i, end - i));
            i = end;
        }
    }
    return wire;
}

QString DecodeMailboxName(const QByteArray& wire, bool* ok)
{
    QString text;
    bool valid = true;
    qsizetype i = 0;
    while (valid && i < wire.size()) {
        const char c = wire[i];
        if (!Printable(uchar(c))) {
            valid = false;
        } else if (c != '&') {
            text += QLatin1Char(c);
            ++i;
        } else {
            // The run ends at the first "-". With no "-" at all, the whole name is invalid, and
            // "&-" stands for a plain "&".
            const qsizetype end = wire.indexOf('-', i + 1);
            if (end < 0)
                valid = false;
            else if (end == i + 1)
                text += u'&';
            else
                valid = DecodeRun(wire.mid(i + 1, end - i - 1), text);
            i = end + 1;
        }
    }
    if (ok)
        *ok = valid;
    return valid ? text : QString::fromLatin1(wire);
}

TImapString ImapString(const QByteArray& value)
{
    if (value.contains('\0'))
        throw ESiftGate(QStringLiteral("A value holds a NUL byte, which IMAP cannot carry."));
    // Only bytes 0x20..0x7e may be quoted. CR, LF, controls or 8-bit bytes make the value a
    // literal, sent unescaped.
    const bool quotable = std::all_of(value.begin(), value.end(), [](char c) { return Printable(uchar(c)); });
    if (!quotable)
        return {value, true};
    QByteArray quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return {quoted + '"', false};
}
