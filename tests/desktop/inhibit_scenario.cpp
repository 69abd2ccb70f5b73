// The real program, through its own start-up function, playing three games that end in the
// three ways a game ends: Stop, running out, and "EXIT" while it runs. inhibit_check.py watches
// what it asks of the desktop's idle inhibition services meanwhile.
//
// With --commands it plays what the check writes on its standard input instead, a word a line:
// "start", "stop" or "exit", each answered on standard output once clicked, so that the check
// sets the moments against what the services do. Stop and EXIT are answered with the monotonic
// time of their click ("stopped T", "EXIT T"), as are the games' ends in the played-through
// scenario ("game 1 stopped T"): the check counts the release of the inhibition from there.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QLineEdit>

namespace {

void click(const char *button)
{
    live::click("Form1", button);
}

void play(const QByteArray &command)
{
    if (command == "start") {
        click("Command1");
        live::note("started");
    } else if (command == "stop") {
        const double at = live::now();
        click("Command5");
        live::noteAt("stopped", at);
    } else if (command == "exit") {
        live::noteTime("EXIT");
        click("Command2");
    } else {
        std::fprintf(stderr, "no command %s\n", command.constData());
        std::exit(3);
    }
}

} // namespace

using live::note;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--commands"))) {
        live::followInput([](const QByteArray &line) { play(line.trimmed()); }, [] {});
        return app::run(application);
    }
    live::play({
        {300,
         [] {
             const double at = live::now();
             click("Command1");
             live::noteAt("game 1 started", at);
         }},
        {1800,
         [] {
             const double at = live::now();
             click("Command5");
             live::noteAt("game 1 stopped", at);
         }},
        {2300,
         [] {
             click("Option8");
             QTest::keyClicks(live::control<QLineEdit>("Form1", "Text1"), QStringLiteral("0"));
             const double at = live::now();
             click("Command1");
             live::noteAt("game 2 started", at);
         }},
        // During the end alarm: the game has run out on its first tick, a second after its
        // start, and its inhibition must be gone.
        {4300, [] { live::noteTime("game 2 ran out"); }},
        {8500,
         [] {
             click("Option1");
             const double at = live::now();
             click("Command1");
             live::noteAt("game 3 started", at);
         }},
        {10000,
         [] {
             note("EXIT");
             click("Command2");
         }},
    });
    return app::run(application);
}
