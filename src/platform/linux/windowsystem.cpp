// On a Wayland session the program prefers X11 through XWayland where the desktop has it: a
// Wayland client can neither keep the main window off the taskbar nor keep the mini-bar above
// other windows, and Qt's own Wayland decorations offer minimize and maximize buttons that the
// fixed windows do not have. Without XWayland, or when the user names a platform, Qt's choice
// stands. A DISPLAY can outlive its XWayland (a session restarted, a variable carried over from
// another login): Qt is then given Wayland to try next, rather than ending on the X11 connection.
#include "platform/windowsystem.h"

namespace platform {

QByteArray preferredQtPlatform(const QProcessEnvironment &environment)
{
    if (environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        return {};
    const bool waylandSession
        = environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")
        || environment.contains(QStringLiteral("WAYLAND_DISPLAY"));
    if (waylandSession && !environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return QByteArrayLiteral("xcb;wayland"); // tried in order, from Qt 6.4 on
    return {};
}

void chooseWindowSystem()
{
    const QByteArray platform = preferredQtPlatform(QProcessEnvironment::systemEnvironment());
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

} // namespace platform
