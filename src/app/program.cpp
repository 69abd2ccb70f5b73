#include "program.h"

#include "platform/realplatform.h"

#include <QApplication>

namespace app {

Program::Program()
    : m_countdown(m_windows)
{
}

int run(QApplication &application)
{
    QApplication::setApplicationName(QStringLiteral("Brimtide 1.13"));
    QApplication::setApplicationDisplayName(QStringLiteral("Brimtide Release 1.13"));
    QApplication::setApplicationVersion(QStringLiteral(BRIMTIDE_VERSION));
    // The program ends when the main window closes, which closes the others first; a hidden
    // main window behind the mini-bar is not an ended program.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::RealPlatform platform;
    Program program;
    program.start();
    return application.exec();
}

} // namespace app
