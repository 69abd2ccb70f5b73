// Saves pictures of the windows, as the running program draws them:
//   window_shots FOLDER
// writes main-window.png, sound-window.png and mini-bar.png. Run it under Xvfb; QT_SCALE_FACTOR
// gives the HiDPI pictures.
//   window_shots --framed FILE
// saves the main window with the frame the running window manager gives it, as the screen shows
// it, and ends the program.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>

namespace {

void save(const char *windowName, const QString &file)
{
    if (!live::window(windowName)->grab().save(file))
        std::exit(4);
}

// The main window and its frame, from the screen, once the window manager has framed it and
// drawn the frame.
void saveFramed(const QString &file)
{
    QWidget *main = live::window("Form1");
    QElapsedTimer waited;
    waited.start();
    while (main->frameGeometry() == main->geometry() && waited.elapsed() < 5000)
        QTest::qWait(100);
    QTest::qWait(1000);
    const QRect frame = main->frameGeometry();
    if (!main->screen()
             ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
             .save(file))
        std::exit(4);
}

} // namespace

using live::click;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    if (argc == 3 && QByteArray(argv[1]) == "--framed") {
        const QString file = QString::fromLocal8Bit(argv[2]);
        QTimer::singleShot(500, qApp, [file] {
            saveFramed(file);
            click("Form1", "Command2");
        });
        return app::run(application);
    }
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
