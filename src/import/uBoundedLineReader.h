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

private:
    void SkipRestOfLine();

    QIODevice& m_device;
    QByteArray m_buffer; // room for one capped line and the terminating zero readLine writes
};
