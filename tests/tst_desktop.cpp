// How the program presents itself to the desktop, to screen readers and to keyboard users.
#include "support/gamefixture.h"
#include "support/partcontrols.h"

#include "platform/windowsystem.h"
#include "windows/windows.h"

#include <QAccessible>
#include <QRadioButton>
#include <QtTest>

using fake::GameFixture;

namespace {

// Checks what the desktop, assistive tools and keyboard users get from the program: its identity,
// accessible names and roles, tab order, window flags, choice of Qt platform and the hold on the
// screen's sleep. The two helpers here fetch an object's accessible interface and record the focus
// order by pressing Tab. Most tests read properties of the windows or of a pure function. The
// others play a game on the fixture's virtual clock, where times count from zero in each run, and
// look at the labels, the beeps or the recorded inhibition changes.
QAccessibleInterface *accessible(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

/// Makes \a window the active one, as it is on a desktop once the user has it in front: only
/// then do its controls get focus events as they take the focus, and Qt leaves Tab to the one
/// option button of a group that had the focus last (QAbstractButton's focusInEvent), on every
/// platform. Qt's offscreen platform, unlike the others, does not activate a window it shows.
void activate(QWidget *window)
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// The result starts with the first control and gets one name per press, so it has presses + 1
// entries. The focused widget is asked for again before each key, because the key must go to the
// control the last Tab reached.
QStringList focusOrderByTab(QWidget *window, QWidget *first, int presses)
{
    first->setFocus(Qt::TabFocusReason);
    QStringList order = {window->focusWidget()->objectName()};
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        order.append(window->focusWidget()->objectName());
    }
    return order;
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { game.setUp(); }
    void cleanup() { game.tearDown(); }

    void theApplicationCarriesTheProgramsIdentity();
    void everyFocusableControlHasANameAndRole();
    void screenReadersReadWhatEachCounterIsAndItsNumber();
    void tabVisitsTheControlsInTheGameFlow();
    void aWholeGameCanBePlayedFromTheKeyboard();
    void theMiniBarStaysOnTop();
    void aWaylandSessionShowsTheWindowsThroughXWayland_data();
    void aWaylandSessionShowsTheWindowsThroughXWayland();
    void theScreenStaysAwakeExactlyWhileAGameRuns_data();
    void theScreenStaysAwakeExactlyWhileAGameRuns();

private:
    GameFixture game;
};

void DesktopTest::theApplicationCarriesTheProgramsIdentity()
{
    // Called here because the test has its own main function, so nothing else has to have set the
    // name, version and desktop entry before they are read.
    app::describeApplication();
    // The internal name and the version are the product's own, fixed for this release.
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Brimtide 1.13"));
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.01.0004"));
    // The windows name the desktop entry that is installed with the program, so the desktop
    // shows its name and icon for them.
    QVERIFY(!QGuiApplication::desktopFileName().isEmpty());
    // The desktop file name carries no suffix, so ".desktop" is added to it when the installed
    // entry is looked up in the data directory.
    QVERIFY2(QFile::exists(QStringLiteral(BRIMTIDE_DATA_DIR "/%1.desktop")
                               .arg(QGuiApplication::desktopFileName())),
             qPrintable(QGuiApplication::desktopFileName()));
    QVERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(!game.form1().windowIcon().isNull());
    QVERIFY(game.form1().windowIcon().availableSizes().contains(QSize(48, 48)));
    // Window captions stay the program's own.
    QCOMPARE(game.form1().windowTitle(), QStringLiteral("  Brimtide Release 1.13"));
}

// Walks through the controls of three windows, so a new control that takes Tab focus is checked
// without being listed here.
void DesktopTest::everyFocusableControlHasANameAndRole()
{
    auto &windows = game.program->windows();
    for (QWidget *window :
         {static_cast<QWidget *>(windows.form1()), static_cast<QWidget *>(windows.form3()),
          static_cast<QWidget *>(windows.form4())}) {
        for (QWidget *control : window->findChildren<QWidget *>()) {
            // Tests the Tab bit alone: a control that takes focus by Tab and by click passes,
            // while labels and click-only controls are skipped.
            if (!(control->focusPolicy() & Qt::TabFocus))
                continue;
            QAccessibleInterface *face = accessible(control);
            QVERIFY(face);
            // Window and control name together identify the failing control in the message, since
            // the loop itself gives no hint.
            const QString what = window->objectName() + "." + control->objectName();
            QVERIFY2(!face->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(what));
            if (auto button = qobject_cast<QAbstractButton *>(control))
                QCOMPARE(face->text(QAccessible::Name), button->text());
            // Anything that is neither a radio button nor a push button is expected to be an edit
            // field. Another kind of focusable control, such as a check box, would need its own
            // case here.
            const QAccessible::Role role = qobject_cast<QRadioButton *>(control)
                ? QAccessible::RadioButton
                : qobject_cast<QPushButton *>(control) ? QAccessible::Button
                                                       : QAccessible::EditableText;
            QVERIFY2(face->role() == role, qPrintable(what));
        }
    }
    // An edit box has no caption to take its name from as a button has, so its name is checked
    // separately.
    QCOMPARE(accessible(game.form1().Text1)->text(QAccessible::Name),
             QStringLiteral("Custom minutes"));
}

void DesktopTest::screenReadersReadWhatEachCounterIsAndItsNumber()
{
    auto &f = game.form1();
    game.click(f.Command1);
    // One tick has to pass first: the mini-bar is read below, and the seconds must have reached
    // 59.
    game.wait(1);
    // Ties a number label to the caption that names it on screen and to the description a screen
    // reader gives for it.
    struct Counter
    {
        QLabel *caption;
        QLabel *counter;
        QString description;
    };
    const QList<Counter> counters = {
        {f.Label1, f.Label3, "Minutes left"},
        {f.Label2, f.Label4, "Seconds left"},
        {game.miniBar()->Label1, game.miniBar()->Label3, "Minutes left"},
        {game.miniBar()->Label2, game.miniBar()->Label4, "Seconds left"},
    };
    for (const Counter &c : counters) {
        QAccessibleInterface *face = accessible(c.counter);
        // Plain static text: no live region, so nothing is announced every second.
        QCOMPARE(face->role(), QAccessible::StaticText);
        QCOMPARE(face->text(QAccessible::Name), c.counter->text());
        QCOMPARE(face->text(QAccessible::Description), c.description);
        // Asks which objects label the counter. Exactly one must answer, and its text must be that
        // of the visible caption, so the link between the two cannot be lost unnoticed.
        const auto labels = face->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), c.caption->text());
    }
    QCOMPARE(accessible(f.Label4)->text(QAccessible::Name), QStringLiteral("59"));
    // The accessible name has to move with the number, so it is read again after another tick, in
    // both windows.
    game.wait(1);
    QCOMPARE(accessible(f.Label4)->text(QAccessible::Name), QStringLiteral("58"));
    QCOMPARE(accessible(game.miniBar()->Label4)->text(QAccessible::Name), QStringLiteral("58"));
}

void DesktopTest::tabVisitsTheControlsInTheGameFlow()
{
    auto &f = game.form1();
    activate(&f);
    game.click(f.Option8); // the custom minutes box is shown and joins the order
    // A group of option buttons is one stop: its selected button. The arrow keys move within
    // the group.
    QStringList expected = fake::mainWindowTabOrder();
    expected.removeIf([&f](const QString &name) {
        const auto *option = f.findChild<QRadioButton *>(name);
        return option && !option->isChecked();
    });
    // Round the whole chain, back to the first.
    expected.append(expected.first());
    QCOMPARE(
        focusOrderByTab(&f, f.findChild<QWidget *>(expected.first()), int(expected.size()) - 1),
        expected);
}

void DesktopTest::aWholeGameCanBePlayedFromTheKeyboard()
{
    auto &f = game.form1();
    activate(&f);
    f.Option1->setFocus(Qt::TabFocusReason);
    const auto press = [&](Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(f.focusWidget(), key);
    };
    // The game modes are one stop: the arrows go down the group to "Minutes of Stupidity".
    press(Qt::Key_Down, 2);
    // Back to "Start NOW" from the box: Shift+Tab past the custom option, Stop, the selected
    // signal and Rules.
    const int backToStart = 5;
    QCOMPARE(f.focusWidget(), f.Option8);
    press(Qt::Key_Space);
    QVERIFY(f.Option8->isChecked());
    press(Qt::Key_Tab);
    QCOMPARE(f.focusWidget(), f.Text1);
    QTest::keyClicks(f.Text1, QStringLiteral("1"));
    for (int i = 0; i < backToStart; ++i)
        QTest::keyClick(f.focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(f.focusWidget(), f.Command1);
    press(Qt::Key_Space);
    QVERIFY(game.running());
    game.wait(66);
    QCOMPARE(game.minutes(), QStringLiteral("0"));
    QCOMPARE(game.beepTimes().size(), 25);
}

void DesktopTest::theMiniBarStaysOnTop()
{
    const Qt::WindowFlags flags = game.program->windows().form3()->windowFlags();
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    // The window types share bits, so testing Qt::Tool with a plain "and" would also succeed for
    // an ordinary window. The type is masked out and compared as a whole.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
}

// Each row pairs a set of variables with the platform list expected for it. In "xcb;wayland", Qt
// tries the entries from left to right, so X11 comes first and Wayland is the fallback.
void DesktopTest::aWaylandSessionShowsTheWindowsThroughXWayland_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("platform");
    QTest::newRow("Wayland with XWayland")
        << QStringList{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"}
        << QByteArray("xcb;wayland");
    QTest::newRow("Wayland, no XWayland")
        << QStringList{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0"} << QByteArray();
    // The session type is absent here, so WAYLAND_DISPLAY alone has to be enough to recognise
    // Wayland.
    QTest::newRow("a Wayland display outside a session")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << QByteArray("xcb;wayland");
    QTest::newRow("X11") << QStringList{"XDG_SESSION_TYPE=x11", "DISPLAY=:0"} << QByteArray();
    // The same environment as the first row plus QT_QPA_PLATFORM, so the different result is due
    // to that variable alone.
    QTest::newRow("the user's own choice")
        << QStringList{"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0",
                       "QT_QPA_PLATFORM=wayland"}
        << QByteArray();
}

// Only X11 keeps the main window off the taskbar and the mini-bar above other windows.
void DesktopTest::aWaylandSessionShowsTheWindowsThroughXWayland()
{
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, platform);
#ifdef Q_OS_WIN
    QSKIP("Windows has one window system");
#endif
    QProcessEnvironment given;
    for (const QString &variable : environment)
        given.insert(variable.section(QLatin1Char('='), 0, 0),
                     variable.section(QLatin1Char('='), 1));
    QCOMPARE(platform::preferredQtPlatform(given), platform);
}

// The release times are virtual milliseconds from the start of the run. A game that runs out lets
// go at 61.5 s, after its last pattern, while EXIT during a pattern lets go at 60.5 s without
// waiting for the beeps still to come.
void DesktopTest::theScreenStaysAwakeExactlyWhileAGameRuns_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<qint64>("releasedAtMs");
    QTest::newRow("Stop") << "stop" << qint64(30000);
    QTest::newRow("the game runs out") << "run out" << qint64(60000 + 1500); // before the end alarm
    QTest::newRow("EXIT") << "exit" << qint64(30000);
    QTest::newRow("EXIT during a pattern") << "exit in pattern" << qint64(60500);
    QTest::newRow("closing the main window") << "close" << qint64(30000);
}

void DesktopTest::theScreenStaysAwakeExactlyWhileAGameRuns()
{
    QFETCH(QString, ending);
    QFETCH(qint64, releasedAtMs);
    auto &f = game.form1();
    QVERIFY(!game.platform.inhibited());
    game.click(f.Option8);
    GameFixture::retype(f.Text1, QStringLiteral("1"));
    game.click(f.Command1);
    QVERIFY(game.platform.inhibited());
    game.wait(10);
    game.click(f.Command1); // a second Start keeps the one inhibition
    // Schedules the ending at an absolute virtual time, although the clock already stands at 10 s.
    // The "run out" row matches no branch, so nothing interrupts its game.
    if (ending == QLatin1String("stop"))
        game.platform.at(std::chrono::seconds(30), [&] { game.click(f.Command5); });
    else if (ending == QLatin1String("exit"))
        game.platform.at(std::chrono::seconds(30), [&] { game.click(f.Command2); });
    else if (ending == QLatin1String("close"))
        game.platform.at(std::chrono::seconds(30), [&] { f.close(); });
    else if (ending == QLatin1String("exit in pattern"))
        game.platform.at(std::chrono::milliseconds(60500), [&] { game.click(f.Command2); });
    // Runs to 130 s or beyond, well past the latest possible end, so a late second change would be
    // recorded too.
    game.wait(120);

    QVERIFY(!game.platform.inhibited());
    // Exactly two changes are allowed, on at zero and off at the row's time. An extra change
    // caused by the second Start at 10 s would make the lists differ.
    const QList<std::pair<fake::Instant, bool>> expected
        = {{fake::Instant::zero(), true}, {std::chrono::milliseconds(releasedAtMs), false}};
    QCOMPARE(game.platform.inhibitionChanges(), expected);
}

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
