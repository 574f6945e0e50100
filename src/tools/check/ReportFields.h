// The tool's reports are one line per message (or per failed account) with tab-separated fields.
#pragma once

#include <QString>

// The text as one field: a tab, CR or LF inside it becomes a blank, so it can break neither its line nor
// the columns.
inline QString OneLine(QString text)
{
    for (QChar& c : text)
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    return text;
}
