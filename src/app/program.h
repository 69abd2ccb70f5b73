// Start-up: the windows and the game, wired together.
#pragma once

#include "clock/countdown.h"
#include "windows/windows.h"

class QApplication;

namespace app {

/// The whole program on whatever platform services are installed: the real ones in run(),
/// fakes in the tests.
class Program
{
public:
    Program();

    windows::Windows &windows() { return m_windows; }
    game::Countdown &countdown() { return m_countdown; }

    /// Shows the main window in its initial state.
    void start() { m_windows.form1()->show(); }

private:
    windows::Windows m_windows;
    game::Countdown m_countdown;
};

/// Names the program in the application object, as the desktop shows it: name, version, icon
/// and desktop entry.
void describeApplication();

/// Sets up the application object that \a application names, installs the real sound, clock and
/// event pump, shows the main window and runs until the program ends. Returns the exit status.
int run(QApplication &application);

} // namespace app
