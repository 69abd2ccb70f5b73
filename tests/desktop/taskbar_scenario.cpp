// The real program, through its own start-up function, on a real X display: shown, switched to
// the mini-bar and back, with the sound window opened. taskbar_check.py looks at what the window
// manager makes of each window after every step.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QTimer>

using live::click;
using live::note;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QList<std::pair<int, std::function<void()>>> steps = {
        {1500, [] { note("main window shown"); }},
        {3000,
         [] {
             click("Form1", "Command4");
             note("mini-bar shown");
         }},
        {4500,
         [] {
             click("Form3", "Command1");
             note("main window back");
         }},
        {6000,
         [] {
             click("Form1", "Command10");
             note("sound window shown");
         }},
        {7500, [] { click("Form1", "Command2"); }},
    };
    for (const auto &[at, step] : steps)
        QTimer::singleShot(at, qApp, step);
    return app::run(application);
}
