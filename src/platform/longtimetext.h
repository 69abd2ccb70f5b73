// The time of day as the user's system writes it. Each system's folder defines it: on Linux,
// linux/longtimetext.cpp.
#pragma once

#include <QString>
#include <QTime>

namespace platform {

/// \a time as the user's locale writes a time of day with seconds and without a time zone
/// (the form `date +%X` prints).
QString longTimeText(const QTime &time);

} // namespace platform
