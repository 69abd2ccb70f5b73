// The time of day in the C library's locale format, exactly as `date +%X` prints it.
#include "platform/longtimetext.h"

#include <ctime>

namespace platform {

QString longTimeText(const QTime &time)
{
    std::tm parts{};
    parts.tm_hour = time.hour();
    parts.tm_min = time.minute();
    parts.tm_sec = time.second();
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%X", &parts);
    return QString::fromLocal8Bit(buffer, qsizetype(length));
}

} // namespace platform
