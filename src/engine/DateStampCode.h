// Date-stamp codes: mail sent from the product's own mail domain carries a six-digit number in its subject
// that encodes the day of the year it was written. Such mail is admitted only when the stamp fits the message
// date, give or take a day.
#pragma once

#include "common/DateTime.h"

#include <QString>
#include <QStringList>

// The product's own mail domain (lower case).
inline constexpr char kOwnMailDomain[] = "sift-gate.net";

// Every maximal run of the digits 0-9 in the text, in order, duplicates kept.
QStringList DigitRuns(const QString& text);

// True when the digit run is a valid stamp for the day of `date`. Never raises.
bool IsValidDateStamp(const QString& digitRun, TDateTime date);

// Builds a stamp for the given day number (0..999) with the given two leading digits (0..99): the inverse of
// the check above, used where stamps are written and by tests.
QString MakeDateStamp(int dayNumber, int leadingDigits = 0);
