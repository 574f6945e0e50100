// Character encoding of the data files: written as UTF-8; a file that is not valid UTF-8 was written by an
// older copy of the program and is read as Windows-1252.
#pragma once

#include <QByteArray>
#include <QString>

QString DecodeDataText(const QByteArray& bytes);
QString DecodeWindows1252(const QByteArray& bytes);
