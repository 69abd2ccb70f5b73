// The real program, started as main() starts it, that also says when a player's action reached
// it, on the monotonic clock: the click on "Start NOW" ("start T"), the moment its game's minutes
// count from, the click on "Stop NOW" ("stop T"), and the click on "EXIT", or the main window's
// close when no click came first ("end T"), the moment after which nothing more may sound. The
// live, Wayland and wine cases time the program from there, not from around the click that the
// harness makes from outside, which takes its own time to land.
//
// A click is noted as the button takes it: on its `released` signal, which Qt emits as the click
// lands (the mouse let go over the button, or an accessible press's release), before it emits
// `clicked`, to which the program's own handlers are connected. So whatever those handlers take,
// before they start the count or close the window, is the program's own time, and is judged.
#include "support/liveprogram.h"

#include "app/program.h"
#include "platform/fonts.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace {

bool endNoted = false;

void noteEnd()
{
    if (!endNoted) {
        endNoted = true;
        live::noteTime("end");
    }
}

// Notes the main window's close through the window manager (its close box) as it reaches the
// window, before the program's own handling of it.
class CloseNote final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            noteEnd();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    platform::chooseWindowSystem();
    const std::jthread fonts = platform::prepareFonts();
    QApplication application(argc, argv);
    // Once the windows are up.
    QTimer::singleShot(0, qApp, [] {
        QObject::connect(live::control<QAbstractButton>("Form1", "Command1"),
                         &QAbstractButton::released, qApp, [] { live::noteTime("start"); });
        QObject::connect(live::control<QAbstractButton>("Form1", "Command5"),
                         &QAbstractButton::released, qApp, [] { live::noteTime("stop"); });
        QObject::connect(live::control<QAbstractButton>("Form1", "Command2"),
                         &QAbstractButton::released, qApp, noteEnd);
        QWidget *main = live::window("Form1");
        main->installEventFilter(new CloseNote(main));
    });
    return app::run(application);
}
