// Counter text conversions.
#include "numbertext.h"

#include <QLocale>

#include <cmath>

namespace platform {

namespace {
// Beyond 2^53 a double no longer holds every whole number, so taking one off changes nothing and
// the count would stand still.
constexpr double kLargestCount = 9007199254740992.0;
} // namespace

std::optional<double> toNumber(const QString &text)
{
    bool ok = false;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    // QLocale also reads "inf", "nan", overflowing exponents and numbers like 1e219; none of them
    // is a count of minutes that can go down by one.
    if (!ok || !std::isfinite(value) || std::fabs(value) > kLargestCount)
        return std::nullopt;
    return value;
}

QString toText(double value)
{
    if (value == 0) // also folds -0 into the one zero the counters know
        return QStringLiteral("0");
    if (std::isfinite(value) && std::floor(value) == value)
        return QString::number(value, 'f', 0);
    // Fifteen significant digits keep binary noise such as 1.2999999999999998 out of sight.
    QString text = QString::number(value, 'g', 15);
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text;
}

} // namespace platform
