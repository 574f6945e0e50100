#include "engine/DateStampCode.h"

#include "QtPrinters.h"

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
    int year = 0;
    int month = 0;
    int day = 0;
    QList<int> accepted{}; // day numbers a stamp may carry on that date
    QList<int> refused{};
};

TEST(DateStamp, DayNumbersAcceptedAroundTheMessageDate)
{
    const StampCase cases[] = {
        // Last day of a 365-day year
        {.year = 2025, .month = 12, .day = 31, .accepted = {365, 364, 1}, .refused = {363, 366, 2, 0}},
        // Last day of a leap year
        {.year = 2024, .month = 12, .day = 31, .accepted = {366, 365, 1}, .refused = {364, 367, 2}},
        // First day after a leap year
        {.year = 2025, .month = 1, .day = 1, .accepted = {366, 0, 1, 2}, .refused = {365, 3, 4}},
        // First day after a 365-day year
        {.year = 2026, .month = 1, .day = 1, .accepted = {365, 0, 1, 2}, .refused = {366, 364, 3}},
        // Day 74
        {.year = 2025, .month = 3, .day = 15, .accepted = {73, 74, 75}, .refused = {72, 76, 1}},
        // Day 75 in a leap year
        {.year = 2024, .month = 3, .day = 15, .accepted = {74, 75, 76}, .refused = {73, 77}},
        // Leap day of a century leap year
        {.year = 2000, .month = 2, .day = 29, .accepted = {59, 60, 61}, .refused = {58, 62}},
    };
    for (const StampCase& c : cases) {
        const TDateTime date = EncodeDate(c.year, c.month, c.day) + 0.75;
        for (int n : c.accepted)
            EXPECT_TRUE(IsValidDateStamp(MakeDateStamp(n, 37), date))
                << c.year << "-" << c.month << "-" << c.day << " day " << n;
        for (int n : c.refused)
            EXPECT_FALSE(IsValidDateStamp(MakeDateStamp(n, 37), date))
                << c.year << "-" << c.month << "-" << c.day << " day " << n;
    }
}

} // namespace
