// Text in other mail programs' files carries no declared encoding: valid UTF-8 is taken as such, anything
// else as Windows-1252 (the encoding those programs wrote on Western systems).
#pragma once

#include <QByteArray>
#include <QString>

QString DecodeLegacyText(const QByteArray& bytes);
