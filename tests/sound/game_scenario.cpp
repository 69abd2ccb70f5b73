// A whole custom game of one minute with "Beep 5 Times", played as a user would on the real
// program through its own start-up function: type "1" into the custom box, click Start, and click
// "EXIT" once the end alarm is over. Prints the monotonic time of the Start click.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QLineEdit>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QTimer::singleShot(500, qApp, [] {
        live::click("Form1", "Option8");
        QTest::keyClicks(live::control<QLineEdit>("Form1", "Text1"), QStringLiteral("1"));
        live::noteTime("start");
        live::click("Form1", "Command1");
        // The end alarm follows the minute's five beeps and lasts four seconds.
        QTimer::singleShot(60000 + 1500 + 4000 + 1000, qApp,
                           [] { live::click("Form1", "Command2"); });
    });
    return app::run(application);
}
