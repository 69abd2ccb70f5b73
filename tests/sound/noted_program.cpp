// The real program, started as main() starts it, that also says when a player's action reached
// it, on the monotonic clock: the click on "Start NOW" ("start T"), the moment its game's minutes
// count from, and the click on "EXIT" or the main window's close ("end T"), the moment after
// which nothing more may sound. The live and Wayland cases time the program from there, not from
// around the click that the harness makes from outside, which takes its own time to land.
#include "support/liveprogram.h"

#include "app/program.h"
#include "platform/fonts.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace {

// Notes the main window's close as it reaches the window, before the program's own handling.
class CloseNote final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            live::noteTime("end");
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    platform::chooseWindowSystem();
    const std::jthread fonts = platform::prepareFonts();
    QApplication application(argc, argv);
    // Once the windows are up. The program's own handler of Start runs first, as it was connected
    // first, so that note comes just after the game started. EXIT closes the main window.
    QTimer::singleShot(0, qApp, [] {
        QObject::connect(live::control<QAbstractButton>("Form1", "Command1"),
                         &QAbstractButton::clicked, qApp, [] { live::noteTime("start"); });
        QWidget *main = live::window("Form1");
        main->installEventFilter(new CloseNote(main));
    });
    return app::run(application);
}
