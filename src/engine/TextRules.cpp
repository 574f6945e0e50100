/*
 * Trims and lower-cases text, and takes an address's domain after its first "@".
 */
#include "engine/TextRules.h"

QString TrimLower(const QString& text)
{
    return TrimBlanks(text).toLower();
}

QString DomainOf(const QString& address)
{
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    return at < 0 ? QString() : address.mid(at + 1);
}
