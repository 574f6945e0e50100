// The two commands of siftgate-data. Each returns the process exit code (0 done, 1 failed) and reports a
// failure as one line on `error`; an output file is written whole or not at all.
#pragma once

#include <QString>

class QTextStream;

// Prints the data file as plain INI text, in the form the program reads it.
int DecryptDataFile(const QString& path, QTextStream& out, QTextStream& error);
// Enciphers the plain INI text (UTF-8, or Windows-1252) into a data file, replacing any file at outPath.
// A text that names one section twice (ignoring case) is refused, naming both lines.
int EncryptDataFile(const QString& plainPath, const QString& outPath, QTextStream& error);
