// Which window system the program shows its windows on. Each system's folder defines it: on
// Linux, linux/windowsystem.cpp.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

namespace platform {

/// The Qt platforms the program asks for in \a environment, in the order Qt is to try them
/// (separated by semicolons), or nothing to leave Qt's own choice.
QByteArray preferredQtPlatform(const QProcessEnvironment &environment);

/// Asks Qt for the preferred platform, before the application object is made.
void chooseWindowSystem();

} // namespace platform
