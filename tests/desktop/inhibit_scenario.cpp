// The real program, through its own start-up function, playing three games that end in the
// three ways a game ends: Stop, running out, and "EXIT" while it runs. inhibit_check.py watches
// what it asks of the desktop's idle inhibition services meanwhile.
//
// With --commands it plays what the check writes on its standard input instead, a word a line:
// "start", "stop" or "exit", each answered on standard output once clicked, so that the check
// sets the moments against what the services do.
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
        click("Command5");
        live::note("stopped");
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
    });
    return app::run(application);
}
