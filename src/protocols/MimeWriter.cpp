/*
 * Builds an outgoing mail message as a list of wire lines (header block, blank line, MIME body)
 * for an SMTP session to send one by one. Compose runs HeaderBlock, then MultipartBody, which
 * nests TextPart inside a multipart/alternative part and, when an attachment path is set, wraps
 * that together with AttachmentPart in multipart/mixed. The composer's encoder, built from the
 * locale, formats addresses and encodes free text in headers, and an optional fixed UTC offset
 * governs the Date header. Bad addresses and unreadable attachments raise ESiftGate before any
 * line is returned.
 */
#include "protocols/MimeWriter.h"

#include "common/Errors.h"
#include "protocols/Charsets.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRandomGenerator>

namespace {

// Boundary of the outer multipart/mixed part, used only when there is an attachment; the
// alternative boundary below differs from it so the nested part's delimiters never match the outer
// ones.
const QByteArray kMixedBoundary = "=_NextPart_2rfkindysadvnqw3nerasdf";
const QByteArray kAlternativeBoundary = "=_NextPart_2altrfkindysadvnqw3nerasdf";
// '=' must be escaped because it starts every escape; the other characters listed are escaped as
// well.
const QByteArray kQuotedPrintableSpecials = "!\"#$@[\\]^`{|}~=";
// 75 characters plus the soft-break "=" keeps each encoded line within the 76-character
// quoted-printable limit.
constexpr qsizetype kMaxEncodedLine = 75;
constexpr qsizetype kFoldWidth = 78;
// 57 input bytes give exactly 76 Base64 characters, a full line.
constexpr qsizetype kBase64Block = 57;
const char* const kLibraryName = "Sift-Gate mail writer 1.0";

// True for control bytes, DEL and every byte above 126, and for the specials; a space is plain
// here and only escaped at a line end.
bool NeedsQuoting(uchar b)
{
    return b < 32 || b > 126 || kQuotedPrintableSpecials.contains(char(b));
}

// For example 9 gives "9", justified to "=09"; 0xE9 gives "=E9".
QByteArray Escape(uchar b)
{
    return '=' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
}

// Line breaks inside one entry become separate lines, so no bare CR or LF reaches the wire.
QStringList SplitLines(const QStringList& lines)
{
    QStringList result;
    for (QString line : lines) {
        // CRLF is replaced first; otherwise it would turn into two breaks and add an empty line,
        // so "a\r\nb\rc" gives "a", "b", "c".
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        result += line.split(u'\n');
    }
    return result;
}

QByteArray CharsetName(const QString& parameter)
{
    // Reads a value such as "text/plain; charset=\"UTF-8\"; format=flowed" up to the next ";",
    // trimmed and unquoted, giving UTF-8; with no "charset=" (also for an empty parameter)
    // ISO-8859-1 is used.
    const qsizetype at = parameter.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return "ISO-8859-1";
    QString name = parameter.mid(at + 8).section(u';', 0, 0).trimmed();
    name.remove(u'"');
    return name.toLatin1();
}

// Structured values (types, encodings) are written as they are, never encoded: a CR, LF or NUL in one is
// dropped (a blank would split "text/plain" into two words), so it cannot start a header of its own.
QString DropLineBreaks(QString value)
{
    return value.remove(u'\r').remove(u'\n').remove(QChar(u'\0'));
}

void AppendHeader(QList<QByteArray>& lines, const char* name, const QString& value)
{
    // An empty value leaves the header out entirely, which is how an empty Cc or an unset transfer
    // encoding disappears.
    if (value.isEmpty())
        return;
    const QByteArray whole = QByteArray(name) + ": " + value.toUtf8();
    // Each physical line of the value, without its trailing CR, is folded on its own.
    for (const QByteArray& physical : whole.split('\n'))
        lines += FoldHeaderLine(physical.endsWith('\r') ? physical.left(physical.size() - 1) : physical);
}

} // namespace

void CheckWireAddress(const QString& address)
{
    // A CR or LF would end the header line and an angle bracket would close or open the bracketed
    // address; the error text is simplified so it stays on one line.
    for (QChar c : address)
        if (c == u'\r' || c == u'\n' || c == u'<' || c == u'>')
            throw ESiftGate(QStringLiteral("Invalid address: %1").arg(address.simplified()));
}

void TOutgoingMessage::SetExtraHeader(const QString& name, const QString& value)
{
    // Removes every earlier field of that name in any case, so a name is never present twice; an
    // empty value only removes.
    ExtraHeaders.removeIf(
        [&](const THeaderField& f) { return f.Name.compare(name, Qt::CaseInsensitive) == 0; });
    if (!value.isEmpty())
        ExtraHeaders.append({name, value});
}

QList<QByteArray> QuotedPrintableLines(const QByteArray& line)
{
    QByteArray encoded;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const uchar b = uchar(line[i]);
        // A blank or tab ending the line is escaped, because trailing whitespace may be stripped
        // in transit.
        const bool lastBlank = i == line.size() - 1 && (b == ' ' || b == '\t');
        encoded += NeedsQuoting(b) || lastBlank ? Escape(b) : QByteArray(1, char(b));
    }
    QList<QByteArray> lines;
    while (encoded.size() > kMaxEncodedLine) {
        qsizetype cut = kMaxEncodedLine; // never inside an escape: "=" only ever starts one
        // An escape is three characters, so an "=" at index 74 moves the cut to 74 and one at 73
        // moves it to 73; either way the escape starts the next line and each emitted line is at
        // most 75 plus "=". Empty input gives one empty line.
        if (encoded[cut - 1] == '=')
            cut -= 1;
        else if (encoded[cut - 2] == '=')
            cut -= 2;
        lines.append(encoded.left(cut) + '=');
        encoded.remove(0, cut);
    }
    lines.append(encoded);
    return lines;
}

QList<QByteArray> Base64Lines(const QByteArray& data)
{
    QList<QByteArray> lines;
    // Only the last block may be shorter and carry padding; empty data gives no lines.
    for (qsizetype at = 0; at < data.size(); at += kBase64Block)
        lines.append(data.mid(at, kBase64Block).toBase64());
    return lines;
}

// Breaks at the last blank or tab outside double quotes within the first 78 characters, or at the
// first one after that when there is none earlier; the blank is dropped and the continuation
// starts with a single space.
QList<QByteArray> FoldHeaderLine(const QByteArray& line)
{
    QList<QByteArray> lines;
    QByteArray rest = line;
    while (rest.size() > kFoldWidth) {
        qsizetype lastBreak = -1;
        bool quoted = false;
        bool escaped = false; // the character after a backslash: a quote there does not open or close
        // Starts at 1 so the continuation's leading space is never chosen as a break, which would
        // produce an empty line and leave rest unchanged forever.
        for (qsizetype i = 1; i < rest.size(); ++i) {
            const bool literal = escaped;
            escaped = !literal && rest[i] == '\\'; // so "\\" before a quote escapes only itself
            if (rest[i] == '"' && !literal)
                quoted = !quoted;
            else if (!quoted && (rest[i] == ' ' || rest[i] == '\t') && (i <= kFoldWidth || lastBreak < 0))
                lastBreak = i;
            if (i >= kFoldWidth && lastBreak >= 0)
                break;
        }
        if (lastBreak < 0)
            break; // one long word: left as it is
        lines.append(rest.left(lastBreak));
        // A tab at the break also becomes a space here.
        rest = ' ' + rest.mid(lastBreak + 1);
    }
    lines.append(rest);
    return lines;
}

QString MailDateText(TDateTime local, int utcOffsetSeconds)
{
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime time = DaysToDateTime(local);
    const QDate date = time.date();
    // The offset is written as sign plus hhmm: -16200 seconds is 270 minutes, giving "-0430", and
    // 3600 gives "+0100".
    const int minutes = std::abs(utcOffsetSeconds) / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(QChar(utcOffsetSeconds < 0 ? u'-' : u'+'))
                             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1, %2 %3 %4 %5 %6")
        .arg(QLatin1String(kDays[date.dayOfWeek() - 1]))
        .arg(date.day())
        .arg(QLatin1String(kMonths[date.month() - 1]))
        .arg(date.year())
        .arg(time.time().toString(QStringLiteral("hh:mm:ss")), zone);
}

QString NewMessageId(const QString& address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    // The domain comes after the last "@"; when there is none or it is blank, the local host name
    // is used.
    QString domain = at < 0 ? QString() : address.mid(at + 1).trimmed();
    if (domain.isEmpty())
        domain = QHostInfo::localHostName();
    QRandomGenerator* random = QRandomGenerator::system();
    // Two 64-bit values from the system generator give 32 hexadecimal digits placed after a UTC
    // timestamp.
    const QString bits = QStringLiteral("%1%2")
                             .arg(random->generate64(), 16, 16, QLatin1Char('0'))
                             .arg(random->generate64(), 16, 16, QLatin1Char('0'));
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmss"));
    return QStringLiteral("<%1.%2@%3>").arg(time, bits, domain);
}

TMimeComposer::TMimeComposer(const QLocale& locale) : m_encoder(locale) {}

QList<QByteArray> TMimeComposer::Compose(const TOutgoingMessage& message) const
{
    // The empty line between the blocks is what ends the header section.
    QList<QByteArray> lines = HeaderBlock(message);
    lines.append(QByteArray());
    lines += MultipartBody(message);
    // SMTP dot-stuffing of every line, also of a soft-broken piece of a text line that begins with ".".
    for (QByteArray& line : lines)
        if (line.startsWith('.'))
            line.prepend('.');
    return lines;
}

QList<QByteArray> TMimeComposer::HeaderBlock(const TOutgoingMessage& message) const
{
    // Every address is checked before any line is built, so a bad one throws without producing a
    // partial message.
    CheckWireAddress(message.Sender.Address);
    QStringList to;
    QStringList cc;
    for (const TAddressItem& item : message.To) {
        CheckWireAddress(item.Address);
        to.append(m_encoder.AddressText(item));
    }
    for (const TAddressItem& item : message.CC) {
        CheckWireAddress(item.Address);
        cc.append(m_encoder.AddressText(item));
    }
    // The character set belongs to the text part: a multipart type takes no such parameter.
    const bool attachment = !message.AttachmentPath.isEmpty();
    QString contentType = attachment ? QStringLiteral("multipart/mixed; boundary=\"%1\"")
                                     : QStringLiteral("multipart/alternative; boundary=\"%1\"");
    contentType = contentType.arg(QString::fromLatin1(attachment ? kMixedBoundary : kAlternativeBoundary));

    QList<QByteArray> lines;
    AppendHeader(lines, "From", m_encoder.AddressText(message.Sender));
    AppendHeader(lines, "Subject", m_encoder.Encode(message.Subject));
    AppendHeader(lines, "To", to.join(QStringLiteral(", ")));
    AppendHeader(lines, "Cc", cc.join(QStringLiteral(", ")));
    AppendHeader(lines, "Content-Type", DropLineBreaks(contentType));
    AppendHeader(lines, "MIME-Version", QStringLiteral("1.0"));
    AppendHeader(lines, "Content-Transfer-Encoding", DropLineBreaks(message.ContentTransferEncoding));
    AppendHeader(lines, "Date", DateValue(message));
    AppendHeader(lines, "Message-ID",
                 DropLineBreaks(message.MessageId.isEmpty() ? NewMessageId(message.Sender.Address)
                                                            : message.MessageId));
    // Priority is written as its numeric value plus one, so a value of 0 becomes "1".
    AppendHeader(lines, "X-Priority", QString::number(int(message.Priority) + 1));
    AppendHeader(lines, "X-Library", QString::fromLatin1(kLibraryName));
    for (const THeaderField& field : message.ExtraHeaders) {
        QString name = field.Name;
        // A colon is removed as well, since it would end the header name early.
        name.remove(u'\r').remove(u'\n').remove(u':');
        AppendHeader(lines, name.toUtf8().constData(), m_encoder.Encode(field.Value));
    }
    return lines;
}

QString TMimeComposer::DateValue(const TOutgoingMessage& message) const
{
    // A Date of 0 means the current time; a set m_utcOffset overrides the zone offset that date
    // has locally.
    const TDateTime date = message.Date != 0 ? message.Date : Now();
    const int offset = m_utcOffset ? *m_utcOffset : DaysToDateTime(date).offsetFromUtc();
    return MailDateText(date, offset);
}

QList<QByteArray> TMimeComposer::MultipartBody(const TOutgoingMessage& message) const
{
    // The preamble is shown only by readers that do not understand MIME.
    QList<QByteArray> lines = {"This is a multi-part message in MIME format", ""};
    const bool attachment = !message.AttachmentPath.isEmpty();
    if (attachment) {
        // The nested part's boundary parameter is written as an already folded continuation line.
        lines += {"--" + kMixedBoundary, "Content-Type: multipart/alternative; ",
                  "        boundary=\"" + kAlternativeBoundary + "\"", ""};
    }
    lines += "--" + kAlternativeBoundary;
    lines += TextPart(message);
    lines += "--" + kAlternativeBoundary + "--";
    if (attachment) {
        lines += AttachmentPart(message);
        lines += "--" + kMixedBoundary + "--";
    }
    return lines;
}

QList<QByteArray> TMimeComposer::TextPart(const TOutgoingMessage& message) const
{
    // The part says which charset its bytes are in (the message's, or UTF-8 when the text does not fit
    // into that one), so a reader neither guesses nor loses characters.
    const QStringList text = SplitLines(message.Body);
    QByteArray charset = CharsetName(message.CharSet);
    // The whole text is tested at once so all lines share one charset; if any character does not
    // fit, every line is written as UTF-8.
    if (!EncodeCharset(text.join(u'\n'), charset))
        charset = "UTF-8";
    QList<QByteArray> lines = {"Content-Type: text/plain; charset=" + charset,
                               "Content-Transfer-Encoding: quoted-printable", ""};
    for (const QString& line : text)
        lines += QuotedPrintableLines(EncodeCharset(line, charset).value_or(line.toUtf8()));
    // The blank line ends the part before the closing boundary follows.
    lines.append(QByteArray());
    return lines;
}

QList<QByteArray> TMimeComposer::AttachmentPart(const TOutgoingMessage& message) const
{
    QFile file(message.AttachmentPath);
    // The file is read completely into memory; a failure to open throws with the system's error
    // text.
    if (!file.open(QIODevice::ReadOnly))
        throw ESiftGate(
            QStringLiteral("Cannot open file \"%1\". %2").arg(message.AttachmentPath, file.errorString()));
    const QByteArray data = file.readAll();
    QByteArray fileName = QFileInfo(message.AttachmentPath).fileName().toUtf8();
    // Quotes are removed so the name cannot end the quoted name and filename parameters early.
    fileName.replace('"', "");
    // The leading empty line separates the previous closing delimiter from this part's boundary.
    QList<QByteArray> lines = {"",
                               "--" + kMixedBoundary,
                               "Content-Type: " + message.AttachmentContentType.toLatin1() + ";",
                               "        name=\"" + fileName + "\"",
                               "Content-Transfer-Encoding: base64",
                               "Content-Disposition: attachment;",
                               "        filename=\"" + fileName + "\"",
                               ""};
    lines += Base64Lines(data);
    lines.append(QByteArray());
    return lines;
}
