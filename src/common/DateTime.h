// Date-time values are doubles: days since 30 December 1899, the fraction being the time of day (local time).
// This is how every data file stores them, always with "." as decimal separator.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

using TDateTime = double;

TDateTime DateTimeToDays(const QDateTime& local);
QDateTime DaysToDateTime(TDateTime days); // local time
// The date of DaysToDateTime(days), without its local-time conversion (the check asks this per message).
QDate DaysToDate(TDateTime days);
// The same wall-clock value read as universal time: milliseconds since 1970-01-01 00:00 UTC.
qint64 DaysToUtcMSecs(TDateTime days);
TDateTime EncodeDate(int year, int month, int day); // 0 when the date is not a valid calendar date

// Locale-independent text form: "." as separator, enough digits to keep the second.
QString DaysToText(TDateTime days);
std::optional<TDateTime> TextToDays(const QString& text); // accepts "." or "," as separator

// The current local time. Tests can set the clock; nothing else may.
TDateTime Now();
void SetNowForTesting(std::optional<TDateTime> now);
