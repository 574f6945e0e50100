// How addresses, names and subjects are normalised before they are stored or compared.
#pragma once

#include "common/TextTrim.h"

#include <QString>

// TrimBlanks, then lower case: the stored form of addresses. Subjects and names keep their case.
QString TrimLower(const QString& text);
// The part after the first "@", empty when there is none.
QString DomainOf(const QString& address);
