// Counter text to number and back, in the user's locale.
#pragma once

#include <QString>

#include <optional>

namespace platform {

/// Converts counter text to a number with the current default QLocale: an optional sign,
/// blanks around the number and the locale's decimal separator are accepted. Text that is not
/// a number that can count down by one (letters, the empty text, "inf", "1e219", anything
/// beyond 2^53 in size) gives no value.
std::optional<double> toNumber(const QString &text);

/// Writes a number as counter text: whole values as plain ASCII integers without group
/// separators ("1499", "-1", "0", never "-0"); other values with up to 15 significant digits and
/// the locale's decimal separator.
QString toText(double value);

} // namespace platform
