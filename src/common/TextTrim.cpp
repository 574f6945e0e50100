/*
 * Trimming and line-break blanking helpers. Each scans the string by index and returns a
 * substring, or a copy where CR, LF and NUL are replaced.
 */
#include "common/TextTrim.h"

#include <algorithm>

QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlankOrControl(text[begin]))
        ++begin;
    // Stopping at begin means an all-blank text yields an empty string.
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString BlankLineBreaks(const QString& text)
{
    const auto breaks = [](QChar c) { return BreaksLine(c.unicode()); };
    if (std::none_of(text.begin(), text.end(), breaks))
        return text; // shared, not copied
    // Only a text holding a break is copied, and each break becomes one space, so the length is
    // kept.
    QString line = text;
    for (QChar& c : line)
        if (breaks(c))
            c = QLatin1Char(' ');
    return line;
}

QString TrimLeftBlanks(const QString& text)
{
    qsizetype begin = 0;
    while (begin < text.size() && IsBlankOrControl(text[begin]))
        ++begin;
    return text.mid(begin);
}
