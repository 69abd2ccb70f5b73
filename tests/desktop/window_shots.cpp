// Saves pictures of the three windows, as the running program draws them:
//   window_shots FOLDER
// writes main-window.png, sound-window.png and mini-bar.png. Run it under Xvfb; QT_SCALE_FACTOR
// gives the HiDPI pictures.
#include "app/program.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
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

void click(const char *windowName, const char *button)
{
    QTest::mouseClick(window(windowName)->findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
}

void save(const char *windowName, const QString &file)
{
    if (!window(windowName)->grab().save(file))
        std::exit(4);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QTimer::singleShot(1500, qApp, [&] {
        save("Form1", folder.filePath(QStringLiteral("main-window.png")));
        click("Form1", "Command10");
        QTest::qWait(300);
        save("Form4", folder.filePath(QStringLiteral("sound-window.png")));
        window("Form4")->close();
        click("Form1", "Command1");
        QTest::qWait(2200);
        click("Form1", "Command4");
        QTest::qWait(300);
        save("Form3", folder.filePath(QStringLiteral("mini-bar.png")));
        click("Form3", "Command1");
        click("Form1", "Command2");
    });
    return app::run(application);
}
