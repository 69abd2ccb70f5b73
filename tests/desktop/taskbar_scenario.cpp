// The real program, through its own start-up function, on a real X display: shown, switched to
// the mini-bar and back twice, with the sound window opened, then ended with EXIT. After each step
// it notes the step on standard output and waits for a line on standard input: taskbar_check.py
// looks at what the window manager makes of each window, however long the manager takes, and
// then asks for the next step.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QTimer>

using live::click;
using live::note;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QList<std::function<void()>> steps = {
        [] { note("main window shown"); },
        [] {
            click("Form1", "Command4");
            note("mini-bar shown");
        },
        [] {
            click("Form3", "Command1");
            note("main window back");
        },
        // Each window's second showing too: the window manager forgot its state when it was
        // withdrawn.
        [] {
            click("Form1", "Command4");
            note("mini-bar shown again");
        },
        [] {
            click("Form3", "Command1");
            note("main window back again");
        },
        [] {
            click("Form1", "Command10");
            note("sound window shown");
        },
        [] { click("Form1", "Command2"); },
    };
    qsizetype next = 0;
    live::followInput(
        [&](const QByteArray &) {
            if (next < steps.size())
                steps[next++]();
        },
        [&] {
            // The watching script gone before the last step: nothing will end the program.
            if (next < steps.size())
                std::exit(5);
        });
    // The first step once the event loop runs, and with it the main window is shown.
    QTimer::singleShot(0, qApp, [&] { steps[next++](); });
    return app::run(application);
}
