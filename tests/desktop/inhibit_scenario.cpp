// The real program, through its own start-up function, playing three games that end in the
// three ways a game ends: Stop, running out, and "EXIT" while it runs. inhibit_check.py watches
// what it asks of the desktop's idle inhibition services meanwhile.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QLineEdit>
#include <QTimer>

namespace {

void click(const char *button)
{
    live::click("Form1", button);
}

} // namespace

using live::note;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QList<std::pair<int, std::function<void()>>> steps = {
        {300,
         [] {
             click("Command1");
             note("game 1 started");
         }},
        {1800,
         [] {
             click("Command5");
             note("game 1 stopped");
         }},
        {2300,
         [] {
             click("Option8");
             QTest::keyClicks(live::control<QLineEdit>("Form1", "Text1"), QStringLiteral("0"));
             click("Command1");
             note("game 2 started: it runs out on its first tick");
         }},
        // During the end alarm: the game has run out, and its inhibition must be gone.
        {4300, [] { note("game 2 ran out"); }},
        {8500,
         [] {
             click("Option1");
             click("Command1");
             note("game 3 started");
         }},
        {10000,
         [] {
             note("EXIT");
             click("Command2");
         }},
    };
    for (const auto &[at, step] : steps)
        QTimer::singleShot(at, qApp, step);
    return app::run(application);
}
