// The reader of IMAP server responses: one response at a time, whatever kind and in whatever order the
// server sends them, with its literals ({n} and then exactly n bytes) read in place, so that a message text
// holding anything at all never breaks the framing. Everything it takes in is bounded: a literal by the
// reader's limit (a header above it fails the response rather than being held), the count of literals and
// the depth of nested lists of one response by fixed limits, a line by the connection.
#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

// One value of a data response: an atom (numbers, flags, "BODY[HEADER]"), a string (quoted or a literal),
// NIL, or a parenthesized list of values.
struct TImapValue
{
    enum class Kind
    {
        Atom,
        String,
        Nil,
        List
    };
    Kind Type = Kind::Atom;
    QByteArray Text; // of an atom or a string
    QList<TImapValue> Items;

    bool IsAtom(const char* name) const;
    // A string, or an atom standing for one (an astring); NIL gives an empty text.
    QByteArray AsString() const { return Text; }
};

struct TImapResponse
{
    enum class Kind
    {
        Untagged,
        Tagged,
        Continuation
    };
    Kind Type = Kind::Untagged;
    QByteArray Tag;
    // Upper case: OK, NO, BAD, BYE, PREAUTH, or the data's name (CAPABILITY, LIST, SEARCH, EXISTS, FETCH...).
    QByteArray Name;
    qint64 Number = -1;       // of "* 12 EXISTS", "* 3 FETCH (...)"
    QByteArray Code;          // of a status response, without its brackets: "UIDVALIDITY 3857529045"
    QByteArray Text;          // the rest of a status response or a continuation
    QList<TImapValue> Values; // of a data response, after its name

    bool IsStatus() const;
    bool Is(const char* name) const { return Name == name; }
    // The first word of the response code, upper case ("UIDVALIDITY"), and the rest.
    QByteArray CodeName() const;
    QByteArray CodeArgument() const;
    // The human text of a status response in one line for a reason: "NO [TRYCREATE] no such mailbox".
    QString Summary() const;
};

class TImapResponseReader
{
public:
    static constexpr qsizetype kDefaultMaxLiteral = 1024 * 1024;
    static constexpr int kMaxLiterals = 16; // per response
    static constexpr int kMaxDepth = 32;    // nested lists per response

    using TLineSource = std::function<QByteArray()>;          // the next line without its line end
    using TByteSource = std::function<QByteArray(qsizetype)>; // exactly n bytes

    TImapResponseReader(TLineSource lines, TByteSource bytes);

    // The largest literal taken in; a larger one raises EProtocolReply (result -1) before it is read.
    void SetMaxLiteral(qsizetype bytes) { m_maxLiteral = bytes; }
    qsizetype MaxLiteral() const { return m_maxLiteral; }

    // Reads one whole response. Raises EProtocolReply (result -1) for anything that is not a response.
    TImapResponse Read();

private:
    void ParseStatus(TImapResponse& response);
    TImapValue ParseValue(int depth);
    TImapValue ParseList(int depth);
    TImapValue ParseQuoted();
    TImapValue ParseLiteral();
    QByteArray ParseAtom();
    QByteArray NextWord();
    bool AtEnd() const { return m_pos >= m_line.size(); }
    char Peek() const { return m_line[m_pos]; }
    void SkipSpaces();
    [[noreturn]] void Fail(const QString& what) const;

    TLineSource m_lines;
    TByteSource m_bytes;
    qsizetype m_maxLiteral = kDefaultMaxLiteral;
    QByteArray m_line;
    qsizetype m_pos = 0;
    int m_literals = 0;
};
