#include "program.h"

#include "identity.h"
#include "platform/gridtimer.h"
#include "platform/realplatform.h"
#include "platform/services.h"
#include "windows/icon.h"

#include <QApplication>
#include <QTimer>

namespace app {

Program::Program()
    : m_countdown(m_windows)
{
    // The screen stays awake exactly while the countdown runs: from Start to Stop, to the end of
    // the game, or to the end of the program.
    QObject::connect(m_windows.form1()->Timer1, &platform::GridTimer::enabledChanged,
                     m_windows.form1()->Timer1,
                     [](bool running) { platform::idleInhibitor().setInhibited(running); });
}

void describeApplication()
{
    QApplication::setApplicationName(QString::fromUtf8(identity::internalName));
    // No display name: Qt would append it to every window title, and the mini-bar's and the sound
    // window's captions are their own. The desktop entry carries the product name.
    QApplication::setApplicationVersion(QString::fromUtf8(identity::version));
    QApplication::setOrganizationDomain(QString::fromUtf8(identity::organizationDomain));
    // Ties the windows to the desktop entry, and so to the icon and name the desktop shows.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(identity::appId));
    QApplication::setWindowIcon(windows::programIcon());
}

int run(QApplication &application)
{
    describeApplication();
    // The program ends when the main window closes, which closes the others first; a hidden
    // main window behind the mini-bar is not an ended program.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto platform = platform::installRealPlatform();
    Program program;
    program.start();
    // The sound server and the desktop's sound theme are reached once the main window is up, so
    // that they don't hold it up on its way to the screen. They are ready within milliseconds,
    // long before the first beep, which comes a second after Start at the soonest.
    QTimer::singleShot(0, &application, [&platform] { platform->reachDesktop(); });
    return application.exec();
}

} // namespace app
