/*
 * Tests the conversions of a fractional day count, where day 0.0 is 1899-12-30 at midnight and the
 * fraction is the time of day. Round trips go through a local QDateTime, through the bare date and
 * the UTC millisecond reading, and through text. Invalid calendar dates encode as zero, and a test
 * override can fix the clock until it is reset with nullopt.
 */
#include "common/DateTime.h"

#include <QTimeZone>

#include <gtest/gtest.h>

TEST(DateTime, DaysCountFromTheEndOf1899)
{
    struct Case
    {
        QDateTime local;
        double days;
    };
    // 1900-01-01 at 12:00 is two whole days after 1899-12-30, plus half a day for noon: 2.5.
    const Case cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0)), 2.5},
        {QDateTime(QDate(2000, 2, 29), QTime(18, 0)), 36585.75},
        {QDateTime(QDate(2026, 12, 12), QTime(6, 0)), 46368.25},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(DateTimeToDays(c.local), c.days) << c.local.toString().toStdString();
        EXPECT_EQ(DaysToDateTime(c.days), c.local) << c.days;
    }
}

// The date and the universal reading of a value without a local-time conversion: the same as through
// DaysToDateTime, also before the epoch and for the last millisecond of a day.
TEST(DateTime, DateAndUniversalReadingAgreeWithTheLocalDateTime)
{
    for (const double days : {0.0, 2.5, -1.25, -700.75, 36585.999999999, 45382.1041666667, 46368.25}) {
        const QDateTime local = DaysToDateTime(days);
        EXPECT_EQ(DaysToDate(days), local.date()) << days;
        EXPECT_EQ(DaysToUtcMSecs(days),
                  QDateTime(local.date(), local.time(), QTimeZone::utc()).toMSecsSinceEpoch())
            << days;
    }
    // 25569 days after 1899-12-30 is 1970-01-01, so 25569.5 is noon of that day: 12 × 3,600,000 ms
    // = 43,200,000.
    EXPECT_EQ(DaysToUtcMSecs(25569.5), 43200000);
}

TEST(DateTime, SecondsSurviveTheRoundTripThroughText)
{
    const QDateTime moment(QDate(2024, 3, 31), QTime(23, 59, 59));
    const QString text = DaysToText(DateTimeToDays(moment));
    // The text form must not use a comma, and reading it back must restore the time to the second.
    EXPECT_FALSE(text.contains(QLatin1Char(',')));
    const auto back = TextToDays(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(DaysToDateTime(*back), moment);
}

TEST(DateTime, TextWithEitherSeparatorOrNoneIsRead)
{
    EXPECT_DOUBLE_EQ(TextToDays(QStringLiteral("45000.5")).value(), 45000.5);
    EXPECT_DOUBLE_EQ(TextToDays(QStringLiteral("45000,25")).value(), 45000.25);
    EXPECT_DOUBLE_EQ(TextToDays(QStringLiteral("45000")).value(), 45000.0);
    EXPECT_FALSE(TextToDays(QStringLiteral("yesterday")).has_value());
    // Text that is not a number, and empty text, give no value rather than zero.
    EXPECT_FALSE(TextToDays(QString()).has_value());
}

TEST(DateTime, InvalidCalendarDatesEncodeAsZero)
{
    // 2024-02-29 is valid and counts 45351 days; the three impossible dates below give 0.0, the
    // same value as the starting day itself.
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 2, 29), 45351.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2023, 2, 29), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2023, 4, 31), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2023, 0, 1), 0.0);
}

TEST(DateTime, TestsCanSetTheClock)
{
    SetNowForTesting(40000.5);
    EXPECT_DOUBLE_EQ(Now(), 40000.5);
    // nullopt restores the real clock; 46000 days falls in 2025, so the real clock reads later
    // than that.
    SetNowForTesting(std::nullopt);
    EXPECT_GT(Now(), 46000.0);
}
