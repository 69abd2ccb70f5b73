// The real program, through its own start-up function, on the window system main() would choose
// (offscreen here, or Wayland where the session's X server is gone), played through real clicks:
// a game, the mini-bar and back, the sound window opened and closed, a message, the mini-bar
// closed with its close box, then "EXIT" with the sound window open.
// exit_check.py watches it from outside: it must end with status 0 within a second of "EXIT".
#include "support/liveprogram.h"

#include "app/program.h"
#include "platform/windowsystem.h"

#include <QMessageBox>

using live::click;
using live::closeWindow;

int main(int argc, char *argv[])
{
    // The window system is chosen as the program chooses it.
    platform::chooseWindowSystem();
    QApplication application(argc, argv);
    live::playEvery(250,
                    {[] { click("Form1", "Option3"); }, [] { click("Form1", "Option6"); },
                     [] { click("Form1", "Command1"); }, [] { click("Form1", "Command4"); },
                     [] { click("Form3", "Command1"); }, [] { click("Form1", "Command10"); },
                     [] { closeWindow("Form4"); }, [] { click("Form1", "Command11"); },
                     [] {
                         auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                         if (!box)
                             std::exit(4);
                         QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                     },
                     [] { click("Form1", "Command4"); }, [] { closeWindow("Form3"); },
                     [] { click("Form1", "Command10"); },
                     [] {
                         live::noteTime("exit-click");
                         click("Form1", "Command2");
                     }});
    return app::run(application);
}
