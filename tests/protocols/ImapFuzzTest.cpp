// Random and mutated server bytes for the IMAP response reader: a well-formed conversation (greeting,
// capabilities, SELECT data, FETCH with literals, LIST, SEARCH, tagged answers) damaged byte by byte, cut,
// and with literal sizes changed. The reader gives responses or raises an ESiftGate, nothing else; the
// conversation itself is read whole, so the harness is checked too. The generator's seed is fixed.
#include "ImapResponseFeed.h"

#include <gtest/gtest.h>

#include <random>

using siftgate::test::ReadImapResponses;

namespace {

// A server's side of a short session, one response per line except where a literal runs on: {14}
// covers exactly "Subject: x" with its CRLF and the blank line (10 + 4 bytes) and {4} covers
// "Junk", so the whole text reads as 14 responses, the last a tagged NO with a response code.
const QByteArray kConversation = "* OK [CAPABILITY IMAP4rev1 IDLE MOVE] ready\r\n"
                                 "A1 OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] in\r\n"
                                 "* FLAGS (\\Seen \\Deleted)\r\n"
                                 "* 2 EXISTS\r\n"
                                 "* OK [UIDVALIDITY 42] valid\r\n"
                                 "A2 OK [READ-WRITE] selected\r\n"
                                 "* 1 FETCH (UID 7 RFC822.SIZE 40 BODY[HEADER] {14}\r\n"
                                 "Subject: x\r\n\r\n)\r\n"
                                 "* 2 FETCH (FLAGS (\\Seen) UID 9 BODY[HEADER.FIELDS (FROM)] \"F\\\"q\")\r\n"
                                 "* LIST (\\HasNoChildren \\Junk) \"/\" {4}\r\nJunk\r\n"
                                 "* LIST () NIL INBOX\r\n"
                                 "* SEARCH 3 5 8\r\n"
                                 "+ idling\r\n"
                                 "* BYE later\r\n"
                                 "A3 NO [TRYCREATE] no\r\n";

TEST(ImapResponseFuzz, TheWholeConversationReads)
{
    const QList<TImapResponse> responses = ReadImapResponses(kConversation);
    ASSERT_EQ(responses.size(), 14);
    // The literal comes back as one item with its CRLFs kept; UID, 7, RFC822.SIZE, 40 and
    // BODY[HEADER] are items 0 to 4 before it.
    EXPECT_EQ(responses[6].Values[0].Items[5].Text, QByteArray("Subject: x\r\n\r\n"));
    // The section BODY[HEADER.FIELDS (FROM)] with its inner list counts as one item too, and the
    // quoted string comes back without its backslash escape.
    EXPECT_EQ(responses[7].Values[0].Items[5].Text, QByteArray("F\"q"));
    // In LIST the flag list, the "/" delimiter and the literal name are separate values.
    EXPECT_EQ(responses[8].Values[2].Text, QByteArray("Junk"));
    EXPECT_EQ(responses[13].CodeName(), QByteArray("TRYCREATE"));
}

TEST(ImapResponseFuzz, DamagedBytesGiveResponsesOrAProtocolError)
{
    std::mt19937 random(19);
    // Clamps the range to at least one, so a size of zero gives 0 instead of an empty
    // distribution; with a nonempty size the result is a valid index below it.
    const auto pick = [&](qsizetype below) {
        return qsizetype(
            std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(below, 1) - 1)(random));
    };
    // Only bytes the grammar reacts to: delimiters of lists, literals and quoted strings, the
    // escape, CR and LF, digits for counts and the letters of OK and NO.
    const QByteArray alphabet = "(){}[]\"\\ *+\r\n0123456789ANOK";
    for (int run = 0; run < 20000; ++run) {
        QByteArray bytes = kConversation;
        // One to six changes, stopping early once a cut has emptied the bytes.
        for (int change = int(pick(6)) + 1; change > 0 && !bytes.isEmpty(); --change) {
            switch (pick(4)) {
            case 0:
                bytes[pick(bytes.size())] = alphabet[pick(alphabet.size())];
                break;
            case 1:
                bytes.insert(pick(bytes.size()), alphabet[pick(alphabet.size())]);
                break;
            case 2:
                bytes.remove(pick(bytes.size()), pick(8) + 1);
                break;
            default:
                // pick returns less than the size, so each cut drops at least the last byte.
                bytes.truncate(pick(bytes.size()));
                break;
            }
        }
        // The feed turns the end of the bytes into a normal return, so only an EProtocolReply may
        // come out here; any other exception fails the test.
        try {
            ReadImapResponses(bytes);
        } catch (const EProtocolReply& e) {
            // A protocol error carries a negative result, like the -1 the feed uses for an
            // overlong line.
            ASSERT_LT(e.result(), 0) << e.message().toStdString();
        }
    }
}

TEST(ImapResponseFuzz, ResponsesAreBounded)
{
    // One input each beyond the nesting depth, the literals per response and the literal size;
    // 1048577 is one byte over the 1048576-byte bound.
    const QByteArray deep = "* LIST " + QByteArray(40, '(') + "\r\n";
    const QByteArray manyLiterals = "* X" + QByteArray(" {1}\r\na").repeated(17) + "\r\n";
    const QByteArray bigLiteral = "* 1 FETCH (BODY[] {1048577}\r\n";
    for (const QByteArray& bytes : {deep, manyLiterals, bigLiteral}) {
        SCOPED_TRACE(bytes.left(30).toStdString());
        EXPECT_THROW(ReadImapResponses(bytes), EProtocolReply);
    }
    // Sixteen one-byte literals still make one response, so the bound lies between 16 and 17.
    EXPECT_EQ(ReadImapResponses("* X" + QByteArray(" {1}\r\na").repeated(16) + "\r\n").size(), 1);
}

} // namespace
