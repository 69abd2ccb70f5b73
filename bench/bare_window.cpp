// The floor of the footprint benchmark: the least a Qt window of the program's size costs while
// it counts. Twenty widgets, one label rewritten by a 1 s timer; no sound, no D-Bus. Its source
// is not changed to meet a target.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setFixedSize(266, 242); // the main window's 3990 x 3630 twips
    for (int i = 0; i < 19; ++i) {
        auto button = new QPushButton(QStringLiteral("Button %1").arg(i), &window);
        button->setGeometry(4 + (i % 4) * 65, 4 + (i / 4) * 30, 62, 26);
    }
    auto clock = new QLabel(QStringLiteral("TIME"), &window);
    clock->setGeometry(180, 210, 80, 20);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, clock,
                     [clock] { clock->setText(QTime::currentTime().toString()); });
    timer.start(1000);
    window.show();
    return application.exec();
}
