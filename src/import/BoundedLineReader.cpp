#include "import/BoundedLineReader.h"

TBoundedLineReader::TBoundedLineReader(QIODevice& device, qint64 maxLine)
    : m_device(device), m_buffer(maxLine + 1, '\0')
{
}

bool TBoundedLineReader::ReadLine(QByteArray& line)
{
    // One buffer for every line: the QByteArray overload of readLine would allocate the whole cap per line.
    const qint64 got = m_device.readLine(m_buffer.data(), m_buffer.size());
    if (got <= 0)
        return false;
    qint64 length = got;
    m_lastLineCut = false;
    if (m_buffer[got - 1] == '\n') {
        --length;
    } else if (!m_device.atEnd()) {
        m_lastLineCut = SkipRestOfLine();
    }
    if (length > 0 && m_buffer[length - 1] == '\r')
        --length;
    line = QByteArray(m_buffer.constData(), length);
    return true;
}

bool TBoundedLineReader::SkipRestOfLine()
{
    // Only the line break itself may follow a line of exactly the cap's length; anything more was cut off.
    bool skippedText = false;
    char chunk[4096];
    while (true) {
        const qint64 got = m_device.readLine(chunk, sizeof chunk);
        if (got <= 0)
            return skippedText;
        const bool end = chunk[got - 1] == '\n';
        const qint64 text = end ? got - 1 : got;
        if (text > 1 || (text == 1 && chunk[0] != '\r'))
            skippedText = true;
        if (end)
            return skippedText;
    }
}
