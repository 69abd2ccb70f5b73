// The real program, started as main() starts it, that also says when a player's click on "Start
// NOW" reached it ("start T", on the monotonic clock): the moment its game's minutes count from.
// The live and Wayland cases time the game's sounds from there, not from around the click that
// the harness makes from outside, which takes its own time to land.
#include "support/liveprogram.h"

#include "app/program.h"
#include "platform/fonts.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char *argv[])
{
    platform::chooseWindowSystem();
    const std::jthread fonts = platform::prepareFonts();
    QApplication application(argc, argv);
    // Once the windows are up: the program's own handler of the click runs first, as it was
    // connected first, so the note comes just after the game started.
    QTimer::singleShot(0, qApp, [] {
        QObject::connect(live::control<QAbstractButton>("Form1", "Command1"),
                         &QAbstractButton::clicked, qApp, [] { live::noteTime("start"); });
    });
    return app::run(application);
}
