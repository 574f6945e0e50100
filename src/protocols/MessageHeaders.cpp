#include "protocols/MessageHeaders.h"

#include "protocols/Charsets.h"

#include "common/TextTrim.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

bool IsAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool IsDomainChar(QChar c)
{
    return IsAsciiLetterOrDigit(c) || c == u'-' || c == u'.' || c == u'_';
}

bool IsLocalPartChar(QChar c)
{
    // The atext of RFC 5322 besides letters and digits, so that name+tag@example.com is an address.
    static const QString kAtextSpecials = QStringLiteral("!#$%&'*+/=?^`{|}~");
    return IsDomainChar(c) || kAtextSpecials.contains(c);
}

// ---- Encoded words (RFC 2047) ----

struct TEncodedWord
{
    qsizetype End = 0; // index just past "?="
    QByteArray Charset;
    QByteArray Bytes;
};

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

std::optional<QByteArray> DecodeQ(QStringView text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'_') {
            bytes.append(' ');
        } else if (c == u'=') {
            const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            const int value = high * 16 + low;
            bytes.append(char(value));
            i += 2;
        } else if (c.unicode() < 128) {
            bytes.append(char(c.unicode()));
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

int Base64Value(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 26;
    if (u >= '0' && u <= '9')
        return u - '0' + 52;
    if (u == '+')
        return 62;
    if (u == '/')
        return 63;
    return -1;
}

// Strict base64: alphabet characters, then at most two "=" at the very end. A missing final padding is
// forgiven (several mailers leave it out); a group of a single character is not.
std::optional<QByteArray> DecodeB(QStringView text)
{
    qsizetype dataLength = text.size();
    while (dataLength > 0 && text[dataLength - 1] == u'=' && text.size() - dataLength < 2)
        --dataLength;
    if (dataLength % 4 == 1 || (text.size() != dataLength && text.size() % 4 != 0))
        return std::nullopt;
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const int value = Base64Value(text[i]);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | quint32(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

// Finds where the text of an encoded word ends: the first "?=" from a position, provided no blank or control
// character comes before it. Attempts move from left to right, so the last scan is remembered and each
// character is looked at once, however many "=?" a hostile value holds.
class TWordEndFinder
{
public:
    explicit TWordEndFinder(const QString& value) : m_value(value) {}

    qsizetype Find(qsizetype start)
    {
        if (start < m_scanStart || start > m_stop)
            Scan(start);
        return m_result;
    }

private:
    void Scan(qsizetype start)
    {
        m_scanStart = start;
        m_result = -1;
        for (m_stop = start; m_stop < m_value.size(); ++m_stop) {
            if (IsBlankOrControl(m_value[m_stop]))
                return;
            if (m_value[m_stop] == u'?' && m_stop + 1 < m_value.size() && m_value[m_stop + 1] == u'=') {
                m_result = m_stop;
                return;
            }
        }
    }

    const QString& m_value;
    qsizetype m_scanStart = -1;
    qsizetype m_stop = -2;
    qsizetype m_result = -1;
};

// The charset of the encoded word starting at `start`: up to the next "?", without blanks.
qsizetype CharsetEnd(const QString& value, qsizetype start)
{
    for (qsizetype i = start + 2; i < value.size(); ++i) {
        if (value[i] == u'?')
            return i;
        if (IsBlankOrControl(value[i]))
            return -1;
    }
    return -1;
}

// Reads the encoded word "=?charset?E?text?=" that starts at `start`; nothing when it is not one.
std::optional<TEncodedWord> ReadEncodedWord(const QString& value, qsizetype start, TWordEndFinder& ends)
{
    const qsizetype charsetEnd = CharsetEnd(value, start);
    if (charsetEnd <= start + 2 || charsetEnd + 2 >= value.size() || value[charsetEnd + 2] != u'?')
        return std::nullopt;
    const qsizetype textStart = charsetEnd + 3;
    const qsizetype textEnd = ends.Find(textStart);
    if (textEnd < 0)
        return std::nullopt;
    const QStringView charset = QStringView(value).mid(start + 2, charsetEnd - start - 2);
    const QStringView text = QStringView(value).mid(textStart, textEnd - textStart);
    const QChar letter = value[charsetEnd + 1].toUpper();
    std::optional<QByteArray> bytes;
    if (letter == u'Q')
        bytes = DecodeQ(text);
    else if (letter == u'B')
        bytes = DecodeB(text);
    if (!bytes)
        return std::nullopt;
    return TEncodedWord{textEnd + 2, charset.toLatin1(), *bytes};
}

struct TSegment
{
    QString Text; // literal text, or the original form of an encoded word
    bool Encoded = false;
    QByteArray Charset;
    QByteArray Bytes;
    bool Decoded = false; // an encoded word that decoded; its Unicode is in Text
};

TSegment LiteralSegment(const QString& text)
{
    TSegment segment;
    segment.Text = text;
    return segment;
}

QList<TSegment> SplitEncodedWords(const QString& value)
{
    QList<TSegment> segments;
    TWordEndFinder ends(value);
    qsizetype literalStart = 0;
    qsizetype pos = value.indexOf(QLatin1String("=?"));
    while (pos >= 0) {
        const std::optional<TEncodedWord> word = ReadEncodedWord(value, pos, ends);
        if (!word) {
            pos = value.indexOf(QLatin1String("=?"), pos + 1);
            continue;
        }
        if (pos > literalStart)
            segments.append(LiteralSegment(value.mid(literalStart, pos - literalStart)));
        segments.append(TSegment{value.mid(pos, word->End - pos), true, word->Charset, word->Bytes, false});
        literalStart = word->End;
        pos = value.indexOf(QLatin1String("=?"), literalStart);
    }
    if (literalStart < value.size())
        segments.append(LiteralSegment(value.mid(literalStart)));
    return segments;
}

bool IsWhiteSpaceOnly(const QString& s)
{
    for (QChar c : s)
        if (c != u' ' && c != u'\t')
            return false;
    return true;
}

// Adjacent words in one charset are converted together, since a mailer may cut a multi-byte character
// between two words. When the group does not convert, each word is tried alone; a word that still fails
// stays as literal text.
void ConvertEncodedWords(QList<TSegment>& segments)
{
    for (qsizetype first = 0; first < segments.size(); ++first) {
        if (!segments[first].Encoded)
            continue;
        qsizetype last = first;
        QByteArray bytes = segments[first].Bytes;
        while (last + 2 < segments.size() && IsWhiteSpaceOnly(segments[last + 1].Text) &&
               segments[last + 2].Encoded &&
               segments[last + 2].Charset.compare(segments[first].Charset, Qt::CaseInsensitive) == 0) {
            last += 2;
            bytes += segments[last].Bytes;
        }
        if (const std::optional<QString> text = DecodeCharset(bytes, segments[first].Charset)) {
            for (qsizetype i = first; i <= last; i += 2) {
                segments[i].Text = i == first ? *text : QString();
                segments[i].Decoded = true;
            }
        } else {
            for (qsizetype i = first; i <= last; i += 2) {
                if (const std::optional<QString> one =
                        DecodeCharset(segments[i].Bytes, segments[i].Charset)) {
                    segments[i].Text = *one;
                    segments[i].Decoded = true;
                }
            }
        }
        first = last;
    }
}

// The first "<" of a "From" value outside quoted strings and comments: the start of its address, which a
// display name such as "Smith <Sales>" or a comment must not hide. -1 when there is none.
qsizetype AddressStart(const QString& value)
{
    bool quoted = false;
    int depth = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && (quoted || depth > 0))
            ++i;
        else if (quoted)
            quoted = c != u'"';
        else if (c == u'(')
            ++depth;
        else if (c == u')' && depth > 0)
            --depth;
        else if (depth == 0 && c == u'"')
            quoted = true;
        else if (depth == 0 && c == u'<')
            return i;
    }
    return -1;
}

// ---- Dates ----
//
// The parts of a date are views into the header value: a date is read per message, so the words are not
// copied.

QStringView SkipBlanks(QStringView text)
{
    qsizetype begin = 0;
    while (begin < text.size() && IsBlankOrControl(text[begin]))
        ++begin;
    return text.mid(begin);
}

// The next word up to a space (leading blanks skipped); `rest` moves past it.
QStringView NextWord(QStringView& rest)
{
    rest = SkipBlanks(rest);
    const qsizetype blank = rest.indexOf(u' ');
    const QStringView word = blank < 0 ? rest : rest.left(blank);
    rest = blank < 0 ? QStringView() : rest.mid(blank + 1);
    return word;
}

int ToIntOr(QStringView text, int fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

// The word in upper case is `upper` (three ASCII capitals), as QString::toUpper would give it. Each letter
// is mapped alone: a character whose upper case is more than one character cannot give a three-letter word.
bool UpperCaseIs(QStringView word, const char* upper)
{
    if (word.size() != 3)
        return false;
    for (qsizetype i = 0; i < 3; ++i)
        if (QChar::toUpper(char32_t(word[i].unicode())) != char32_t(upper[i]))
            return false;
    return true;
}

int MonthNumber(QStringView word)
{
    static const std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int i = 0; i < 12; ++i)
        if (UpperCaseIs(word, kMonths[size_t(i)]))
            return i + 1;
    return 0;
}

bool IsDayName(QStringView word)
{
    static const std::array<const char*, 7> kDays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    for (const char* day : kDays)
        if (UpperCaseIs(word, day))
            return true;
    return false;
}

bool IsAsciiDigits(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() < '0' || c.unicode() > '9')
            return false;
    return !text.isEmpty();
}

// The obsolete zone names of RFC 5322 (section 4.3) that still appear in real mail.
int NamedZoneOffsetSeconds(QStringView name)
{
    static const struct
    {
        const char* name;
        int hours;
    } kZones[] = {{"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
                  {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto& zone : kZones)
        if (name.compare(QLatin1String(zone.name), Qt::CaseInsensitive) == 0)
            return zone.hours * 3600;
    return 0; // other names (military letters, "CEST") are ambiguous: universal time
}

// Seconds east of universal time written in the zone ("+0200", "+0200 (CEST)", "EST"). A numeric zone must be
// a sign and four digits with minutes below 60; anything else ("+-0500", "+5") counts as +0000 rather than
// as an offset guessed from some of its characters.
int ZoneOffsetSeconds(QStringView zoneText)
{
    QStringView rest = zoneText;
    const QStringView zone = NextWord(rest);
    if (zone.isEmpty())
        return 0;
    if (zone[0] != u'+' && zone[0] != u'-')
        return NamedZoneOffsetSeconds(zone);
    const QStringView digits = zone.mid(1, 4);
    if (zone.size() < 5 || !IsAsciiDigits(digits) || (zone.size() > 5 && zone[5].isDigit()))
        return 0;
    const int hours = digits.left(2).toInt();
    const int minutes = digits.mid(2).toInt();
    if (minutes > 59)
        return 0;
    const int seconds = hours * 3600 + minutes * 60;
    return zone[0] == u'-' ? -seconds : seconds;
}

// "10:20:30": the first three parts separated by ":", each counting 0 when it is not a number.
double TimeOfDaySeconds(QStringView word)
{
    const int factors[] = {3600, 60, 1};
    double seconds = 0;
    qsizetype start = 0;
    for (int i = 0; i < 3; ++i) {
        const qsizetype colon = word.indexOf(u':', start);
        const QStringView part = colon < 0 ? word.mid(start) : word.mid(start, colon - start);
        seconds += double(ToIntOr(part, 0)) * factors[i];
        if (colon < 0)
            break;
        start = colon + 1;
    }
    return seconds;
}

struct TDateParts
{
    int day = 1;
    int month = 0;
    int year = 1900;
    double seconds = 0; // time of day
    QStringView zone;
};

// "3 Jun 2003 10:20:30 +0200" (the weekday already removed).
TDateParts ReadMailDate(QStringView rest)
{
    TDateParts parts;
    parts.day = ToIntOr(NextWord(rest), 1);
    parts.month = MonthNumber(NextWord(rest));
    parts.year = ToIntOr(NextWord(rest), 1900);
    if (rest.contains(u':'))
        parts.seconds = TimeOfDaySeconds(NextWord(rest));
    parts.zone = SkipBlanks(rest);
    return parts;
}

// The asctime form "Sep 21 08:18:08 2002" (also with a zone before or after the year), written by old
// Unix mailers.
TDateParts ReadAsctimeDate(QStringView rest)
{
    TDateParts parts;
    parts.month = MonthNumber(NextWord(rest));
    parts.day = ToIntOr(NextWord(rest), 1);
    for (QStringView word = NextWord(rest); !word.isEmpty(); word = NextWord(rest)) {
        if (word.contains(u':'))
            parts.seconds = TimeOfDaySeconds(word);
        else if (IsAsciiDigits(word))
            parts.year = word.toInt();
        else if (parts.zone.isEmpty())
            parts.zone = word;
    }
    return parts;
}

double SecondsToDays(double seconds)
{
    return seconds / 86400.0;
}

// The local offset at the given universal time (so a summer date gets the summer offset).
// One conversion to local time per date: the zone rules are asked afresh each time, so a changed system time
// zone counts at once.
int LocalOffsetAt(TDateTime utcDays)
{
    if (utcDays < 1)
        return QDateTime::currentDateTime().offsetFromUtc();
    return QDateTime::fromMSecsSinceEpoch(DaysToUtcMSecs(utcDays)).offsetFromUtc();
}

} // namespace

// ---- TAddressItem, TMailMessage ----

QString TAddressItem::Text() const
{
    if (!Name.isEmpty() && Name.compare(Address, Qt::CaseInsensitive) != 0)
        return Name + QStringLiteral(" <") + Address + QLatin1Char('>');
    return Address;
}

void TMailMessage::Clear()
{
    RawHeaders.clear();
    Subject.clear();
    Sender = TAddressItem();
    Date = 0;
}

namespace {

// The line starts a header of that name (any case): its first ":" follows the name directly. The character
// after the name is looked at first, so the lines of other headers cost one comparison each. A name that
// holds a ":" names no header (the caller tests that once).
bool IsHeaderNamed(const QString& line, QStringView name)
{
    const qsizetype length = name.size();
    return line.size() > length && line[length] == u':' &&
           QStringView(line).left(length).compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

QString TMailMessage::HeaderValue(const QString& name) const
{
    if (name.contains(u':'))
        return QString();
    for (qsizetype i = 0; i < RawHeaders.size(); ++i) {
        const QString& line = RawHeaders[i];
        if (!IsHeaderNamed(line, name))
            continue;
        const qsizetype colon = name.size();
        QString value = line.mid(colon + 1);
        for (qsizetype j = i + 1; j < RawHeaders.size(); ++j) {
            const QString& next = RawHeaders[j];
            if (next.isEmpty() || (next[0] != u' ' && next[0] != u'\t'))
                break;
            if (!value.endsWith(u' ') && !value.endsWith(u'\t'))
                value += u' ';
            value += TrimLeftBlanks(next);
        }
        return TrimLeftBlanks(value);
    }
    return QString();
}

bool TMailMessage::HasHeader(const QString& name) const
{
    if (name.contains(u':'))
        return false;
    for (const QString& line : RawHeaders)
        if (IsHeaderNamed(line, name))
            return true;
    return false;
}

void TMailMessage::ParseHeaders()
{
    Subject = BlankLineBreaks(DecodeHeaderValue(HeaderValue(QStringLiteral("Subject"))));
    Sender = SplitAddress(BlankLineBreaks(DecodeHeaderValue(HeaderValue(QStringLiteral("From")))));
    Date = ParseMailDate(HeaderValue(QStringLiteral("Date")));
}

QString TMailMessage::DisplayName() const
{
    if (!Sender.Name.trimmed().isEmpty())
        return Sender.Name;
    return Sender.Address;
}

// ---- Addresses ----

bool IsValidAddress(const QString& s)
{
    const qsizetype at = s.indexOf(u'@');
    if (at <= 0 || s.contains(QLatin1String("..")) || s.endsWith(u'.'))
        return false;
    const QStringView local = QStringView(s).left(at);
    const QStringView domain = QStringView(s).mid(at + 1);
    const qsizetype dot = domain.indexOf(u'.');
    if (domain.size() < 4 || dot < 0 || dot >= domain.size() - 2)
        return false;
    for (QChar c : local)
        if (!IsLocalPartChar(c))
            return false;
    for (QChar c : domain)
        if (!IsDomainChar(c))
            return false;
    return true;
}

bool IsValidDomain(const QString& s)
{
    // ".." is refused as in an address: no valid sender address could ever match such a domain.
    const qsizetype dot = s.indexOf(u'.');
    if (s.size() < 4 || dot < 0 || dot >= s.size() - 2 || s.endsWith(u'.') || s.contains(QLatin1String("..")))
        return false;
    for (QChar c : s)
        if (!IsDomainChar(c))
            return false;
    return true;
}

namespace {

// The list being filled, with the lower-case form of every entry for a constant-time duplicate test, so a
// text with many addresses costs linear time.
class TAddressList
{
public:
    explicit TAddressList(QStringList& list) : m_list(list)
    {
        for (const QString& address : list)
            m_seen.insert(address.toLower());
    }

    void Add(const QString& address)
    {
        if (!IsValidAddress(address))
            return;
        QString lower = address.toLower();
        if (!m_seen.contains(lower)) {
            m_seen.insert(std::move(lower));
            m_list.append(address);
        }
    }

private:
    QStringList& m_list;
    QSet<QString> m_seen;
};

enum class TQuotedText
{
    Keep,
    Drop
};

// The text without its comments "( ... )" (nested, with "\" escapes) and without quoted strings' quotes; the
// text inside the quotes is kept or dropped.
QString WithoutComments(const QString& value, TQuotedText quotedText = TQuotedText::Keep)
{
    const bool keepQuoted = quotedText == TQuotedText::Keep;
    QString result;
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && (depth > 0 || quoted)) {
            ++i;
            if (depth == 0 && keepQuoted && i < value.size())
                result += value[i];
        } else if (quoted) {
            if (c == u'"')
                quoted = false;
            else if (keepQuoted)
                result += c;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            if (c == u'"')
                quoted = true;
            else
                result += c;
        }
    }
    return result;
}

// Every valid address enclosed in open/close (angle or square brackets).
void ExtractEnclosed(const QString& text, QChar open, QChar close, TAddressList& list)
{
    std::optional<QString> item;
    for (QChar c : text) {
        if (c == open) {
            item = QString();
        } else if (c == close) {
            if (item)
                list.Add(item->trimmed().toLower());
            item.reset();
        } else if (item) {
            item->append(c);
        }
    }
}

} // namespace

// Holds none of the characters that enclose, separate, quote or comment addresses: the text can only be one
// address as it stands.
bool IsPlainText(const QString& text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == '<' || u == '[' || u == ']' || u == '(' || u == '"' || u == '\\' || u == ';' ||
               u == ':' || u == ',';
    });
}

void ExtractAddresses(const QString& text, QStringList& list)
{
    if (text.isEmpty())
        return; // the usual missing CC: no address, and no list to index
    TAddressList addresses(list);
    if (IsPlainText(text)) {
        // The usual single addressee, with the outcome of the general steps below: the text itself when it
        // is an address, and its trimmed lower-case form.
        if (IsValidAddress(text))
            addresses.Add(text);
        addresses.Add(text.trimmed().toLower());
        return;
    }
    if (IsValidAddress(text))
        addresses.Add(text);
    else
        ExtractEnclosed(text, u'<', u'>', addresses);
    ExtractEnclosed(text, u'[', u']', addresses);

    // Comments and quoted names go first: "a@b.com (Doe, John)" is one address, and neither a comment nor a
    // display name is an addressee.
    QString plain = WithoutComments(text, TQuotedText::Drop);
    plain.replace(u';', u',');
    const qsizetype colon = plain.indexOf(u':');
    if (colon >= 0)
        plain.remove(0, colon + 1); // group syntax: "team: a@b.com, c@d.com;"
    for (const QString& part : plain.split(u','))
        addresses.Add(part.trimmed().toLower());
}

QString SenderAddress(const QString& rawFrom)
{
    // Trailing blanks are kept by the header lookup; a plain address must not fail on them.
    const QString value = rawFrom.trimmed();
    if (IsValidAddress(value))
        return value;
    // A quote that is never closed hides nothing: then the first "<" is taken, as from a sloppy mailer.
    qsizetype lt = AddressStart(value);
    if (lt < 0 && !value.endsWith(u')'))
        lt = value.indexOf(u'<');
    const qsizetype gt = lt < 0 ? -1 : value.indexOf(u'>', lt);
    if (lt >= 0)
        return gt < 0 ? QString() : value.mid(lt + 1, gt - lt - 1).toLower();
    // "john@example.com (John Smith)": without this, mail written so could never be approved and would
    // always be removed as coming from an invalid sender.
    const qsizetype paren = value.endsWith(u')') ? value.indexOf(u'(') : -1;
    if (paren > 0) {
        const QString address = value.left(paren).trimmed();
        if (IsValidAddress(address))
            return address.toLower();
    }
    return QString();
}

TAddressItem SplitAddress(const QString& decodedFrom)
{
    const QString value = decodedFrom.trimmed();
    TAddressItem item;
    if (value.endsWith(u'>')) {
        // The last "<": an address holds none, a decoded display name may.
        const qsizetype lt = value.lastIndexOf(u'<');
        if (lt >= 0) {
            item.Address = value.mid(lt + 1, value.size() - lt - 2).trimmed();
            item.Name = value.left(lt).trimmed();
        }
    } else if (value.endsWith(u')')) {
        const qsizetype lp = value.indexOf(u'(');
        if (lp >= 0) {
            item.Name = value.mid(lp + 1, value.size() - lp - 2).trimmed();
            item.Address = value.left(lp).trimmed();
        }
    } else {
        item.Address = value;
    }
    while (item.Name.size() >= 2 && ((item.Name.startsWith(u'"') && item.Name.endsWith(u'"')) ||
                                     (item.Name.startsWith(u'\'') && item.Name.endsWith(u'\''))))
        item.Name = item.Name.mid(1, item.Name.size() - 2);
    return item;
}

QString DecodeHeaderValue(const QString& value)
{
    if (!value.contains(QLatin1String("=?")))
        return value;
    QList<TSegment> segments = SplitEncodedWords(value);
    ConvertEncodedWords(segments);
    QString result;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const bool betweenDecoded = i > 0 && i + 1 < segments.size() && segments[i - 1].Decoded &&
                                    segments[i + 1].Decoded && IsWhiteSpaceOnly(segments[i].Text);
        if (!betweenDecoded)
            result += segments[i].Text;
    }
    return result;
}

QString MessageIdToken(const QString& value)
{
    constexpr qsizetype kMaxMessageIdLength = 250;
    const qsizetype open = value.indexOf(u'<');
    const qsizetype close = open < 0 ? -1 : value.indexOf(u'>', open);
    if (close <= open + 1 || close - open + 1 > kMaxMessageIdLength)
        return QString();
    const QString id = value.mid(open, close - open + 1);
    for (qsizetype i = 1; i + 1 < id.size(); ++i) {
        const char16_t u = id[i].unicode();
        if (u <= 32 || u >= 127 || u == '<')
            return QString();
    }
    return id;
}

namespace {

// A DKIM signature's domain "d" counts for the sender when it is the sender's domain or a parent of it.
bool DomainAligned(const QString& signingDomain, const QString& senderDomain)
{
    const QString d = signingDomain.startsWith(u'@') ? signingDomain.mid(1) : signingDomain;
    if (d.isEmpty() || senderDomain.isEmpty())
        return false;
    return senderDomain.compare(d, Qt::CaseInsensitive) == 0 ||
           senderDomain.endsWith(u'.' + d, Qt::CaseInsensitive);
}

// The results of an Authentication-Results value (RFC 8601), each as its words: "method=result" first, then
// "property=value". Results end at ";" and words at blanks, but neither inside a quoted string (its text
// stays in its word, without the quotes) or a comment (dropped); blanks around "=" join its two sides. The
// first result is the authentication service's name.
QList<QStringList> AuthenticationResults(const QString& value)
{
    QList<QStringList> results(1);
    QString word;
    bool valueQuoted = false; // the word's value was a quoted string, perhaps an empty one
    const auto endWord = [&] {
        if (!word.isEmpty())
            results.last().append(word);
        word.clear();
        valueQuoted = false;
    };
    int depth = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && (quoted || depth > 0)) {
            if (++i < value.size() && quoted)
                word += value[i];
        } else if (quoted) {
            if (c == u'"')
                quoted = false;
            else
                word += c;
            valueQuoted = true;
        } else if (depth > 0) {
            if (c == u'(')
                ++depth;
            else if (c == u')')
                --depth;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'(') {
            ++depth;
            endWord();
        } else if (c == u';') {
            endWord();
            results.append(QStringList());
        } else if (c == u'=') {
            if (word.isEmpty() && !results.last().isEmpty() && !results.last().last().endsWith(u'='))
                word = results.last().takeLast(); // "spf = fail"
            word += c;
        } else if (c.isSpace()) {
            if (!word.endsWith(u'=') || valueQuoted)
                endWord();
        } else {
            word += c;
        }
    }
    endWord();
    return results;
}

} // namespace

bool AuthenticationSaysForged(const QString& authenticationResults, const QString& senderAddress)
{
    // Results follow the service's name after a ";": without one (most mail has no such header at all)
    // there are none.
    if (!authenticationResults.contains(u';'))
        return false;
    const qsizetype at = senderAddress.indexOf(u'@');
    const QString senderDomain = at < 0 ? QString() : senderAddress.mid(at + 1).trimmed();
    QList<QStringList> results = AuthenticationResults(authenticationResults);
    results.removeFirst(); // the authentication service's name
    bool dmarcFail = false;
    bool spfFail = false;
    bool dkimPass = false;
    for (const QStringList& words : std::as_const(results)) {
        if (words.isEmpty())
            continue;
        const QString verdict = words[0].toLower();
        const QString method = verdict.section(u'=', 0, 0).section(u'/', 0, 0);
        const QString outcome = verdict.section(u'=', 1);
        if (method == u"dmarc" && outcome == u"fail")
            dmarcFail = true;
        else if (method == u"spf" && outcome == u"fail")
            spfFail = true;
        else if (method == u"dkim" && outcome == u"pass") {
            for (const QString& property : words.mid(1)) {
                const QString name = property.section(u'=', 0, 0).toLower();
                if ((name == u"header.d" || name == u"header.i") &&
                    DomainAligned(property.section(u'=', 1).section(u'@', -1), senderDomain))
                    dkimPass = true;
            }
        }
    }
    return dmarcFail || (spfFail && !dkimPass);
}

TDateTime ParseMailDate(const QString& value)
{
    QStringView rest = QStringView(value).trimmed();
    if (rest.isEmpty())
        return 0;
    if (IsDayName(rest.left(3)))
        rest = rest.mid(rest.indexOf(u' ') + 1);

    QStringView probe = rest;
    TDateParts parts = MonthNumber(NextWord(probe)) != 0 ? ReadAsctimeDate(rest) : ReadMailDate(rest);
    if (parts.year < 80)
        parts.year += 2000;
    else if (parts.year < 100)
        parts.year += 1900;

    const double seconds = parts.seconds - ZoneOffsetSeconds(parts.zone);
    const TDateTime utc = EncodeDate(parts.year, parts.month, parts.day) + SecondsToDays(seconds);
    return utc + SecondsToDays(LocalOffsetAt(utc));
}
