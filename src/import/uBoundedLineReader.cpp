/*
 * Returns capped lines from a device, discarding the rest of an over-long line so the next call
 * starts at a fresh line.
 */
#include "import/uBoundedLineReader.h"

TBoundedLineReader::TBoundedLineReader(QIODevice& device, qint64 maxLine) : m_device(device), m_maxLine(maxLine)
{
}

bool TBoundedLineReader::ReadLine(QByteArray& line)
{
    if (m_device.atEnd())
        return false;
    line = m_device.readLine(m_maxLine);
    if (line.isEmpty())
        return false;
    // No newline while more data remains means the cap cut the line.
    if (line.endsWith('\n'))
        line.chop(1);
    else if (!m_device.atEnd())
        SkipRestOfLine(); // the line was cut at the cap
    // Strips the CR of a CRLF ending as well.
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

void TBoundedLineReader::SkipRestOfLine()
{
    char chunk[4096];
    while (true) {
        const qint64 got = m_device.readLine(chunk, sizeof chunk);
        // Stops at end or error, or once the consumed piece ends the line.
        if (got <= 0 || chunk[got - 1] == '\n')
            return;
    }
}
