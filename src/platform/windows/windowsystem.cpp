// Windows has one window system: Qt's own choice, its Windows platform, stands.
#include "platform/windowsystem.h"

namespace platform {

QByteArray preferredQtPlatform(const QProcessEnvironment &)
{
    return {};
}

void chooseWindowSystem()
{
}

} // namespace platform
