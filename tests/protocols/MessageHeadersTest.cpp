#include "protocols/MessageHeaders.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

struct TextCase
{
    const char* input;
    const char* expected;
};

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(HeaderValue, FindsFirstMatchUnfoldsAndKeepsTrailingBlanks)
{
    TMailMessage message;
    message.RawHeaders = {U("Received: x"),     U("subject: Hello"), U("\tWorld "),   U("  again"),
                          U("Subject: second"), U("From : spaced"),  U("To:a@b.com"), U(""),
                          U(" not a fold")};
    EXPECT_EQ(message.HeaderValue(U("SUBJECT")), U("Hello World again"));
    EXPECT_EQ(message.HeaderValue(U("From")), QString()); // blank before the colon is part of the name
    EXPECT_EQ(message.HeaderValue(U("To")), U("a@b.com"));
    EXPECT_EQ(message.HeaderValue(U("Cc")), QString());

    message.RawHeaders = {U("Subject:   padded  "), U("X: a\t"), U("  b")};
    EXPECT_EQ(message.HeaderValue(U("Subject")), U("padded  "));
    EXPECT_EQ(message.HeaderValue(U("X")), U("a\tb")); // no blank added after a TAB
}

TEST(DecodeHeaderValue, DecodesEncodedWordsInAnyCharset)
{
    const TextCase cases[] = {
        {"plain text", "plain text"},
        {"=?ISO-8859-2?Q?a_b=F3c?=", "a b\xc3\xb3"
                                     "c"},
        {"Re: =?UTF-8?B?SGVsbG8gV8O2cmxk?=", "Re: Hello W\xc3\xb6rld"},
        {"=?utf-8?q?caf=C3=A9?= au lait", "caf\xc3\xa9 au lait"},
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "ab"},              // blank between two words dropped
        {"=?ISO-8859-1?Q?a?=\t  =?UTF-8?Q?b?= c", "ab c"},            // also across charsets
        {"x =?ISO-8859-1?Q?a?= y =?ISO-8859-1?Q?b?= z", "x a y b z"}, // text around and between kept
        {"=?windows-1251?B?7/Do4uXy?=", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"=?KOI8-R?Q?=D0=D2=C9=D7=C5=D4?=", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=",
         "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"},
        {"=?GB2312?B?xOO6ww==?=", "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"=?Big5?B?p0Gmbg==?=", "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"=?EUC-KR?B?vsiz5w==?=", "\xec\x95\x88\xeb\x85\x95"},
        // Labels the C library does not know, and labels that carry a larger character set than named.
        {"=?ks_c_5601-1987?B?vsiz5w==?=", "\xec\x95\x88\xeb\x85\x95"},
        {"=?ISO-8859-8-I?Q?=E0?=", "\xd7\x90"},
        {"=?gb2312?B?gUA=?=", "\xe4\xb8\x82"}, // a GBK character under the gb2312 label
        {"=?utf-8*en?Q?hi?=", "hi"},
        {"=?UTF-8?B?QUI=?=", "AB"}, // one "=": two bytes from the last group
        // A UTF-8 character cut between two words of the same charset.
        {"=?UTF-8?Q?caf=C3?= =?UTF-8?Q?=A9?=", "caf\xc3\xa9"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(DecodeHeaderValue(U(c.input)), U(c.expected)) << c.input;
}

TEST(DecodeHeaderValue, MalformedWordsStayLiteral)
{
    const char* cases[] = {
        "=",
        "=?",
        "=?a?b?=",
        "=?ISO-8859-1?Q?a=4?=", // "=" without two hex digits
        "=?ISO-8859-1?Q?a=G1?=",
        "=?UTF-8?B?QQ?Q=?=", // bad base64 group
        "=?UTF-8?B?Q?=",     // a group of one character
        "=?X-NO-SUCH-CHARSET?Q?abc?=",
        "=?UTF-8?Q?=C3?=", // cut UTF-8 sequence
        "=?UTF-8?X?abc?=", // unknown encoding letter
        "=?UTF-8?Q?a b?=", // blank inside the word
    };
    for (const char* c : cases)
        EXPECT_EQ(DecodeHeaderValue(U(c)), U(c)) << c;
    // A bad word keeps the blank to its decoded neighbour; the good word still decodes.
    EXPECT_EQ(DecodeHeaderValue(U("=?X-NONE?Q?a?= =?UTF-8?Q?b?=")), U("=?X-NONE?Q?a?= b"));
}

TEST(IsValidAddress, Table)
{
    const struct
    {
        const char* address;
        bool valid;
    } cases[] = {
        {"john@example.com", true},
        {"John.Smith_1-x@mail.example.co.uk", true},
        {"name+tag@example.com", true},
        {"a!#$%&'*/=?^`{|}~@example.com", true},
        {"a@b.cc", true},
        {"", false},
        {"example.com", false},
        {"@example.com", false},
        {"a@b.c", false},   // dot too close to the end
        {"a@bc.d", false},  // domain shorter than 4... and dot too late
        {"a@bcd.e", false}, // first dot among the last two characters
        {"a@b..com", false},
        {"a..b@example.com", false},
        {"a@example.com.", false},
        {"a b@example.com", false},
        {"a@b@example.com", false},
        {"a@exa+mple.com", false}, // atext only in the local part
        {"j\xc3\xb6rg@example.com", false},
        {"<a@example.com>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidAddress(U(c.address)), c.valid) << c.address;
}

TEST(IsValidDomain, Table)
{
    const struct
    {
        const char* domain;
        bool valid;
    } cases[] = {
        {"cd.ef", true},
        {"a.b.cd", true},
        {"mail-1.Example_x.co.uk", true},
        {"b.cc", true}, // four characters, dot before the last two
        {"", false},
        {"com", false},  // too short
        {"abcd", false}, // no dot
        {"ab.c", false}, // only dot among the last two characters
        {"abc.d", false},
        {"cd.ef.", false}, // ends with a dot
        {"a..bc", false},
        {"ex ample.com", false},
        {"@example.com", false},
        {"exa+mple.com", false},
        {"b\xc3\xbc"
         "cher.de",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidDomain(U(c.domain)), c.valid) << c.domain;
}

TEST(ExtractAddresses, AnglePassThenBracketThenSplit)
{
    QStringList list;
    ExtractAddresses(U("a@b.com, Name <C@D.com>; e@f.com"), list);
    EXPECT_EQ(list, QStringList({U("c@d.com"), U("a@b.com"), U("e@f.com")}));

    list = {U("A@B.COM")};
    ExtractAddresses(U("team: a@b.com, [x@y.org], <bad>, junk"), list);
    EXPECT_EQ(list, QStringList({U("A@B.COM"), U("x@y.org")}));

    list.clear();
    ExtractAddresses(U("Mixed@Case.com"), list); // a whole valid text is added unchanged
    EXPECT_EQ(list, QStringList({U("Mixed@Case.com")}));

    list.clear();
    ExtractAddresses(U("<a@b.com <c@d.com> x> >"), list); // "<" restarts, stray ">" ignored
    EXPECT_EQ(list, QStringList({U("c@d.com")}));

    list.clear();
    ExtractAddresses(U("a@b.com (Doe, John), c@d.com (x)"), list); // comments are no part of an address
    EXPECT_EQ(list, QStringList({U("a@b.com"), U("c@d.com")}));

    list.clear();
    ExtractAddresses(U("\"x@y.com, z@w.com\" <r@s.com>"), list); // a display name is no addressee
    EXPECT_EQ(list, QStringList({U("r@s.com")}));
}

TEST(SenderAndSplit, FromValues)
{
    const struct
    {
        const char* raw;
        const char* sender;
        const char* name;
        const char* address;
    } cases[] = {
        {.raw = "\"Smith, John\" <John.Smith@Example.COM>",
         .sender = "john.smith@example.com",
         .name = "Smith, John",
         .address = "John.Smith@Example.COM"},
        // An address with a comment is the sender's address (cron and other system mail write it so).
        {.raw = "john@example.com (John Smith)",
         .sender = "john@example.com",
         .name = "John Smith",
         .address = "john@example.com"},
        {.raw = "Root@Host.Example.org  (Cron Daemon) ",
         .sender = "root@host.example.org",
         .name = "Cron Daemon",
         .address = "Root@Host.Example.org"},
        {.raw = "not an address (Name)", .sender = "", .name = "Name", .address = "not an address"},
        {.raw = "john@example.com", .sender = "john@example.com", .name = "", .address = "john@example.com"},
        {.raw = "john@example.com  ",
         .sender = "john@example.com",
         .name = "",
         .address = "john@example.com"},
        {.raw = "<a@b.com>", .sender = "a@b.com", .name = "", .address = "a@b.com"},
        {.raw = "'\"Quoted\"' <a@b.com>", .sender = "a@b.com", .name = "Quoted", .address = "a@b.com"},
        {.raw = "broken >a@b.com<", .sender = "", .name = "", .address = "broken >a@b.com<"},
        {.raw = "Name a@b.com>", .sender = "", .name = "", .address = ""},
        {.raw = "", .sender = "", .name = "", .address = ""},
        // Brackets inside a quoted name or a comment are not the address's.
        {.raw = "\"Smith <Sales>\" <John@Example.com>",
         .sender = "john@example.com",
         .name = "Smith <Sales>",
         .address = "John@Example.com"},
        {.raw = "\"a > b\" <x@y.com>", .sender = "x@y.com", .name = "a > b", .address = "x@y.com"},
        {.raw = "x@y.com (Sales <s@t.com>)",
         .sender = "x@y.com",
         .name = "Sales <s@t.com>",
         .address = "x@y.com"},
        {.raw = "\"never closed <x@y.com>",
         .sender = "x@y.com",
         .name = "\"never closed",
         .address = "x@y.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SenderAddress(U(c.raw)), U(c.sender)) << c.raw;
        const TAddressItem item = SplitAddress(U(c.raw));
        EXPECT_EQ(item.Name, U(c.name)) << c.raw;
        EXPECT_EQ(item.Address, U(c.address)) << c.raw;
    }
}

TEST(AddressItem, TextAndDisplayName)
{
    EXPECT_EQ((TAddressItem{U("a@b.com"), U("Ann")}).Text(), U("Ann <a@b.com>"));
    EXPECT_EQ((TAddressItem{U("a@b.com"), U("")}).Text(), U("a@b.com"));
    EXPECT_EQ((TAddressItem{U("a@b.com"), U("A@B.COM")}).Text(), U("a@b.com"));

    TMailMessage message;
    message.Sender = {U("a@b.com"), U("  ")}; // a blank name shows the address
    EXPECT_EQ(message.DisplayName(), U("a@b.com"));
    message.Sender = {U("a@b.com"), U("")};
    EXPECT_EQ(message.DisplayName(), U("a@b.com"));
    message.Sender = {U("a@b.com"), U("Ann")};
    EXPECT_EQ(message.DisplayName(), U("Ann"));
}

TDateTime LocalFromUtc(int y, int mo, int d, int h, int mi, int s)
{
    return DateTimeToDays(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toLocalTime());
}

TEST(ParseMailDate, Table)
{
    const struct
    {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"Tue, 3 Jun 2003 10:20:30 +0200", LocalFromUtc(2003, 6, 3, 8, 20, 30)},
        {"3 Jun 2003 10:20:30 -0130", LocalFromUtc(2003, 6, 3, 11, 50, 30)},
        {"  Wed, 1 Jan 03 00:00:00 GMT", LocalFromUtc(2003, 1, 1, 0, 0, 0)},
        {"Fri, 31 Dec 99 23:59:59 +0000 (UTC)", LocalFromUtc(1999, 12, 31, 23, 59, 59)},
        {"Mon, 2 Feb 2004 10:20:30 +ab00", LocalFromUtc(2004, 2, 2, 10, 20, 30)}, // unreadable zone: 0
        {"Mon, 2 Feb 2004 10:20 +0100", LocalFromUtc(2004, 2, 2, 9, 20, 0)},
        {"Mon, 2 Feb 2004 10:20:30 +0200(CEST)", LocalFromUtc(2004, 2, 2, 8, 20, 30)},
        {"", 0},
        // The obsolete zone names give their offsets; other names count as universal time.
        {"Mon, 2 Feb 2004 10:20:30 UT", LocalFromUtc(2004, 2, 2, 10, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 GMT", LocalFromUtc(2004, 2, 2, 10, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 EST", LocalFromUtc(2004, 2, 2, 15, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 edt", LocalFromUtc(2004, 2, 2, 14, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 CST", LocalFromUtc(2004, 2, 2, 16, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 CDT", LocalFromUtc(2004, 2, 2, 15, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 MST", LocalFromUtc(2004, 2, 2, 17, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 MDT", LocalFromUtc(2004, 2, 2, 16, 20, 30)},
        {"Mon, 2 Feb 2004 23:20:30 PST", LocalFromUtc(2004, 2, 3, 7, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 PDT", LocalFromUtc(2004, 2, 2, 17, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 Z", LocalFromUtc(2004, 2, 2, 10, 20, 30)},
        // asctime, as old Unix mailers write it, also with a zone name before the year.
        {"Sat Sep 21 08:18:08 2002", LocalFromUtc(2002, 9, 21, 8, 18, 8)},
        {"Sun Sep  1 08:18:08 PDT 2002", LocalFromUtc(2002, 9, 1, 15, 18, 8)},
        {"Sep 21 08:18:08 02", LocalFromUtc(2002, 9, 21, 8, 18, 8)},
        // A numeric zone that cannot be read counts as +0000, not as an offset guessed from its characters.
        {"Mon, 2 Feb 2004 10:20:30 +-0500", LocalFromUtc(2004, 2, 2, 10, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 -05", LocalFromUtc(2004, 2, 2, 10, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 +05000", LocalFromUtc(2004, 2, 2, 10, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 +0575", LocalFromUtc(2004, 2, 2, 10, 20, 30)},
        {"Mon, 2 Feb 2004 10:20:30 -1200", LocalFromUtc(2004, 2, 2, 22, 20, 30)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ParseMailDate(U(c.text)), c.expected, 1e-7) << c.text;

    // Unreadable calendar dates fall before 1990 so the check cycle replaces them.
    for (const char* bad : {"Tue, 3 Sept 2003 10:20:30 +0200", "31 Jun 2003 10:00:00", "garbage"})
        EXPECT_LT(ParseMailDate(U(bad)), EncodeDate(1990, 1, 1)) << bad;
}

// The process's time zone for one test: the date conversions read it afresh at each call.
class TZoneOverride
{
public:
    explicit TZoneOverride(const char* zone)
        : m_saved(qgetenv("TZ")), m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
    }
    ~TZoneOverride()
    {
        if (m_wasSet)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
    }
    TZoneOverride(const TZoneOverride&) = delete;
    TZoneOverride& operator=(const TZoneOverride&) = delete;

private:
    QByteArray m_saved;
    bool m_wasSet;
};

TDateTime Wall(int y, int mo, int d, int h, int mi)
{
    return EncodeDate(y, mo, d) + (h * 60 + mi) / 1440.0;
}

// A date becomes the local time of its own instant: the offset on either side of a daylight-saving change
// is the one in force then, and a zone changed between two readings counts at once.
TEST(ParseMailDate, LocalTimeOfTheInstantAcrossDaylightSavingAndZoneChanges)
{
    {
        const TZoneOverride berlin("Europe/Berlin");
        const struct
        {
            const char* text;
            TDateTime local;
        } cases[] = {
            {"Sun, 31 Mar 2024 00:59 +0000", Wall(2024, 3, 31, 1, 59)}, // the last minute of winter time
            {"Sun, 31 Mar 2024 01:00 +0000", Wall(2024, 3, 31, 3, 0)},  // 02:00 does not exist
            {"Sun, 31 Mar 2024 02:30 +0000", Wall(2024, 3, 31, 4, 30)}, // a wall time in the gap, read as UTC
            {"Sun, 27 Oct 2024 00:30 +0000", Wall(2024, 10, 27, 2, 30)}, // 02:30 summer time
            {"Sun, 27 Oct 2024 01:30 +0000", Wall(2024, 10, 27, 2, 30)}, // 02:30 winter time
            {"Mon, 1 Jul 2024 12:00 +0000", Wall(2024, 7, 1, 14, 0)},
        };
        for (const auto& c : cases)
            EXPECT_NEAR(ParseMailDate(U(c.text)), c.local, 1e-7) << c.text;
    }
    const QString noon = U("Mon, 1 Jan 2024 12:00 +0000");
    {
        const TZoneOverride berlin("Europe/Berlin");
        EXPECT_NEAR(ParseMailDate(noon), Wall(2024, 1, 1, 13, 0), 1e-7);
    }
    {
        const TZoneOverride newYork("America/New_York");
        EXPECT_NEAR(ParseMailDate(noon), Wall(2024, 1, 1, 7, 0), 1e-7);
    }
}

// Day and month names are matched as their upper case: "ſep" (long s) is September, "ßep" no month.
TEST(ParseMailDate, NamesMatchInAnyCase)
{
    const TDateTime september = ParseMailDate(U("Sat, 21 Sep 2002 08:18:08 +0000"));
    EXPECT_NEAR(ParseMailDate(U("sAT, 21 sep 2002 08:18:08 +0000")), september, 1e-9);
    EXPECT_NEAR(ParseMailDate(U("Sat, 21 \u017Fep 2002 08:18:08 +0000")), september, 1e-9);
    EXPECT_LT(ParseMailDate(U("Sat, 21 \u00DFep 2002 08:18:08 +0000")), EncodeDate(1990, 1, 1));
}

TEST(HasHeader, PresentAlsoWhenEmpty)
{
    TMailMessage message;
    message.RawHeaders = {U("List-Id:"), U("Subject: x"), U("X-List-Unsubscribe: y")};
    EXPECT_TRUE(message.HasHeader(U("list-id")));
    EXPECT_TRUE(message.HeaderValue(U("List-Id")).isEmpty());
    EXPECT_FALSE(message.HasHeader(U("List-Unsubscribe")));
    EXPECT_FALSE(message.HasHeader(U("Subject ")));
}

TEST(MessageIdToken, OnlyIdsThatAreSafeInOurHeaders)
{
    const TextCase cases[] = {
        {"<abc.123@mail.example.com>", "<abc.123@mail.example.com>"},
        {"  <a@b> (comment)", "<a@b>"},
        {"<a b@c>", ""},         // a blank would end the id
        {"<a\r\nBcc: x@y>", ""}, // no way into a header line of ours
        {"<>", ""},
        {"no brackets", ""},
        {"<\xc3\xa4@b>", ""},
        {"<a<b@c>", ""},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(MessageIdToken(U(c.input)), U(c.expected)) << c.input;
    EXPECT_TRUE(MessageIdToken(U("<") + QString(260, u'a') + U("@b>")).isEmpty()) << "too long";
}

TEST(AuthenticationSaysForged, Table)
{
    const struct
    {
        const char* header;
        const char* sender;
        bool forged;
    } cases[] = {
        {"", "a@example.com", false},
        {"mx.home.test; none", "a@example.com", false},
        {"mx.home.test; dmarc=pass header.from=example.com", "a@example.com", false},
        {"mx.home.test; dmarc=fail (p=reject) header.from=example.com", "a@example.com", true},
        {"mx.home.test; spf=fail smtp.mailfrom=example.com", "a@example.com", true},
        {"mx.home.test; spf=softfail smtp.mailfrom=example.com", "a@example.com", false},
        {"mx.home.test; spf=fail smtp.mailfrom=example.com; dkim=pass header.d=example.com", "a@example.com",
         false},
        {"mx.home.test; spf=fail; dkim=pass header.d=example.com", "a@news.example.com", false}, // parent
        {"mx.home.test; spf=fail; dkim=pass header.d=other.org", "a@example.com", true}, // not the sender's
        {"mx.home.test; spf=fail; dkim=pass header.i=@example.com", "a@example.com", false},
        {"mx.home.test; spf=fail; dkim=pass header.d=ample.com", "a@example.com", true}, // no suffix trick
        {"mx.home.test; spf=fail; dkim=fail header.d=example.com", "a@example.com", true},
        {"mx.home.test 1; SPF = FAIL; DKIM=Pass Header.D=Example.COM", "a@example.com", false},
        {"mx.home.test; dmarc=fail; dkim=pass header.d=example.com", "a@example.com", true},
        {"mx.home.test (note; dmarc=fail); spf=pass", "a@example.com", false}, // a comment says nothing
        {"dmarc=fail", "a@example.com", false},                                // only the service's name
        {"mx.home.test; dkim/1=pass header.d=example.com; spf=fail", "a@example.com", false},
        // A quoted value is one word of its result: its ";", "=" and blanks split nothing.
        {"mx.example.net; spf=fail smtp.mailfrom=alice@example.com; dkim=pass reason=\"good signature; key "
         "found\" header.d=example.com",
         "alice@example.com", false},
        {"mx.home.test; spf=pass reason=\"checked; dmarc=fail\"", "a@example.com", false},
        {"mx.home.test; spf=fail; dkim=pass header.d=other.org reason=\"header.d=example.com\"",
         "a@example.com", true},
        {"mx.home.test; spf=fail; dkim=pass reason=\"a \\\"quoted; part\\\"\" header.d=example.com",
         "a@example.com", false},
        {"mx.home.test; spf=fail (said \"no; really\") ; dkim=pass header.d = \"example.com\"",
         "a@example.com", false},
        {"\"mx; home\"; dmarc=fail", "a@example.com", true}, // a quoted service name
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthenticationSaysForged(U(c.header), U(c.sender)), c.forged)
            << c.header << " / " << c.sender;
}

TEST(ParseHeaders, FillsFieldsAndClearResets)
{
    TMailMessage message;
    message.RawHeaders = {U("From: =?ISO-8859-1?Q?J=F6rg?= <Joerg@Example.com>"),
                          U("Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= and"), U("\tmore"),
                          U("Date: Tue, 3 Jun 2003 10:20:30 +0200")};
    message.ParseHeaders();
    EXPECT_EQ(message.Subject, U("Gr\xc3\xbc\xc3\x9f"
                                 "e and more"));
    EXPECT_EQ(message.Sender.Name, U("J\xc3\xb6rg"));
    EXPECT_EQ(message.Sender.Address, U("Joerg@Example.com"));
    EXPECT_NEAR(message.Date, LocalFromUtc(2003, 6, 3, 8, 20, 30), 1e-7);

    // A malformed subject no longer stops the other headers from being read.
    message.RawHeaders = {U("Subject: =?ISO-8859-1?Q?bad=Z?="), U("From: a@b.com")};
    message.ParseHeaders();
    EXPECT_EQ(message.Subject, U("=?ISO-8859-1?Q?bad=Z?="));
    EXPECT_EQ(message.Sender.Address, U("a@b.com"));
    EXPECT_EQ(message.Date, 0);

    // Line breaks and NUL from encoded words or a bare CR become blanks: the fields are single lines.
    message.RawHeaders = {U("Subject: =?UTF-8?Q?a=0D=0Ab=00c?=\rd"), U("From: =?UTF-8?Q?Ann=0A?= <a@b.com>")};
    message.ParseHeaders();
    EXPECT_EQ(message.Subject, U("a  b c d"));
    EXPECT_EQ(message.Sender.Name, U("Ann"));

    message.Clear();
    EXPECT_TRUE(message.RawHeaders.isEmpty());
    EXPECT_TRUE(message.Subject.isEmpty());
    EXPECT_EQ(message.Sender, TAddressItem());
    EXPECT_EQ(message.Date, 0);
}

} // namespace
