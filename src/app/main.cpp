// Brimtide: a timer for a drinking game played in minutes.
#include "app/program.h"
#include "platform/fonts.h"
#include "platform/windowsystem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    platform::chooseWindowSystem();
    const std::jthread fonts = platform::prepareFonts();
    QApplication application(argc, argv);
    return app::run(application);
}
