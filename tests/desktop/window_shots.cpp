// Saves pictures of the three windows, as the running program draws them:
//   window_shots FOLDER
// writes main-window.png, sound-window.png and mini-bar.png. Run it under Xvfb; QT_SCALE_FACTOR
// gives the HiDPI pictures.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QDir>
#include <QTimer>

namespace {

void save(const char *windowName, const QString &file)
{
    if (!live::window(windowName)->grab().save(file))
        std::exit(4);
}

} // namespace

using live::click;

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
        live::closeWindow("Form4");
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
