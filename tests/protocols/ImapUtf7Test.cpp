// Mailbox names in modified UTF-7 both ways, and strings sent as quoted strings or literals.
#include "protocols/ImapUtf7.h"

#include "common/Errors.h"

#include <gtest/gtest.h>

namespace {

TEST(ImapUtf7, NamesTravelBothWays)
{
    const struct
    {
        const char* name; // UTF-8
        QByteArray wire;
    } cases[] = {
        {"INBOX", "INBOX"},
        {"Tom & Jerry", "Tom &- Jerry"},
        {"&", "&-"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"\xc3\xa4\xc3\xb6\xc3\xbc", "&AOQA9gD8-"},                                   // a run of three
        {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", // the classic example
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xf0\x9f\x93\xa7 mail", "&2D3c5w- mail"}, // outside the BMP: a surrogate pair in one run
        {"tab\there", "tab&AAk-here"},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeMailboxName(name), c.wire);
        bool ok = false;
        EXPECT_EQ(DecodeMailboxName(c.wire, &ok), name);
        EXPECT_TRUE(ok);
    }
}

TEST(ImapUtf7, MalformedNamesAreKeptAsSent)
{
    // Open run, bad base64 character, bits left over, ASCII encoded, odd byte count, 8-bit, "&" inside a run.
    for (const QByteArray& wire :
         {QByteArray("a&AOQ"), QByteArray("&A!Q-"), QByteArray("&AOR-"), QByteArray("&AGE-"),
          QByteArray("&AO-"), QByteArray("caf\xe9"), QByteArray("&&-")}) {
        SCOPED_TRACE(wire.toStdString());
        bool ok = true;
        EXPECT_EQ(DecodeMailboxName(wire, &ok), QString::fromLatin1(wire));
        EXPECT_FALSE(ok);
    }
}

TEST(ImapUtf7, StringsAreQuotedOrSentAsLiterals)
{
    const struct
    {
        QByteArray value;
        QByteArray sent;
        bool literal;
    } cases[] = {
        {"", "\"\"", false},
        {"user@example.org", "\"user@example.org\"", false},
        {"p\"w\\x", "\"p\\\"w\\\\x\"", false},
        {"a b (c) {3}", "\"a b (c) {3}\"", false},
        {"x\r\nA1 DELETE INBOX", "x\r\nA1 DELETE INBOX", true},
        {"line\nbreak", "line\nbreak", true},
        {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f", true},
        {"bell\x07", "bell\x07", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const TImapString sent = ImapString(c.value);
        EXPECT_EQ(sent.Bytes, c.sent);
        EXPECT_EQ(sent.Literal, c.literal);
    }
    EXPECT_THROW(ImapString(QByteArray("nul\0byte", 8)), ESiftGate);
}

} // namespace
