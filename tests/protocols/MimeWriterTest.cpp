/*
 * Exercises the mail writer's pieces with GoogleTest: header-word encoding chosen by locale,
 * address text, quoted-printable and base64 line splitting, header folding, date text and the full
 * composer. Encoded headers are checked by reading them back through TMailMessage::HeaderValue and
 * DecodeHeaderValue, so these tests also need the reader to agree with the writer. The MimeCompose
 * fixture writes a small GIF into a temporary directory and builds one outgoing message, which
 * each compose test alters before calling Compose. Composed output is a list of byte lines without
 * line ends, so tests compare lines directly.
 */
#include "protocols/MimeWriter.h"

#include "QtPrinters.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Lets non-ASCII test text be written as escaped UTF-8 bytes and turned into a QString.
QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// With this locale the encoder uses ISO-8859-1 and the Q form, as the cases below expect.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

TEST(HeaderEncoder, WordsAndRunsInTheLanguageCharset)
{
    const THeaderEncoder encoder(kEnglish);
    // Only runs that need encoding become encoded words. Adjacent encoded words with their blanks
    // form one word, where the double blank becomes "__", and the plain words around them stay as
    // written. In Q text, '=', '?' and '_' are escaped as =3D, =3F and =5F, and a blank becomes
    // '_'.
    const struct
    {
        const char* value;
        const char* expected;
    } cases[] = {
        {"Plain ASCII subject", "Plain ASCII subject"},
        {"Hello W\xc3\xb6rld", "Hello =?ISO-8859-1?Q?W=F6rld?="},
        {"Re: Gr\xc3\xbc\xc3\x9f"
         "e  W\xc3\xb6rld  now",
         "Re: =?ISO-8859-1?Q?Gr=FC=DFe__W=F6rld?=  now"},
        {"a=b c?d e_f", "=?ISO-8859-1?Q?a=3Db_c=3Fd_e=5Ff?="},
        {"tab\there", "tab\there"},
        // A line break is encoded, never written: nothing can start a header line of its own.
        {"x\r\nBcc: victim@example.com", "=?ISO-8859-1?Q?x=0D=0ABcc:?= victim@example.com"},
        {"\xd0\xbf\xd1\x80\xd0\xb8", "=?UTF-8?Q?=D0=BF=D1=80=D0=B8?="}, // not in ISO-8859-1: UTF-8
    };
    // Streaming the input into the assertion names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(encoder.Encode(U(c.value)), U(c.expected)) << c.value;
}

// East Asian locales get their national charset with base64 ('B'); a Western European locale gets
// ISO-8859-1 with 'Q'.
TEST(HeaderEncoder, CharsetFollowsTheLanguage)
{
    const struct
    {
        QLocale locale;
        const char* charset;
        char letter;
    } cases[] = {
        {QLocale(QLocale::Chinese, QLocale::China), "GB2312", 'B'},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "Big5", 'B'},
        {QLocale(QLocale::Japanese, QLocale::Japan), "ISO-2022-JP", 'B'},
        {QLocale(QLocale::Korean, QLocale::SouthKorea), "EUC-KR", 'B'},
        {QLocale(QLocale::German, QLocale::Germany), "ISO-8859-1", 'Q'},
    };
    for (const auto& c : cases) {
        const THeaderEncoder encoder(c.locale);
        EXPECT_EQ(encoder.Charset(), QByteArray(c.charset));
        EXPECT_EQ(encoder.Letter(), c.letter);
    }
    // The Japanese text is converted to ISO-2022-JP bytes and then base64, so the expected word is
    // that fixed output.
    EXPECT_EQ(THeaderEncoder(QLocale(QLocale::Japanese)).Encode(U("\xe3\x81\x93\xe3\x82\x93")),
              U("=?ISO-2022-JP?B?GyRCJDMkcxsoQg==?="));
}

// Encoded words must stay within the 75-character encoded-word limit, and the folded result must
// still decode to the exact input in every locale.
TEST(HeaderEncoder, LongValuesSplitIntoShortWordsThatDecodeBack)
{
    const QString values[] = {
        U("Re: ") + U("\xc3\xa4\xc3\xb6\xc3\xbc ").repeated(30) + U("[tag]"),
        U("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf").repeated(12),
        U("\xe4\xbd\xa0\xe5\xa5\xbd").repeated(40),
        U("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ").repeated(10),
    };
    const QLocale locales[] = {kEnglish, QLocale(QLocale::Japanese),
                               QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::Korean)};
    for (const QLocale& locale : locales) {
        const THeaderEncoder encoder(locale);
        for (const QString& value : values) {
            const QString encoded = encoder.Encode(value);
            // Encode may fold with CRLF and a tab. Splitting on CRLF gives physical lines, and
            // splitting on blanks gives words. A word that opens a continuation line starts with
            // the tab, hence the "\t=?" check and trimmed().
            const QStringList physical = encoded.split(QStringLiteral("\r\n"));
            for (const QString& line : physical) {
                for (const QString& word : line.split(u' ')) {
                    if (word.startsWith(QStringLiteral("\t=?")) || word.startsWith(QStringLiteral("=?"))) {
                        EXPECT_LE(word.trimmed().size(), 75) << word.toStdString();
                    }
                }
            }
            TMailMessage message;
            // Splitting "Subject: " plus the encoded text at CRLF mimics received header lines, so
            // HeaderValue has to unfold them before decoding.
            message.RawHeaders = (QStringLiteral("Subject: ") + encoded).split(QStringLiteral("\r\n"));
            EXPECT_EQ(DecodeHeaderValue(message.HeaderValue(QStringLiteral("Subject"))), value)
                << locale.name().toStdString() << " " << encoded.toStdString();
        }
    }
}

// Whatever the value, what the encoder writes reads back as the same value (after the header lookup's
// unfolding, which drops leading blanks), and no physical line is longer than the fold needs.
TEST(HeaderEncoder, RandomValuesRoundTrip)
{
    // The pieces stress the encoder: encoded-word markers, CRLF, a control character, a four-byte
    // UTF-8 sequence, quotes and runs of blanks.
    const QStringList pieces = {U("a"),
                                U("Word"),
                                U(" "),
                                U("  "),
                                U("\t"),
                                U("="),
                                U("?"),
                                U("_"),
                                U("=?"),
                                U("?="),
                                U("\r\n"),
                                U("\x01"),
                                U("\xc3\xa4"),
                                U("\xe2\x82\xac"),
                                U("\xe4\xb8\xad"),
                                U("\xf0\x9f\x98\x80"),
                                U("\xe3\x81\x93"),
                                U("."),
                                U("\"")};
    const QLocale locales[] = {kEnglish, QLocale(QLocale::Japanese),
                               QLocale(QLocale::Chinese, QLocale::Taiwan)};
    // A fixed-seed linear congruential generator keeps the 1500 rounds repeatable.
    quint32 seed = 777;
    const auto next = [&seed](quint32 bound) {
        seed = seed * 1103515245u + 12345u;
        // Shifting by 8 drops the low bits, which repeat with short periods in this kind of
        // generator.
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 1500; ++round) {
        QString value;
        // Each value has between 1 and 40 pieces.
        const quint32 length = 1 + next(40);
        for (quint32 i = 0; i < length; ++i)
            value += pieces[qsizetype(next(quint32(pieces.size())))];
        // The locale rotates over the three each round, so every charset sees about 500 values.
        const THeaderEncoder encoder(locales[round % 3]);
        const QString encoded = encoder.Encode(value);
        TMailMessage message;
        message.RawHeaders = (U("Subject: ") + encoded).split(U("\r\n"));
        QString expected = value;
        while (!expected.isEmpty() && (expected[0] == u' ' || expected[0] == u'\t'))
            expected.remove(0, 1); // control characters are encoded, so only plain blanks go
        EXPECT_EQ(DecodeHeaderValue(message.HeaderValue(U("Subject"))), expected) << encoded.toStdString();
        // Every line after the first must start with a tab, so a CRLF in the value can never begin
        // a header line of its own.
        for (const QString& line : message.RawHeaders.mid(1))
            EXPECT_TRUE(line.startsWith(u'\t')) << encoded.toStdString();
    }
}

// An empty name gives the bare address. A plain name is quoted, with '"' and '\'
// backslash-escaped. A name that needs encoding becomes one word in which '.', ':' and '@' are
// also escaped, which is stricter than in the Subject case where "Bcc:" stayed plain.
TEST(HeaderEncoder, AddressText)
{
    const THeaderEncoder encoder(kEnglish);
    const struct
    {
        const char* name;
        const char* expected;
    } cases[] = {
        {"", "a@b.com"},
        {"John Smith", "\"John Smith\" <a@b.com>"},
        {"Say \"hi\" \\ bye", "\"Say \\\"hi\\\" \\\\ bye\" <a@b.com>"},
        {"J\xc3\xb6rg M\xc3\xbcller", "=?ISO-8859-1?Q?J=F6rg_M=FCller?= <a@b.com>"},
        {"Dr. J\xc3\xb6rg", "=?ISO-8859-1?Q?Dr=2E_J=F6rg?= <a@b.com>"},
        {"Evil\r\nBcc: x@y.com", "=?ISO-8859-1?Q?Evil=0D=0ABcc=3A_x=40y=2Ecom?= <a@b.com>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoder.AddressText({U("a@b.com"), U(c.name)}), U(c.expected)) << c.name;
}

// A line holds at most 76 characters: 75 of content plus a soft-break '='. For example, 100
// letters split 75 + '=' and 25, while exactly 75 letters need no break. A three-character escape
// is never split: 74 letters plus =E9 would make 77, so the break comes before it. Besides '=' and
// high bytes, characters such as '@', '{', '~' and '!' are escaped, as is a blank or tab at line
// end. Empty input gives one empty line.
TEST(QuotedPrintable, LinesAndSoftBreaks)
{
    const QByteArray letters100(100, 'a');
    const struct
    {
        QByteArray line;
        QList<QByteArray> expected;
    } cases[] = {
        {"plain text.", {"plain text."}},
        {"a=b x@y {1} ~!", {"a=3Db x=40y =7B1=7D =7E=21"}},
        {"tab\tin and end ", {"tab=09in and end=20"}},
        {"end\t", {"end=09"}},
        {"caf\xe9", {"caf=E9"}},
        {letters100, {QByteArray(75, 'a') + '=', QByteArray(25, 'a')}},
        {QByteArray(74, 'a') + "\xe9", {QByteArray(74, 'a') + '=', "=E9"}},
        {QByteArray(73, 'a') + "\xe9\xe9", {QByteArray(73, 'a') + '=', "=E9=E9"}},
        {QByteArray(75, 'a'), {QByteArray(75, 'a')}},
        {"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuotedPrintableLines(c.line), c.expected) << c.line.constData();
}

// Each 57 input bytes become 76 base64 characters. The 58th byte gives a second line of 4, with
// padding. Empty input gives no lines, unlike QuotedPrintableLines.
TEST(Base64Lines, FiftySevenBytesPerLine)
{
    QByteArray gif(58, '\0');
    // Multiplying by 7 varies the bytes so every base64 character position is exercised.
    for (int i = 0; i < gif.size(); ++i)
        gif[i] = char(i * 7);
    const QList<QByteArray> lines = Base64Lines(gif);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].size(), 76);
    EXPECT_EQ(lines[1].size(), 4);
    EXPECT_EQ(QByteArray::fromBase64(lines[0] + lines[1]), gif);
    EXPECT_TRUE(Base64Lines(QByteArray()).isEmpty());
}

TEST(FoldHeaderLine, BreaksAtTheLastBlankOutsideQuotes)
{
    // Folding keeps the blank at the start of the continuation line, so joining the pieces with
    // nothing between them must give the input back.
    const QByteArray words = "Subject: " + QByteArray("word ").repeated(20).trimmed();
    const QList<QByteArray> folded = FoldHeaderLine(words);
    ASSERT_GE(folded.size(), 2);
    for (const QByteArray& line : folded)
        EXPECT_LE(line.size(), 78);
    EXPECT_EQ(folded[0].size(), 78); // "Subject:" and 14 blanks with words; the 15th blank is the break
    EXPECT_TRUE(folded[1].startsWith(" word"));
    QByteArray joined = folded.join("");
    EXPECT_EQ(joined, words);

    // A blank inside quotes is not a break; a word longer than the width stays whole.
    const QByteArray name = "\"" + QByteArray("x ").repeated(45) + "\"";
    // The quoted name is 92 characters, longer than the 78 width, so it goes whole onto its own
    // line and "To:" stands alone.
    EXPECT_EQ(FoldHeaderLine("To: " + name + " <a@b.com>"),
              QList<QByteArray>({"To:", " " + name, " <a@b.com>"}));
    const QByteArray longWord = QByteArray(100, 'y');
    EXPECT_EQ(FoldHeaderLine("X: " + longWord), QList<QByteArray>({"X:", " " + longWord}));

    // A quoted name ending in an escaped backslash closes at its quote; the blanks after it are breaks.
    const QByteArray tail = QByteArray("word ").repeated(15).trimmed();
    // The first line is 21 characters up to ", ". Eleven words and their blanks add 54, giving 75.
    // One more " word" would make 80, over 78, so the last four words go on the next line.
    EXPECT_EQ(FoldHeaderLine("To: \"a\\\\\" <a@b.com>, " + tail),
              QList<QByteArray>({"To: \"a\\\\\" <a@b.com>, " + QByteArray("word ").repeated(11).trimmed(),
                                 " word word word word"}));
}

// The offset in seconds becomes ±HHMM: 7200 is +0200 and -5400, 90 minutes, is -0130. The clock
// time is printed as given, not shifted by the offset.
TEST(MailDateText, ZoneFromTheLocalOffset)
{
    // The time of day is a fraction of a day: 37230 seconds divided by 86400.
    const TDateTime when = EncodeDate(2003, 6, 3) + (10 * 3600 + 20 * 60 + 30) / 86400.0;
    EXPECT_EQ(MailDateText(when, 7200), U("Tue, 3 Jun 2003 10:20:30 +0200"));
    EXPECT_EQ(MailDateText(when, -5400), U("Tue, 3 Jun 2003 10:20:30 -0130"));
    EXPECT_EQ(MailDateText(EncodeDate(2024, 12, 29), 0), U("Sun, 29 Dec 2024 00:00:00 +0000"));
}

class MimeCompose : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        gifPath = dir.filePath(QStringLiteral("code.gif"));
        QFile file(gifPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A 6-byte signature plus 52 bytes makes 58 bytes, so the attachment's base64 takes two
        // lines.
        gif = QByteArray("GIF89a") + QByteArray(52, '\x01');
        file.write(gif);
        file.close();

        message.Sender = {U("me@example.com"), U("Sift Gate")};
        message.To = {{U("john@example.org"), U("")}};
        message.Subject = U("Re: Hello W\xc3\xb6rld [SG:123]");
        // The lone "." tests dot-stuffing in the body.
        message.Body = {U("Hi,"), U("."), U("Code: 123 \xc3\xa4\xc3\xb6\xc3\xbc")};
        message.AttachmentPath = gifPath;
        message.Date = EncodeDate(2003, 6, 3) + (10 * 3600 + 20 * 60 + 30) / 86400.0;
        message.MessageId = U("<20030603082030.5f1c@example.com>");
        // A fixed offset makes the Date header +0200 whatever the machine's zone.
        composer.SetUtcOffsetForTesting(7200);
    }

    QTemporaryDir dir;
    QString gifPath;
    QByteArray gif;
    TOutgoingMessage message;
    TMimeComposer composer{kEnglish};
};

// Only the non-ASCII word of the subject is encoded. Continuation lines of part headers start with
// eight blanks. The text part is quoted-printable in ISO-8859-1, and its "." line becomes "..".
// The attachment's name comes from the file name of the path.
TEST_F(MimeCompose, ChallengeShapedMessage)
{
    const QList<QByteArray> b64 = Base64Lines(gif);
    const QList<QByteArray> expected = {
        "From: \"Sift Gate\" <me@example.com>",
        "Subject: Re: Hello =?ISO-8859-1?Q?W=F6rld?= [SG:123]",
        "To: john@example.org",
        "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfkindysadvnqw3nerasdf\"",
        "MIME-Version: 1.0",
        "Content-Transfer-Encoding: 8bit",
        "Date: Tue, 3 Jun 2003 10:20:30 +0200",
        "Message-ID: <20030603082030.5f1c@example.com>",
        "X-Priority: 3",
        "X-Library: Sift-Gate mail writer 1.0",
        "",
        "This is a multi-part message in MIME format",
        "",
        "--=_NextPart_2rfkindysadvnqw3nerasdf",
        "Content-Type: multipart/alternative; ",
        "        boundary=\"=_NextPart_2altrfkindysadvnqw3nerasdf\"",
        "",
        "--=_NextPart_2altrfkindysadvnqw3nerasdf",
        "Content-Type: text/plain; charset=ISO-8859-1",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "Hi,",
        "..",
        "Code: 123 =E4=F6=FC",
        "",
        "--=_NextPart_2altrfkindysadvnqw3nerasdf--",
        "",
        "--=_NextPart_2rfkindysadvnqw3nerasdf",
        "Content-Type: image/gif;",
        "        name=\"code.gif\"",
        "Content-Transfer-Encoding: base64",
        "Content-Disposition: attachment;",
        "        filename=\"code.gif\"",
        "",
        b64[0],
        b64[1],
        "",
        "--=_NextPart_2rfkindysadvnqw3nerasdf--",
    };
    EXPECT_EQ(composer.Compose(message), expected);
}

// A message without an identity of its own gets a new one in the sender's domain, different each time.
TEST_F(MimeCompose, AMessageWithoutIdentityGetsAFreshOneInTheSendersDomain)
{
    // With no identity set, Compose must create one.
    message.MessageId.clear();
    // The identity is 14 digits, a dot and 32 lowercase hex digits, followed by the sender's
    // domain.
    const QRegularExpression form(QStringLiteral("^Message-ID: <\\d{14}\\.[0-9a-f]{32}@example\\.com>$"));
    QStringList seen;
    for (int i = 0; i < 2; ++i) {
        const QList<QByteArray> lines = composer.Compose(message);
        QList<QByteArray> ids;
        // Only the header block is searched, up to the first empty line.
        for (const QByteArray& line : lines.mid(0, lines.indexOf(QByteArray())))
            if (line.startsWith("Message-ID:"))
                ids.append(line);
        ASSERT_EQ(ids.size(), 1);
        EXPECT_TRUE(form.match(QString::fromLatin1(ids[0])).hasMatch()) << ids[0].constData();
        seen.append(QString::fromLatin1(ids[0]));
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_TRUE(NewMessageId(U("me@mail.example.net")).endsWith(U("@mail.example.net>")));
    // The '@' inside the quoted local part must not reach the result, so the identity holds
    // exactly one '@'.
    EXPECT_EQ(NewMessageId(U("\"a@b\"@example.net")).count(u'@'), 1);
    // An address without a domain still yields a closed identity, but not one with an empty domain
    // after '@'.
    EXPECT_TRUE(NewMessageId(U("no-domain")).endsWith(u'>'));
    EXPECT_FALSE(NewMessageId(U("no-domain")).endsWith(U("@>")));
}

TEST_F(MimeCompose, TextOutsideTheCharsetGoesAsDeclaredUtf8)
{
    message.Body = {U("caf\xc3\xa9"), U("20 \xe2\x82\xac")}; // the euro sign is not in ISO-8859-1
    const QList<QByteArray> lines = composer.Compose(message);
    // One character outside the charset switches the whole text part to UTF-8, declared in its
    // Content-Type.
    const qsizetype part = lines.indexOf("Content-Type: text/plain; charset=UTF-8");
    ASSERT_GE(part, 0);
    // Skipping three lines passes Content-Type, Content-Transfer-Encoding and the blank line.
    EXPECT_EQ(lines.mid(part + 3, 2), QList<QByteArray>({"caf=C3=A9", "20 =E2=82=AC"}));
}

// A line that is only "." would end the SMTP data, and a raw CRLF would add lines. The subject,
// body and display name each try both.
TEST_F(MimeCompose, NothingFromTheMessageCanEndTheDataOrAddLines)
{
    message.Subject = U("x\r\n.\r\nMAIL FROM:<evil@example.com>");
    message.Body = {QString(75, u'a') + U("."), U("line\r\n.\r\nQUIT"), U(".hidden")};
    message.To = {{U("john@example.org"), U("Name\r\nBcc: x@y.com")}};
    const QList<QByteArray> lines = composer.Compose(message);
    for (const QByteArray& line : lines) {
        EXPECT_NE(line, ".");
        EXPECT_FALSE(line.contains('\r') || line.contains('\n'));
    }
    for (const QByteArray& line : lines.mid(0, lines.indexOf(QByteArray())))
        EXPECT_FALSE(line.startsWith("Bcc") || line.startsWith("MAIL") || line.startsWith("."))
            << line.constData();
    // 75 letters plus "." are soft-broken after the letters, which leaves "." alone on the next
    // line.
    EXPECT_TRUE(lines.contains(QByteArray(75, 'a') + '='));
    EXPECT_TRUE(lines.contains("..")); // the soft-broken piece "." is stuffed too
    EXPECT_TRUE(lines.contains("..hidden"));

    // A CRLF inside the address itself cannot be encoded, so Compose throws instead of writing it.
    message.To = {{U("a@b.com>\r\nRCPT TO:<x@y.com"), U("")}};
    EXPECT_THROW(composer.Compose(message), ESiftGate);
}

TEST_F(MimeCompose, ExtraHeadersAndMissingAttachment)
{
    // Header names are matched without regard to case. The second call replaces the first,
    // including its spelling, and the header follows X-Library.
    message.SetExtraHeader(QStringLiteral("X-Mailer"), QStringLiteral("Agent 1"));
    message.SetExtraHeader(QStringLiteral("x-mailer"), QStringLiteral("Agent 2"));
    QList<QByteArray> lines = composer.Compose(message);
    EXPECT_EQ(lines.count("x-mailer: Agent 2"), 1);
    EXPECT_EQ(lines.indexOf("x-mailer: Agent 2"), lines.indexOf("X-Library: Sift-Gate mail writer 1.0") + 1);
    // An empty value removes the header.
    message.SetExtraHeader(QStringLiteral("X-MAILER"), QString());
    EXPECT_TRUE(message.ExtraHeaders.isEmpty());

    message.AttachmentPath = dir.filePath(QStringLiteral("missing.gif"));
    // A missing attachment file makes Compose throw.
    EXPECT_THROW(composer.Compose(message), ESiftGate);
}

} // namespace
