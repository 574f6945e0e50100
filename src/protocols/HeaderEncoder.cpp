/*
 * Writes header values as RFC 2047 encoded words where they need them. Encode splits a value into
 * words, each holding the blanks before it, and gathers neighbouring words that need encoding into
 * one run. EncodeRun turns each run into encoded words with EncodedText. The constructor sets the
 * charset and the letter from the locale, and both stay fixed after that. AddressText quotes a
 * printable ASCII name and passes any other name to Encode with the address specials.
 */
#include "protocols/HeaderEncoder.h"

#include "protocols/Charsets.h"

namespace {

// Counts the whole encoded word, prefix "=?charset?X?" and closing "?=" included, not just its
// encoded text.
constexpr qsizetype kMaxEncodedWordLength = 75;
// AddressText passes these as extra specials so that in a display name they are encoded, and in Q
// text they come out as =XX.
const QString kAddressSpecials = QStringLiteral("\"(),.:;<>@[\\]");

bool IsDelimiter(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Controls, non-ASCII, "=", "?" and "_" always count as special. The extra specials are checked
// only for ASCII code points.
bool IsSpecial(char32_t c, const QString& extraSpecials)
{
    return c < 32 || c >= 127 || c == U'=' || c == U'?' || c == U'_' ||
           (c < 128 && extraSpecials.contains(QChar(char16_t(c))));
}

struct TWord
{
    QString Delimiters;
    QString Text;
};

// Joining every word's Delimiters and Text gives back the value. For example "a  b " gives {"",
// "a"}, {"  ", "b"}, {" ", ""}, so trailing blanks end up in a word with empty text.
QList<TWord> SplitWords(const QString& value)
{
    QList<TWord> words;
    qsizetype i = 0;
    while (i < value.size()) {
        TWord word;
        while (i < value.size() && IsDelimiter(value[i]))
            word.Delimiters += value[i++];
        while (i < value.size() && !IsDelimiter(value[i]))
            word.Text += value[i++];
        words.append(word);
    }
    return words;
}

bool NeedsEncoding(const QString& text, const QString& extraSpecials)
{
    for (char32_t c : text.toUcs4())
        if (IsSpecial(c, extraSpecials))
            return true;
    return false;
}

} // namespace

THeaderEncoder::THeaderEncoder(const QLocale& locale) : m_charset("ISO-8859-1"), m_letter('Q')
{
    switch (locale.language()) {
    case QLocale::Chinese: {
        // Chinese is simplified when the script says so, or when no script is given and the
        // territory is China or Singapore. So zh_CN gives GB2312 and zh_TW gives Big5.
        const bool simplified =
            locale.script() == QLocale::SimplifiedChineseScript ||
            (locale.script() == QLocale::AnyScript &&
             (locale.territory() == QLocale::China || locale.territory() == QLocale::Singapore));
        m_charset = simplified ? "GB2312" : "Big5";
        m_letter = 'B';
        break;
    }
    case QLocale::Japanese:
        m_charset = "ISO-2022-JP";
        m_letter = 'B';
        break;
    case QLocale::Korean:
        m_charset = "EUC-KR";
        m_letter = 'B';
        break;
    default:
        break;
    }
}

QString THeaderEncoder::Encode(const QString& value, const QString& extraSpecials) const
{
    const QList<TWord> words = SplitWords(value);
    QString result;
    for (qsizetype i = 0; i < words.size(); ++i) {
        result += words[i].Delimiters;
        if (!NeedsEncoding(words[i].Text, extraSpecials)) {
            result += words[i].Text;
            continue;
        }
        // The run goes on through the following words that need encoding, with the blanks between them.
        QString run = words[i].Text;
        // Decoders drop the blanks between two adjacent encoded words, so the blanks have to
        // travel inside the encoded text to survive.
        while (i + 1 < words.size() && NeedsEncoding(words[i + 1].Text, extraSpecials)) {
            ++i;
            run += words[i].Delimiters + words[i].Text;
        }
        result += EncodeRun(run, extraSpecials);
    }
    return result;
}

QString THeaderEncoder::EncodeRun(const QString& run, const QString& extraSpecials) const
{
    // The whole run is tried in the locale's charset first. If any character fails, the entire run
    // goes as UTF-8 but keeps the locale's letter, so a Latin-1 locale writes UTF-8 with Q.
    const QByteArray charset = EncodeCharset(run, m_charset) ? m_charset : QByteArray("UTF-8");
    const QString prefix =
        QStringLiteral("=?%1?%2?").arg(QString::fromLatin1(charset)).arg(QLatin1Char(m_letter));
    // The 2 is for the closing "?=". For example "=?ISO-8859-1?Q?" is 15 characters, which leaves
    // 58 for the encoded text.
    const qsizetype budget = kMaxEncodedWordLength - prefix.size() - 2;

    // Words are cut between characters, never inside one, so each word decodes on its own.
    QStringList encodedWords;
    QString chunk;
    QString chunkText;
    // Each candidate is encoded whole rather than one character at a time. This way a stateful
    // charset's switching sequences count toward the length, and every chunk ends in the initial
    // state.
    for (char32_t c : run.toUcs4()) {
        const QString candidate = chunk + QString::fromUcs4(&c, 1);
        const QString text =
            EncodedText(EncodeCharset(candidate, charset).value_or(QByteArray()), extraSpecials);
        // A chunk is never left empty. A single character whose encoding is over budget still
        // forms a word on its own.
        if (text.size() > budget && !chunk.isEmpty()) {
            encodedWords.append(prefix + chunkText + QStringLiteral("?="));
            chunk = QString::fromUcs4(&c, 1);
            chunkText = EncodedText(EncodeCharset(chunk, charset).value_or(QByteArray()), extraSpecials);
        } else {
            chunk = candidate;
            chunkText = text;
        }
    }
    if (!chunk.isEmpty())
        encodedWords.append(prefix + chunkText + QStringLiteral("?="));
    // Folds the header: each further encoded word starts on a continuation line.
    return encodedWords.join(QStringLiteral("\r\n\t"));
}

QString THeaderEncoder::EncodedText(const QByteArray& bytes, const QString& extraSpecials) const
{
    // B is the base64 of the bytes. The specials matter only for Q.
    if (m_letter == 'B')
        return QString::fromLatin1(bytes.toBase64());
    QString text;
    for (char byte : bytes) {
        const uchar b = uchar(byte);
        // Q text: a space becomes "_", a special byte becomes upper-case hex, and anything else
        // stays as it is. For example the Latin-1 byte 0xE9 becomes "=E9".
        if (b == ' ')
            text += u'_';
        else if (IsSpecial(b, extraSpecials))
            text += QStringLiteral("=%1").arg(uint(b), 2, 16, QLatin1Char('0')).toUpper();
        else
            text += QLatin1Char(char(b));
    }
    return text;
}

QString THeaderEncoder::AddressText(const TAddressItem& item) const
{
    if (item.Name.isEmpty())
        return item.Address;
    // Plain means every character is printable ASCII (32 to 126), so a quoted string can hold the
    // name.
    bool plain = true;
    for (QChar c : item.Name)
        plain = plain && c.unicode() >= 32 && c.unicode() < 127;
    QString name;
    // Only backslash and double quote need escaping. For example Doe, "J" becomes "Doe, \"J\""
    // inside quotes.
    if (plain) {
        name = item.Name;
        name.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        name = u'"' + name + u'"';
    } else {
        // Only the words that need it are encoded. ASCII words between them stay as written.
        name = Encode(item.Name, kAddressSpecials);
    }
    return QStringLiteral("%1 <%2>").arg(name, item.Address);
}
