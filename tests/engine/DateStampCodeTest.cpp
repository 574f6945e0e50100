#include "engine/uDateStampCode.h"

#include "QtPrint.h"

#include <gtest/gtest.h>

namespace {

TEST(DigitRuns, SplitsAtEveryNonDigitAndKeepsDuplicates)
{
    EXPECT_EQ(DigitRuns(QStringLiteral("re: 123456 x1234567 12 34 123456")),
              (QStringList{"123456", "1234567", "12", "34", "123456"}));
    EXPECT_TRUE(DigitRuns(QStringLiteral("no digits")).isEmpty());
    EXPECT_EQ(DigitRuns(QStringLiteral("42")), QStringList{"42"});
}

TEST(DateStamp, CheckDigitAndLengthAreRequired)
{
    const TDateTime date = EncodeDate(2025, 3, 15); // day 74
    const QString stamp = MakeDateStamp(74, 12);
    ASSERT_TRUE(IsValidDateStamp(stamp, date));
    QString badCheck = stamp;
    badCheck[5] = QChar(u'0' + (stamp.at(5).unicode() - u'0' + 1) % 10);
    EXPECT_FALSE(IsValidDateStamp(badCheck, date));
    EXPECT_FALSE(IsValidDateStamp(stamp + QLatin1Char('0'), date));
    EXPECT_FALSE(IsValidDateStamp(stamp.left(5), date));
    EXPECT_FALSE(IsValidDateStamp(QStringLiteral("12a456"), date));
    EXPECT_FALSE(IsValidDateStamp(stamp, 1e12)); // a date beyond the calendar is simply invalid
}

struct StampCase
{
    int year, month, day;
    QList<int> accepted;
    QList<int> refused;
};

TEST(DateStamp, DayNumbersAcceptedAroundTheMessageDate)
{
    const StampCase cases[] = {
        {2025, 12, 31, {365, 364, 1}, {363, 366, 2, 0}},  // last day of a 365-day year
        {2024, 12, 31, {366, 365, 1}, {364, 367, 2}},     // last day of a leap year
        {2025, 1, 1, {366, 0, 1, 2}, {365, 3, 4}},        // first day after a leap year
        {2026, 1, 1, {365, 0, 1, 2}, {366, 364, 3}},      // first day after a 365-day year
        {2025, 3, 15, {73, 74, 75}, {72, 76, 1}},         // day 74
        {2024, 3, 15, {74, 75, 76}, {73, 77}},            // day 75 in a leap year
        {2000, 2, 29, {59, 60, 61}, {58, 62}},            // leap day of a century leap year
    };
    for (const StampCase& c : cases) {
        const TDateTime date = EncodeDate(c.year, c.month, c.day) + 0.75;
        for (int n : c.accepted)
            EXPECT_TRUE(IsValidDateStamp(MakeDateStamp(n, 37), date)) << c.year << "-" << c.month << "-" << c.day
                                                                       << " day " << n;
        for (int n : c.refused)
            EXPECT_FALSE(IsValidDateStamp(MakeDateStamp(n, 37), date))
                << c.year << "-" << c.month << "-" << c.day << " day " << n;
    }
}

} // namespace
