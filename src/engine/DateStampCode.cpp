#include "engine/DateStampCode.h"

#include <QDate>

#include <array>

namespace {

// Digit substitution of the 3rd to 5th stamp digits: a fixed permutation of 0-9. Stamps written by another
// copy only pass when both use the same table.
constexpr std::array<int, 10> kDigitSubstitution = {7, 3, 9, 0, 5, 1, 8, 2, 6, 4};

int SubstitutedDigit(QChar digit)
{
    return kDigitSubstitution[std::size_t(digit.unicode() - u'0')];
}

int DigitOf(int substituted)
{
    for (std::size_t i = 0; i < kDigitSubstitution.size(); ++i)
        if (kDigitSubstitution[i] == substituted)
            return int(i);
    return 0;
}

bool HasValidCheckDigit(const QString& run)
{
    int sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += run.at(i).unicode() - u'0';
    return run.at(5).unicode() - u'0' == sum % 10;
}

int DaysInYear(int year)
{
    return QDate::isLeapYear(year) ? 366 : 365;
}

bool DayNumberFits(int n, const QDate& date)
{
    const int day = date.dayOfYear();
    const int yearLength = DaysInYear(date.year());
    if (day == yearLength) // the last day: the stamp may already carry day 1 of the next year
        return n == day || n == day - 1 || n == 1;
    if (day == 1) // the first day: the stamp may still carry the last day of the previous year
        return n == DaysInYear(date.year() - 1) || n <= 2;
    return n >= day - 1 && n <= day + 1;
}

bool IsAllDigits(const QString& text)
{
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

QStringList DigitRuns(const QString& text)
{
    QStringList runs;
    QString current;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9') {
            current.append(c);
        } else if (!current.isEmpty()) {
            runs.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        runs.append(current);
    return runs;
}

bool IsValidDateStamp(const QString& digitRun, TDateTime date)
{
    if (digitRun.size() != 6 || !IsAllDigits(digitRun) || !HasValidCheckDigit(digitRun))
        return false;
    const QDate day = DaysToDateTime(date).date();
    if (!day.isValid())
        return false;
    const int n = SubstitutedDigit(digitRun.at(2)) * 100 + SubstitutedDigit(digitRun.at(3)) * 10 +
                  SubstitutedDigit(digitRun.at(4));
    return DayNumberFits(n, day);
}

QString MakeDateStamp(int dayNumber, int leadingDigits)
{
    const int digits[5] = {leadingDigits / 10 % 10, leadingDigits % 10, DigitOf(dayNumber / 100 % 10),
                           DigitOf(dayNumber / 10 % 10), DigitOf(dayNumber % 10)};
    QString stamp;
    int sum = 0;
    for (const int d : digits) {
        stamp.append(QChar(u'0' + d));
        sum += d;
    }
    stamp.append(QChar(u'0' + sum % 10));
    return stamp;
}
