// Keeping a window off the desktop's taskbar without making it a tool window. Each system's
// folder defines it: on Linux, linux/taskbar.cpp.
#pragma once

class QWidget;

namespace platform {

/// Asks the desktop to show no taskbar button for \a window, which stays an ordinary window the
/// user can switch to. Call it each time the window is about to be shown: a window manager
/// forgets the request when the window is hidden. Where the desktop offers no such request
/// (Wayland), it does nothing.
void keepOffTaskbar(QWidget *window);

} // namespace platform
