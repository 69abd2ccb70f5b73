// The time of day in the system's long time format (Windows's has no time zone).
#include "clock.h"

#include <QLocale>

namespace platform {

QString longTimeText(const QTime &time)
{
    return QLocale::system().toString(time, QLocale::LongFormat);
}

} // namespace platform
