/*
 * Trims characters with codes 0 to 32 from a string's ends.
 */
#include "common/uTextTrim.h"

QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    // For " a\n", begin is 1 and end 2, giving "a".
    return text.mid(begin, end - begin);
}

QString TrimLeftBlanks(const QString& text)
{
    qsizetype begin = 0;
    while (begin < text.size() && IsBlankOrControl(text[begin]))
        ++begin;
    return text.mid(begin);
}
