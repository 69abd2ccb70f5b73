// The real program, started through its own start-up function (offscreen), played through
// real clicks: a game, the mini-bar and back, the sound window opened and closed, a message, the
// mini-bar closed with its close box, then "EXIT" with the sound window open.
// exit_check.sh watches it from outside: it must end with status 0 within a second of "EXIT".
#include "app/program.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

QWidget *window(const char *name)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String(name) && w->isVisible())
            return w;
    }
    std::fprintf(stderr, "no window %s\n", name);
    std::exit(3);
}

void closeWindow(const char *name)
{
    window(name)->close(); // as its close box does
}

void click(const char *windowName, const char *control)
{
    auto button = window(windowName)->findChild<QAbstractButton *>(QLatin1String(control));
    if (!button) {
        std::fprintf(stderr, "no control %s.%s\n", windowName, control);
        std::exit(3);
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

// Runs the steps one after another, \a gapMs apart, in the program's own event loop.
void play(QList<std::function<void()>> steps, int gapMs)
{
    int delay = gapMs;
    for (auto &step : steps) {
        QTimer::singleShot(delay, qApp, std::move(step));
        delay += gapMs;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    play({[] { click("Form1", "Option3"); },
          [] { click("Form1", "Option6"); },
          [] { click("Form1", "Command1"); },
          [] { click("Form1", "Command4"); },
          [] { click("Form3", "Command1"); },
          [] { click("Form1", "Command10"); },
          [] { closeWindow("Form4"); },
          [] { click("Form1", "Command11"); },
          [] {
              auto box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
              if (!box)
                  std::exit(4);
              QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
          },
          [] { click("Form1", "Command4"); },
          [] { closeWindow("Form3"); },
          [] { click("Form1", "Command10"); },
          [] {
              std::printf("clicking EXIT\n");
              std::fflush(stdout);
              click("Form1", "Command2");
          }},
         250);
    return app::run(application);
}
