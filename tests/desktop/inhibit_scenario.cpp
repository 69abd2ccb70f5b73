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
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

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

void followCommands()
{
    auto input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp, [input] {
        static QByteArray pending;
        char buffer[256];
        const ssize_t length = read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) {
            input->setEnabled(false);
            return;
        }
        pending.append(buffer, length);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            play(command);
        }
    });
}

} // namespace

using live::note;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--commands"))) {
        followCommands();
        return app::run(application);
    }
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
