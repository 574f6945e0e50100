/*
 * Parses IMAP responses one line at a time from the line source. Literals are pulled from the byte
 * source and parsing goes on in the next line. Read resets the cursor state (m_line, m_pos,
 * m_literals) and sorts the response into a continuation, a tagged or untagged status, or an
 * untagged data response. ParseValue then recurses through lists, quoted strings, literals and
 * atoms, sharing the cursor. Every fault goes through Fail, which raises EProtocolReply with
 * result -1 and the first 200 bytes of the current line.
 */
#include "protocols/ImapResponse.h"

#include "protocols/LineConnection.h"

#include <QString>

namespace {

// Bytes that end an atom: space, parentheses, quote, brace, controls (RFC 3501 atom-specials; "]" and "\\"
// may stand in an atom of a response, "[" opens a section read to its "]").
bool AtomChar(char c)
{
    // "[", "]" and "\\" pass as atom bytes. ParseAtom treats "[" specially.
    const auto u = uchar(c);
    return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '"' && c != '{';
}

} // namespace

bool TImapValue::IsAtom(const char* name) const
{
    // Only atoms match, without regard to case. A string with the same text does not.
    return Type == Kind::Atom && Text.compare(name, Qt::CaseInsensitive) == 0;
}

bool TImapResponse::IsStatus() const
{
    return Name == "OK" || Name == "NO" || Name == "BAD" || Name == "BYE" || Name == "PREAUTH";
}

// "UIDVALIDITY 3857529045" gives "UIDVALIDITY". A code with no blank, such as "read-only", gives
// the whole code in upper case.
QByteArray TImapResponse::CodeName() const
{
    const qsizetype blank = Code.indexOf(' ');
    return (blank < 0 ? Code : Code.left(blank)).toUpper();
}

// Everything after the first blank, as sent. It is empty when the code has no blank.
QByteArray TImapResponse::CodeArgument() const
{
    const qsizetype blank = Code.indexOf(' ');
    return blank < 0 ? QByteArray() : Code.mid(blank + 1);
}

// NO with code TRYCREATE and text "no such mailbox" gives "NO [TRYCREATE] no such mailbox".
QString TImapResponse::Summary() const
{
    QByteArray summary = Name;
    if (!Code.isEmpty())
        summary += " [" + Code + ']';
    if (!Text.isEmpty())
        summary += ' ' + Text;
    return QString::fromUtf8(summary);
}

TImapResponseReader::TImapResponseReader(TLineSource lines, TByteSource bytes)
    : m_lines(std::move(lines)), m_bytes(std::move(bytes))
{
}

TImapResponse TImapResponseReader::Read()
{
    // Counts and positions belong to one response. The literal count starts again at 0 for each
    // Read.
    m_line = m_lines();
    m_pos = 0;
    m_literals = 0;
    TImapResponse response;
    // "+ Ready" gives the text "Ready". Nothing else on a continuation line is parsed.
    if (m_line.startsWith('+')) {
        response.Type = TImapResponse::Kind::Continuation;
        response.Text = m_line.mid(1).trimmed();
        return response;
    }
    // The tag, number and name are split on spaces only, not by the atom rules.
    const QByteArray tag = NextWord();
    if (tag.isEmpty())
        Fail(QStringLiteral("A response without a tag"));
    response.Type = tag == "*" ? TImapResponse::Kind::Untagged : TImapResponse::Kind::Tagged;
    if (response.Type == TImapResponse::Kind::Tagged)
        response.Tag = tag;
    QByteArray name = NextWord().toUpper();
    bool numbered = false;
    // Only an untagged response takes a number: "* 12 EXISTS" gives Number 12 and Name EXISTS. A
    // tagged "A1 5 ..." keeps "5" as its name and then fails as a non-status.
    const qint64 number = name.toLongLong(&numbered);
    if (numbered && response.Type == TImapResponse::Kind::Untagged) {
        if (number < 0)
            Fail(QStringLiteral("A negative number"));
        response.Number = number;
        name = NextWord().toUpper();
    }
    if (name.isEmpty())
        Fail(QStringLiteral("A response without a name"));
    response.Name = name;
    // Status names are parsed as code and text whether or not the response is tagged, so "* OK
    // [...]" is handled too.
    if (response.IsStatus()) {
        ParseStatus(response);
        return response;
    }
    // A tagged response can only be a status. Anything else means the server and client disagree.
    if (response.Type == TImapResponse::Kind::Tagged)
        Fail(QStringLiteral("A tagged response that is not a status"));
    SkipSpaces();
    // A literal replaces m_line with the next line, so the loop goes on over the rest of the
    // response there.
    while (!AtEnd()) {
        response.Values.append(ParseValue(0));
        SkipSpaces();
    }
    return response;
}

void TImapResponseReader::ParseStatus(TImapResponse& response)
{
    SkipSpaces();
    if (!AtEnd() && Peek() == '[') {
        // "OK [UIDNEXT 4392] Predicted" gives Code "UIDNEXT 4392" and Text "Predicted". The code
        // ends at the first "]".
        const qsizetype close = m_line.indexOf(']', m_pos);
        if (close < 0)
            Fail(QStringLiteral("A response code without its end"));
        response.Code = m_line.mid(m_pos + 1, close - m_pos - 1).trimmed();
        m_pos = close + 1;
    }
    response.Text = m_line.mid(m_pos).trimmed();
}

TImapValue TImapResponseReader::ParseValue(int depth)
{
    switch (Peek()) {
    case '(':
        // Each opened list adds one level. The 33rd nested list fails in ParseList.
        return ParseList(depth + 1);
    case '"':
        return ParseQuoted();
    case '{':
        return ParseLiteral();
    default:
        break;
    }
    TImapValue value;
    value.Text = ParseAtom();
    // An empty atom means the byte here cannot start a value, such as a stray ")" or a control.
    if (value.Text.isEmpty())
        Fail(QStringLiteral("An unexpected \"%1\"").arg(QLatin1Char(Peek())));
    // NIL is matched without regard to case and becomes a Nil value with empty text.
    if (value.Text.compare("NIL", Qt::CaseInsensitive) == 0) {
        value.Type = TImapValue::Kind::Nil;
        value.Text.clear();
    }
    return value;
}

TImapValue TImapResponseReader::ParseList(int depth)
{
    if (depth > kMaxDepth)
        Fail(QStringLiteral("Lists nested deeper than %1").arg(kMaxDepth));
    TImapValue list;
    list.Type = TImapValue::Kind::List;
    // Steps over "(". The loop then reads values until the matching ")".
    ++m_pos; // "("
    while (true) {
        SkipSpaces();
        if (AtEnd())
            Fail(QStringLiteral("A list without its end"));
        if (Peek() == ')') {
            ++m_pos;
            return list;
        }
        list.Items.append(ParseValue(depth));
    }
}

TImapValue TImapResponseReader::ParseQuoted()
{
    TImapValue value;
    value.Type = TImapValue::Kind::String;
    for (++m_pos; !AtEnd(); ++m_pos) {
        char c = Peek();
        if (c == '"') {
            ++m_pos;
            return value;
        }
        // A backslash takes the next byte as it stands. A backslash at the end of the line leaves
        // the loop and fails.
        if (c == '\\') {
            if (++m_pos >= m_line.size())
                break;
            c = Peek();
        }
        value.Text += c;
    }
    Fail(QStringLiteral("A quoted string without its end"));
}

// "{n}" at the end of the line, then n bytes, then the rest of the response on the next line.
TImapValue TImapResponseReader::ParseLiteral()
{
    const qsizetype close = m_line.indexOf('}', m_pos);
    // The "{n}" must close its line, since the n bytes follow right after the line end.
    if (close < 0 || close != m_line.size() - 1)
        Fail(QStringLiteral("A literal not at the end of its line"));
    bool ok = false;
    const qint64 size = m_line.mid(m_pos + 1, close - m_pos - 1).toLongLong(&ok);
    if (!ok || size < 0)
        Fail(QStringLiteral("A literal without a valid size"));
    // The size is checked before any byte is read, so an oversized literal is never held in
    // memory.
    if (size > m_maxLiteral)
        Fail(
            QStringLiteral("A literal of %1 bytes, above the bound of %2 bytes").arg(size).arg(m_maxLiteral));
    if (++m_literals > kMaxLiterals)
        Fail(QStringLiteral("More than %1 literals in one response").arg(kMaxLiterals));
    TImapValue value;
    value.Type = TImapValue::Kind::String;
    // The byte source returns exactly size bytes. The next line then carries the rest of the
    // response. For example "* 1 FETCH (BODY[] {5}", then 5 bytes, then ")".
    value.Text = m_bytes(qsizetype(size));
    m_line = m_lines();
    m_pos = 0;
    return value;
}

QByteArray TImapResponseReader::ParseAtom()
{
    const qsizetype start = m_pos;
    while (!AtEnd() && AtomChar(Peek())) {
        // Jumping to the "]" keeps the spaces and parentheses inside the section in one atom.
        // Bytes after it, as in "BODY[]<0>", stay part of the same atom.
        if (Peek() == '[') { // a section: "BODY[HEADER.FIELDS (FROM TO)]"
            const qsizetype close = m_line.indexOf(']', m_pos);
            if (close < 0)
                Fail(QStringLiteral("A section without its end"));
            m_pos = close;
        }
        ++m_pos;
    }
    return m_line.mid(start, m_pos - start);
}

// Stops at the first space or at the end of the line. It gives an empty word when nothing is left.
QByteArray TImapResponseReader::NextWord()
{
    SkipSpaces();
    const qsizetype start = m_pos;
    while (!AtEnd() && Peek() != ' ')
        ++m_pos;
    return m_line.mid(start, m_pos - start);
}

void TImapResponseReader::SkipSpaces()
{
    while (!AtEnd() && Peek() == ' ')
        ++m_pos;
}

[[noreturn]] void TImapResponseReader::Fail(const QString& what) const
{
    // Result -1 marks a broken framing. The line is cut to 200 bytes to keep the message short.
    throw EProtocolReply(QStringLiteral("%1 in \"%2\"").arg(what, QString::fromUtf8(m_line.left(200))), -1);
}
