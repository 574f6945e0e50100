#include "common/DateTime.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// A function rather than a global object, so that other files' static initialisers can convert dates too.
QDate epoch()
{
    return QDate(1899, 12, 30);
}
constexpr double kMsPerDay = 86400000.0;
constexpr qint64 kDaysBefore1970 = 25569; // 30 December 1899 to 1 January 1970

// The time of day of a value, in ms; before the epoch the fraction counts away from zero.
int MsOfDay(TDateTime days)
{
    const double fraction = std::fabs(days - std::trunc(days));
    const qint64 ms = qint64(std::llround(fraction * kMsPerDay));
    return int(std::min(ms, qint64(kMsPerDay) - 1));
}

std::optional<TDateTime>& clockOverride()
{
    static std::optional<TDateTime> value;
    return value;
}

} // namespace

TDateTime DateTimeToDays(const QDateTime& local)
{
    const QDateTime value = local.toLocalTime();
    const double days = double(epoch().daysTo(value.date()));
    const double fraction = double(value.time().msecsSinceStartOfDay()) / kMsPerDay;
    // Before the epoch the fraction counts away from zero, as the stored format has always done.
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime DaysToDateTime(TDateTime days)
{
    return QDateTime(DaysToDate(days), QTime::fromMSecsSinceStartOfDay(MsOfDay(days)));
}

QDate DaysToDate(TDateTime days)
{
    return epoch().addDays(qint64(std::trunc(days)));
}

qint64 DaysToUtcMSecs(TDateTime days)
{
    // The date and the time of day as DaysToDateTime gives them (also before the epoch).
    const qint64 whole = qint64(std::trunc(days));
    return (whole - kDaysBefore1970) * qint64(kMsPerDay) + MsOfDay(days);
}

TDateTime EncodeDate(int year, int month, int day)
{
    const QDate date(year, month, day);
    if (!date.isValid() || year < 1 || year > 9999)
        return 0;
    return double(epoch().daysTo(date));
}

QString DaysToText(TDateTime days)
{
    return QString::number(days, 'f', 10).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

std::optional<TDateTime> TextToDays(const QString& text)
{
    QString normalized = text.trimmed();
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = normalized.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

TDateTime Now()
{
    if (clockOverride())
        return *clockOverride();
    return DateTimeToDays(QDateTime::currentDateTime());
}

void SetNowForTesting(std::optional<TDateTime> now)
{
    clockOverride() = now;
}
