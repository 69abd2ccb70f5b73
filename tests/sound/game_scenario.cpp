// A whole custom game of one minute with "Beep 5 Times", played as a user would on the real
// program through its own start-up function: type "1" into the custom box, click Start, and click
// "EXIT" once the end alarm is over. Prints the monotonic time of the Start click.
#include "app/program.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

QWidget *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("Form1"))
            return w;
    }
    std::exit(3);
}

template<typename T>
T *control(const char *name)
{
    T *found = mainWindow()->findChild<T *>(QLatin1String(name));
    if (!found)
        std::exit(3);
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QTimer::singleShot(500, qApp, [] {
        QTest::mouseClick(control<QRadioButton>("Option8"), Qt::LeftButton);
        QTest::keyClicks(control<QLineEdit>("Text1"), QStringLiteral("1"));
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("start %.6f\n", double(now.tv_sec) + double(now.tv_nsec) / 1e9);
        std::fflush(stdout);
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        // The end alarm follows the minute's five beeps and lasts four seconds.
        QTimer::singleShot(60000 + 1500 + 4000 + 1000, qApp, [] {
            QTest::mouseClick(control<QPushButton>("Command2"), Qt::LeftButton);
        });
    });
    return app::run(application);
}
