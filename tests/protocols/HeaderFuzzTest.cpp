// Random and mutated header blocks for the header parser: unfolding, encoded words, addresses and dates.
// Each input is checked against what the parser promises, not only for a crash: encoded text decodes back to
// what was encoded, a sender's address is found behind any display name, a date keeps its instant in every
// written form, collected addresses are valid and unique, parsed fields are single lines, dates are finite
// and parsing the same block twice gives the same fields. The random generator starts from a fixed value,
// so a failure repeats; the counts keep the whole program to a few seconds (also under the sanitizers).
#include "protocols/MessageHeaders.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using TRandom = std::mt19937;

int Pick(TRandom& random, int below)
{
    return std::uniform_int_distribution<int>(0, below - 1)(random);
}

QString PickOf(TRandom& random, const QStringList& choices)
{
    return choices[Pick(random, int(choices.size()))];
}

QString RandomFrom(TRandom& random, const QString& alphabet, int minLength, int maxLength)
{
    QString text;
    const int length = minLength + Pick(random, maxLength - minLength + 1);
    for (int i = 0; i < length; ++i)
        text += alphabet[Pick(random, int(alphabet.size()))];
    return text;
}

// Text of every kind a subject or a name may carry: ASCII, blanks, specials, Latin-1, the euro, CJK, a
// character outside the basic plane, and line breaks and NUL that an encoded word can smuggle in.
QString RandomUnicode(TRandom& random, int maxLength)
{
    static const QString alphabet =
        QStringLiteral("abcXYZ019 \t.,;:<>()\"'@=?_-\u00e4\u00df\u20ac\u4f60\u597d") +
        QString::fromUcs4(U"\U0001F600") + QChar(u'\r') + QChar(u'\n') + QChar(u'\0');
    QString text;
    const int length = Pick(random, maxLength + 1);
    for (int i = 0; i < length; ++i) {
        const int at = Pick(random, int(alphabet.size()));
        if (alphabet[at].isHighSurrogate())
            text += alphabet.mid(at, 2);
        else if (!alphabet[at].isLowSurrogate())
            text += alphabet[at];
    }
    return text;
}

// One encoded word of the bytes, "Q" written the way mailers do (letters and digits plain, blanks as "_").
QString EncodedWord(const QByteArray& charset, char letter, const QByteArray& bytes)
{
    QByteArray text;
    if (letter == 'B') {
        text = bytes.toBase64();
    } else {
        for (char byte : bytes) {
            const uchar b = uchar(byte);
            if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
                text += char(b);
            else if (b == ' ')
                text += '_';
            else
                text += '=' + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
        }
    }
    return QString::fromLatin1("=?" + charset + '?' + letter + '?' + text + "?=");
}

// The text as UTF-8 encoded words cut at random byte positions (also inside a character), the words apart by
// blanks or a fold.
QStringList EncodeAsWords(TRandom& random, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QStringList words;
    for (qsizetype at = 0; at < bytes.size() || words.isEmpty();) {
        const qsizetype length = 1 + Pick(random, 12);
        const QByteArray charset = Pick(random, 2) ? "UTF-8" : "utf-8";
        words += EncodedWord(charset, Pick(random, 2) ? 'Q' : 'B', bytes.mid(at, length));
        at += length;
    }
    return words;
}

// What the parsed fields hold for a decoded text: a single line.
QString AsSingleLine(QString text)
{
    return text.replace(u'\r', u' ').replace(u'\n', u' ').replace(QChar(u'\0'), u' ');
}

bool IsSingleLine(const QString& text)
{
    return !text.contains(u'\r') && !text.contains(u'\n') && !text.contains(QChar(u'\0'));
}

QString RandomAddress(TRandom& random)
{
    static const QString local = QStringLiteral("abcXYZ019._-+!#$%&'*/=?^`{|}~");
    static const QString label = QStringLiteral("abcxyzABC019-_");
    QString address;
    do {
        address = RandomFrom(random, local, 1, 8) + u'@' + RandomFrom(random, label, 1, 6) + u'.' +
                  RandomFrom(random, QStringLiteral("abcdefCOM"), 2, 4);
    } while (!IsValidAddress(address));
    return address;
}

// A "From" value in one of the forms mail carries, and the address in it.
struct TFromValue
{
    QString raw;
    QString address;
    QString name; // the display name as the parser gives it; empty when the form has none
};

TFromValue RandomFromValue(TRandom& random)
{
    const QString address = RandomAddress(random);
    // A quoted name may hold anything but a quote and a backslash; a bare name only words.
    const QString quoted =
        RandomFrom(random, QStringLiteral("abc XYZ,;:<>()@.[]=?\u00e4\u20ac"), 1, 16).trimmed();
    const QString bare = RandomFrom(random, QStringLiteral("abc XYZ019\u00e4"), 1, 12).trimmed();
    const QString comment = RandomFrom(random, QStringLiteral("abc XYZ,;:<>@."), 1, 12).trimmed();
    switch (Pick(random, 6)) {
    case 0:
        return {address, address, QString()};
    case 1:
        return {QStringLiteral("<%1>").arg(address), address, QString()};
    case 2:
        return {QStringLiteral("%1 <%2>").arg(bare, address), address, bare};
    case 3:
        return {QStringLiteral("\"%1\" <%2>").arg(quoted, address), address, quoted};
    case 4:
        return {QStringLiteral("%1 (%2)").arg(address, comment), address, comment};
    default: {
        // Quotes around a name are taken off; this name has none, so it comes back as written.
        const QString name = RandomUnicode(random, 10).remove(u'"').remove(u'\'').trimmed();
        return {EncodeAsWords(random, name).join(u' ') + QStringLiteral(" <%1>").arg(address), address,
                AsSingleLine(name).trimmed()};
    }
    }
}

// ---- Dates ----

struct TZone
{
    QString text;
    int offsetSeconds = 0;
};

TZone RandomZone(TRandom& random)
{
    static const QList<TZone> named = {{QStringLiteral("GMT"), 0},         {QStringLiteral("UT"), 0},
                                       {QStringLiteral("EST"), -5 * 3600}, {QStringLiteral("EDT"), -4 * 3600},
                                       {QStringLiteral("PST"), -8 * 3600}, {QStringLiteral("Z"), 0}};
    if (Pick(random, 4) == 0)
        return named[Pick(random, int(named.size()))];
    const int hours = Pick(random, 15);
    const int minutes = 15 * Pick(random, 4);
    const bool west = Pick(random, 2);
    const QString text = QStringLiteral("%1%2%3")
                             .arg(QChar(west ? u'-' : u'+'))
                             .arg(hours, 2, 10, QLatin1Char('0'))
                             .arg(minutes, 2, 10, QLatin1Char('0'));
    const int offset = hours * 3600 + minutes * 60;
    return {Pick(random, 3) ? text : text + QStringLiteral(" (comment)"), west ? -offset : offset};
}

struct TDateValue
{
    QString text;
    TDateTime expected = 0;
};

// A date of 1990 to 2060 in one of the written forms, and its instant as local time (worked out by Qt).
TDateValue RandomDate(TRandom& random)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const QDate date = QDate(1990, 1, 1).addDays(Pick(random, 70 * 365));
    const QTime time(Pick(random, 24), Pick(random, 60), Pick(random, 60));
    const TZone zone = RandomZone(random);
    const QDateTime instant = QDateTime(date, time, QTimeZone::utc()).addSecs(-zone.offsetSeconds);
    const TDateTime expected = DateTimeToDays(instant.toLocalTime());

    const QString month = QLatin1String(kMonths[date.month() - 1]);
    const QString weekday = QLatin1String(kDays[date.dayOfWeek() - 1]);
    // Two-digit years are read as 1980 to 2079.
    const bool shortYear = date.year() < 2080 && Pick(random, 4) == 0;
    const QString year = shortYear ? QStringLiteral("%1").arg(date.year() % 100, 2, 10, QLatin1Char('0'))
                                   : QString::number(date.year());
    const QString clock =
        time.toString(Pick(random, 5) ? QStringLiteral("HH:mm:ss") : QStringLiteral("H:mm:ss"));
    if (Pick(random, 5) == 0) { // asctime, the zone after the time or after the year
        const bool zoneFirst = Pick(random, 2);
        const QString zoneName = QString(zone.text).remove(QStringLiteral(" (comment)"));
        return {QStringLiteral("%1 %2 %3 %4 %5 %6")
                    .arg(weekday, month)
                    .arg(date.day(), 2)
                    .arg(clock, zoneFirst ? zoneName : year, zoneFirst ? year : zoneName),
                expected};
    }
    const QString prefix = Pick(random, 3) ? weekday + QStringLiteral(", ") : QString();
    return {QStringLiteral("%1%2 %3 %4 %5 %6").arg(prefix).arg(date.day()).arg(month, year, clock, zone.text),
            expected};
}

// ---- Header blocks ----

QStringList SeedBlock(TRandom& random)
{
    const TFromValue from = RandomFromValue(random);
    return {QStringLiteral("Received: from mx.example.com (mx [192.0.2.1])"),
            QStringLiteral("\tby pop.example.org; Tue, 3 Jun 2003 10:20:30 +0200"),
            QStringLiteral("From: ") + from.raw,
            QStringLiteral("To: ") + RandomAddress(random) + QStringLiteral(", \"B, C\" <") +
                RandomAddress(random) + u'>',
            QStringLiteral("CC: team: ") + RandomAddress(random) + QStringLiteral(";"),
            QStringLiteral("Subject: ") + EncodeAsWords(random, RandomUnicode(random, 20)).join(u' '),
            QStringLiteral("Date: ") + RandomDate(random).text,
            QStringLiteral("Message-ID: <") + RandomAddress(random) + u'>'};
}

const QStringList& Pieces()
{
    static const QStringList pieces = {
        QStringLiteral("=?"),     QStringLiteral("?="),          QStringLiteral("?Q?"),
        QStringLiteral("?B?"),    QStringLiteral("UTF-8"),       QStringLiteral("ISO-2022-JP"),
        QStringLiteral("x-bad"),  QStringLiteral("=C3"),         QStringLiteral("=0A"),
        QStringLiteral("=0D"),    QStringLiteral("=00"),         QStringLiteral("_"),
        QStringLiteral("QUJD"),   QStringLiteral("AA=="),        QStringLiteral("DQo="),
        QStringLiteral("<"),      QStringLiteral(">"),           QStringLiteral("["),
        QStringLiteral("]"),      QStringLiteral("("),           QStringLiteral(")"),
        QStringLiteral("\""),     QStringLiteral("\\"),          QStringLiteral("@"),
        QStringLiteral("."),      QStringLiteral(","),           QStringLiteral(";"),
        QStringLiteral(":"),      QStringLiteral(" "),           QStringLiteral("\t"),
        QStringLiteral("\r"),     QString(QChar(u'\0')),         QStringLiteral("Jun"),
        QStringLiteral("2003"),   QStringLiteral("99999999999"), QStringLiteral("-2147483648"),
        QStringLiteral("+0200"),  QStringLiteral("-"),           QStringLiteral("10:20:30"),
        QStringLiteral("\u20ac"), QStringLiteral("example.com"), QStringLiteral("a@b.com")};
    return pieces;
}

QString RandomPieces(TRandom& random, int maxCount)
{
    QString text;
    const int count = Pick(random, maxCount + 1);
    for (int i = 0; i < count; ++i)
        text += PickOf(random, Pieces());
    return text;
}

void Mutate(QStringList& lines, TRandom& random)
{
    const int edits = 1 + Pick(random, 6);
    for (int e = 0; e < edits; ++e) {
        if (lines.isEmpty())
            lines += QString();
        const int row = Pick(random, int(lines.size()));
        QString& line = lines[row];
        const int at = Pick(random, int(line.size()) + 1);
        switch (Pick(random, 7)) {
        case 0:
            line.insert(at, RandomPieces(random, 4));
            break;
        case 1:
            line.remove(at, 1 + Pick(random, 8));
            break;
        case 2: // a fold at a random place
            lines.insert(row + 1,
                         (Pick(random, 2) ? QStringLiteral(" ") : QStringLiteral("\t")) + line.mid(at));
            lines[row].truncate(at);
            break;
        case 3:
            lines.insert(
                row, PickOf(random, {QStringLiteral("From:"), QStringLiteral("Subject:"),
                                     QStringLiteral("Date:"), QStringLiteral("To:"), QStringLiteral(" ")}) +
                         RandomPieces(random, 8));
            break;
        case 4:
            lines.removeAt(row);
            break;
        case 5:
            line.insert(at, RandomUnicode(random, 4));
            break;
        default:
            line = line.toUpper();
            break;
        }
    }
}

struct TParsed
{
    QString subject;
    TAddressItem sender;
    TDateTime date = 0;
};

TParsed Parse(const QStringList& lines)
{
    TMailMessage message;
    message.RawHeaders = lines;
    message.ParseHeaders();
    return {message.Subject, message.Sender, message.Date};
}

// What the parser promises for any block.
void CheckBlock(const QStringList& lines)
{
    const TParsed first = Parse(lines);
    const TParsed again = Parse(lines);
    EXPECT_EQ(first.subject, again.subject);
    EXPECT_EQ(first.sender, again.sender);
    EXPECT_EQ(std::memcmp(&first.date, &again.date, sizeof first.date), 0) << "the same date, bit for bit";
    EXPECT_TRUE(std::isfinite(first.date));
    EXPECT_TRUE(IsSingleLine(first.subject)) << "subject";
    EXPECT_TRUE(IsSingleLine(first.sender.Name)) << "sender name";
    EXPECT_TRUE(IsSingleLine(first.sender.Address)) << "sender address";

    TMailMessage message;
    message.RawHeaders = lines;
    for (const QString& name : {QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("CC"),
                                QStringLiteral("Subject"), QStringLiteral("Message-ID")}) {
        const QString value = message.HeaderValue(name);
        if (!message.HasHeader(name)) {
            EXPECT_TRUE(value.isEmpty()) << name.toStdString();
        }
        if (!value.isEmpty()) {
            EXPECT_GT(value[0].unicode(), 32) << "an unfolded value starts at its first character";
        }
    }

    // Collected addresses: valid, no two alike in any case, and what the list held before stays first.
    QStringList list = {QStringLiteral("Kept@Example.com")};
    ExtractAddresses(message.HeaderValue(QStringLiteral("To")), list);
    ExtractAddresses(message.HeaderValue(QStringLiteral("CC")), list);
    ExtractAddresses(message.HeaderValue(QStringLiteral("From")), list);
    EXPECT_EQ(list.value(0), QStringLiteral("Kept@Example.com"));
    QSet<QString> seen;
    for (const QString& address : list) {
        EXPECT_TRUE(IsValidAddress(address)) << address.toStdString();
        EXPECT_FALSE(seen.contains(address.toLower())) << address.toStdString();
        seen.insert(address.toLower());
    }

    EXPECT_FALSE(SenderAddress(message.HeaderValue(QStringLiteral("From"))).contains(u'>'));

    const QString id = MessageIdToken(message.HeaderValue(QStringLiteral("Message-ID")));
    if (!id.isEmpty()) {
        EXPECT_TRUE(id.startsWith(u'<') && id.endsWith(u'>')) << id.toStdString();
        EXPECT_LE(id.size(), 250);
        for (QChar c : id)
            EXPECT_TRUE(c.unicode() > 32 && c.unicode() < 127) << id.toStdString();
    }
}

std::string Show(const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line.toHtmlEscaped() + QStringLiteral("|");
    return text.toUtf8().replace('\r', "\\r").replace('\0', "\\0").toStdString();
}

} // namespace

TEST(HeaderFuzz, EncodedWordsDecodeToTheTextTheyCarry)
{
    TRandom random(2047);
    for (int i = 0; i < 3000; ++i) {
        const QString text = RandomUnicode(random, 30);
        const QStringList words = EncodeAsWords(random, text);
        const QString before = RandomFrom(random, QStringLiteral("abc :,"), 0, 5);
        QString value =
            (before.isEmpty() ? QString() : before + u' ') + words.join(PickOf(random, {" ", "\t", "  \t "}));
        EXPECT_EQ(DecodeHeaderValue(value), (before.isEmpty() ? QString() : before + u' ') + text)
            << value.toStdString();

        // The same words folded over lines of a Subject header, as a mailer cuts a long subject.
        QStringList lines = {QStringLiteral("Subject: ") + words[0]};
        for (qsizetype w = 1; w < words.size(); ++w) {
            if (Pick(random, 2))
                lines += (Pick(random, 2) ? QStringLiteral(" ") : QStringLiteral("\t")) + words[w];
            else
                lines.last() += u' ' + words[w];
        }
        EXPECT_EQ(Parse(lines).subject, AsSingleLine(text)) << Show(lines);
        if (::testing::Test::HasFailure())
            FAIL() << "value " << i;
    }
}

TEST(HeaderFuzz, SenderAddressIsFoundBehindAnyDisplayName)
{
    TRandom random(5322);
    for (int i = 0; i < 5000; ++i) {
        const TFromValue from = RandomFromValue(random);
        EXPECT_EQ(SenderAddress(from.raw).toLower(), from.address.toLower()) << from.raw.toStdString();
        const TParsed parsed = Parse({QStringLiteral("From: ") + from.raw});
        EXPECT_EQ(parsed.sender.Address, from.address) << from.raw.toStdString();
        EXPECT_EQ(parsed.sender.Name, from.name) << from.raw.toStdString();
        QStringList list;
        ExtractAddresses(from.raw, list);
        EXPECT_TRUE(list.contains(from.address, Qt::CaseInsensitive)) << from.raw.toStdString();
        if (::testing::Test::HasFailure())
            FAIL() << "value " << i;
    }
}

TEST(HeaderFuzz, DatesKeepTheirInstantInEveryForm)
{
    TRandom random(2822);
    for (int i = 0; i < 5000; ++i) {
        const TDateValue date = RandomDate(random);
        EXPECT_NEAR(ParseMailDate(date.text), date.expected, 0.5 / 86400) << date.text.toStdString();

        // Damaged, the date may be unreadable, but it is a finite day count and read the same each time.
        QStringList lines = {date.text};
        Mutate(lines, random);
        const QString damaged = lines.join(u' ');
        const TDateTime value = ParseMailDate(damaged);
        EXPECT_TRUE(std::isfinite(value)) << damaged.toStdString();
        const TDateTime again = ParseMailDate(damaged);
        EXPECT_EQ(std::memcmp(&value, &again, sizeof value), 0) << damaged.toStdString();
        if (::testing::Test::HasFailure())
            FAIL() << "date " << i;
    }
}

namespace {

// ---- Authentication-Results ----

// Authentication results as a receiving server writes them, and what they say about a sender of
// example.com: quoted values and comments may hold ";", "=", blanks, parentheses and escaped quotes, and
// none of that may move a word into another result or property.
struct TAuthenticationValue
{
    QString text;
    bool forged = false;
};

// Text for a quoted value or a comment: the characters that would split results or properties.
QString RandomTricky(TRandom& random)
{
    return PickOf(random, {QStringLiteral("good signature; key found"), QStringLiteral("dmarc=fail"),
                           QStringLiteral("; dkim=pass header.d=example.com"), QStringLiteral("a = b"),
                           QStringLiteral("(not a comment)"), QStringLiteral("x\\\"; spf=fail"),
                           QStringLiteral("header.d=example.com"), QString()});
}

// A place between words: blanks, and now and then a comment.
QString RandomGap(TRandom& random)
{
    QString gap = PickOf(random, {QStringLiteral(" "), QStringLiteral("  "), QStringLiteral("\t ")});
    if (Pick(random, 4) == 0)
        gap += u'(' + RandomTricky(random).replace(u'(', u'[').replace(u')', u']') +
               (Pick(random, 2) ? QStringLiteral(" (nested; \"x)") : QString()) + QStringLiteral(") ");
    return gap;
}

QString RandomEquals(TRandom& random)
{
    return PickOf(random, {QStringLiteral("="), QStringLiteral(" = "), QStringLiteral("= ")});
}

TAuthenticationValue RandomAuthenticationValue(TRandom& random)
{
    TAuthenticationValue value;
    value.text = Pick(random, 3) ? QStringLiteral("mx.example.net") : QStringLiteral("\"mx; example\" 1");
    bool dmarcFail = false;
    bool spfFail = false;
    bool dkimPass = false;
    const int results = 1 + Pick(random, 4);
    for (int r = 0; r < results; ++r) {
        const QString method = PickOf(random, {QStringLiteral("spf"), QStringLiteral("dkim"),
                                               QStringLiteral("dmarc"), QStringLiteral("arc")});
        const QString outcome = PickOf(random, {QStringLiteral("pass"), QStringLiteral("fail"),
                                                QStringLiteral("softfail"), QStringLiteral("none")});
        QString result = method + RandomEquals(random) + outcome;
        bool aligned = false;
        const int properties = Pick(random, 4);
        for (int p = 0; p < properties; ++p) {
            const QString name = PickOf(random, {QStringLiteral("header.d"), QStringLiteral("header.i"),
                                                 QStringLiteral("reason"), QStringLiteral("smtp.mailfrom")});
            if (name == u"reason") {
                QString tricky = RandomTricky(random);
                result += RandomGap(random) + name + RandomEquals(random) + u'"' + tricky + u'"';
                continue;
            }
            const QString domain = PickOf(random, {QStringLiteral("example.com"), QStringLiteral("other.org"),
                                                   QStringLiteral("ample.com")});
            const QString written = name == u"header.i" ? u'@' + domain : domain;
            aligned = aligned || (name.startsWith(u"header.") && domain == u"example.com");
            result += RandomGap(random) + name + RandomEquals(random) +
                      (Pick(random, 3) == 0 ? u'"' + written + u'"' : written);
        }
        value.text += u';' + RandomGap(random) + result;
        dmarcFail = dmarcFail || (method == u"dmarc" && outcome == u"fail");
        spfFail = spfFail || (method == u"spf" && outcome == u"fail");
        dkimPass = dkimPass || (method == u"dkim" && outcome == u"pass" && aligned);
    }
    value.forged = dmarcFail || (spfFail && !dkimPass);
    return value;
}

} // namespace

TEST(HeaderFuzz, AuthenticationResultsAreSplitOnlyOutsideQuotesAndComments)
{
    TRandom random(8601);
    for (int i = 0; i < 5000; ++i) {
        const TAuthenticationValue value = RandomAuthenticationValue(random);
        EXPECT_EQ(AuthenticationSaysForged(value.text, QStringLiteral("alice@example.com")), value.forged)
            << "value " << i << ": " << value.text.toStdString();
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(HeaderFuzz, RandomAndMutatedBlocksKeepThePromises)
{
    TRandom random(822);
    for (int i = 0; i < 6000; ++i) {
        QStringList lines;
        if (Pick(random, 4) == 0) {
            const int count = Pick(random, 6);
            for (int l = 0; l < count; ++l)
                lines += PickOf(random,
                                {QStringLiteral("From: "), QStringLiteral("To: "),
                                 QStringLiteral("Subject: "), QStringLiteral("Date: "), QStringLiteral("CC:"),
                                 QStringLiteral("\t"), QStringLiteral("Message-ID: ")}) +
                         RandomPieces(random, 16);
        } else {
            lines = SeedBlock(random);
            Mutate(lines, random);
        }
        CheckBlock(lines);
        if (::testing::Test::HasFailure())
            FAIL() << "block " << i << ": " << Show(lines);
    }
}
