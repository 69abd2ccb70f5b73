// The time of day in the user's long time format, as the system's own clock writes it.
#include "platform/longtimetext.h"

#include <windows.h>

namespace platform {

QString longTimeText(const QTime &time)
{
    SYSTEMTIME parts{};
    parts.wHour = WORD(time.hour());
    parts.wMinute = WORD(time.minute());
    parts.wSecond = WORD(time.second());
    // No format given: the user's long time format (LOCALE_STIMEFORMAT), seconds included.
    wchar_t buffer[128];
    const int length = GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &parts, nullptr, buffer,
                                       int(std::size(buffer)));
    if (length <= 1)
        return {};
    return QString::fromWCharArray(buffer, length - 1);
}

} // namespace platform
