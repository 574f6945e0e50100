// The one trimming rule of the program. Blanks are the space and every control character (codes 0 to 32):
// what a server, a hand-edited data file or a pasted address may carry around a value. Addresses, names,
// subjects, keywords and account settings are trimmed by it before they are stored or compared, so a value
// typed in a window and the same value read from a header or a file compare equal.
//
// Free-form text that is parsed and never stored (numbers, dates, lines of a desktop file) may use
// QString::trimmed, which trims Unicode white space instead.
#pragma once

#include <QChar>
#include <QString>

// The space and the control characters up to it.
constexpr bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}

// Removes leading and trailing blanks.
QString TrimBlanks(const QString& text);
// Removes leading blanks only.
QString TrimLeftBlanks(const QString& text);

// The single-line rule of values the program stores or shows on one line (data-file names and values, a
// message's subject and sender): a CR, LF or NUL inside would end the line (or a data file) and let the rest
// pose as further keys, sections or rows, so each of them becomes a blank.
constexpr bool BreaksLine(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == u'\0';
}
QString BlankLineBreaks(const QString& text);
