#include "ui/SizeText.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

} // namespace

QString SignificantDigitsText(double value, int digits)
{
    if (value == 0 || !std::isfinite(value))
        return QStringLiteral("0");
    // Round first: 99.99 to two digits is 100, which then needs no decimals at all.
    const double rounded = QString::number(value, 'g', digits).toDouble();
    const int magnitude = int(std::floor(std::log10(std::fabs(rounded))));
    const int decimals = std::max(0, digits - 1 - magnitude);
    QString text = QString::number(rounded, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

// A size just below a unit step rounds up to "100 KB", "1000 KB" or "1020 MB": fixed notation keeps these
// readable where the general number format would switch to "1E2".
QString SizeText(std::int64_t bytes)
{
    const double size = double(bytes);
    if (size < 102.4)
        return QStringLiteral("0 KB");
    if (size < 102400)
        return SignificantDigitsText(size / kKiB, 2) + QStringLiteral(" KB");
    if (size < 1024000)
        return SignificantDigitsText(size / kKiB, 3) + QStringLiteral(" KB");
    if (size < kMiB)
        return SignificantDigitsText(size / kMiB, 2) + QStringLiteral(" MB");
    if (size < kGiB)
        return SignificantDigitsText(size / kMiB, 3) + QStringLiteral(" MB");
    return QStringLiteral(">1 GB");
}
