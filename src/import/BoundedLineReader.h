// Reads a text file line by line with a cap on each line, so that a file of any size, or one endless line, is
// read in bounded memory. Of a line longer than the cap only its beginning is returned; the rest is skipped.
#pragma once

#include <QByteArray>
#include <QIODevice>

class TBoundedLineReader
{
public:
    static constexpr qint64 kDefaultMaxLine = 64 * 1024;

    explicit TBoundedLineReader(QIODevice& device, qint64 maxLine = kDefaultMaxLine);

    // The next line without its line break; false at the end of the file or on a read error.
    bool ReadLine(QByteArray& line);
    // Whether the line last read was longer than the cap: its end is missing, so its last word may be a cut
    // one.
    bool LastLineCut() const { return m_lastLineCut; }

private:
    bool SkipRestOfLine(); // true when text (not just the line break) was skipped

    QIODevice& m_device;
    QByteArray m_buffer; // room for one capped line and the terminating zero readLine writes
    bool m_lastLineCut = false;
};
