// The commands besides the countdown: the clock, the messages, the sound window, switching to
// the mini-bar and back, and ending the program.
#include "support/captionink.h"
#include "support/gamefixture.h"

#include "platform/longtimetext.h"
#include "windows/messages.h"
#include "windows/windows.h"

#include <QMessageBox>
#include <QtTest>

#include <clocale>

using fake::GameFixture;
using namespace std::chrono_literals;

namespace {

// Everything a user can see of the game, to show that a command left it alone.
QStringList gameState(windows::Form1 &f)
{
    // Label5's text is left out on purpose: it follows the wall clock and would differ between two
    // snapshots without a command having done anything.
    QStringList state = {f.Label3->text(), f.Label4->text(), f.Text1->text(),
                         QString::number(f.Timer1->isEnabled())};
    // isVisibleTo asks whether a control would show if the main window did, so the entries stay
    // the same while that window itself is hidden behind the mini-bar.
    for (QWidget *w : f.findChildren<QWidget *>()) {
        if (w->window() == &f) // the window's own controls, not a message box's
            state << w->objectName() + (w->isVisibleTo(&f) ? ":shown" : ":hidden");
    }
    for (QRadioButton *option : f.findChildren<QRadioButton *>())
        state << option->objectName() + (option->isChecked() ? ":on" : ":off");
    return state;
}

} // namespace

// Drives the whole program through GameFixture in virtual time: a test clicks real controls, lets
// virtual seconds pass with wait, then reads labels, windows and recorded beeps. Times given to
// platform.at count from the start of the virtual clock, which equals the time since Start only
// where Start is clicked before any wait.
class CommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { game.setUp(); }
    void cleanup()
    {
        // Runs after a failed test too, where the check has already returned early, so a locale
        // set by one row cannot leak into the next.
        setlocale(LC_ALL, "");
        game.tearDown();
    }

    void theClockShowsTheTimeOfDayAfterItsFirstPeriod();
    void theClockChangesJustAfterTheWallSecond_data();
    void theClockChangesJustAfterTheWallSecond();
    void theClockFollowsTheLocalesTimeFormat_data();
    void theClockFollowsTheLocalesTimeFormat();
    void eachButtonShowsItsMessage_data();
    void eachButtonShowsItsMessage();
    void theGameAndTheClockRunOnWhileAMessageIsOpen();
    void verifyMeChangesNothing();
    void toggleBeepTwiceLeavesOneSoundWindow();
    void miniBarBeforeAnyGameShowsFullCounters();
    void miniBarDuringAGameFollowsTheCountdownAndFullComesBack();
    void closingTheMiniBarBringsTheMainWindowBack();
    void closingTheMiniBarDuringAPatternIsSafe();
    void endingTheProgramClosesEveryWindow_data();
    void endingTheProgramClosesEveryWindow();

private:
    GameFixture game;
};

void CommandsTest::theClockShowsTheTimeOfDayAfterItsFirstPeriod()
{
    game.platform.setTimeOfDay(QTime(20, 39, 21));
    QCOMPARE(game.form1().Label5->text(), QStringLiteral("TIME"));
    // One millisecond short of the period: the label must still hold its caption, and the next
    // millisecond must bring 20:39:22, one second after the time set above.
    game.wait(0.999);
    QCOMPARE(game.form1().Label5->text(), QStringLiteral("TIME"));
    game.wait(0.001);
    QCOMPARE(game.form1().Label5->text(), platform::longTimeText(QTime(20, 39, 22)));
    game.wait(1);
    QCOMPARE(game.form1().Label5->text(), platform::longTimeText(QTime(20, 39, 23)));
}

void CommandsTest::theClockChangesJustAfterTheWallSecond_data()
{
    QTest::addColumn<QTime>("dayStart");
    QTest::addColumn<qint64>("stepMs"); // the wall clock set forward or back 10.5 s in; 0: never
    // How long the row runs, in virtual hours; 0 stands for a run of 20 seconds.
    QTest::addColumn<int>("hours");
    // The first second begins 700 ms in, so with the 50 ms bound below the first change must fall
    // from 700 to 749 ms after the start.
    QTest::newRow("started 300 ms into a second") << QTime(12, 0, 0, 300) << qint64(0) << 1;
    // The shortest first period: the next second is 1 ms away, and waiting a full period would
    // show the time 999 ms into a second, which fails.
    QTest::newRow("started 999 ms into a second") << QTime(12, 0, 0, 999) << qint64(0) << 0;
    QTest::newRow("started on the second") << QTime(12, 0, 0) << qint64(0) << 0;
    // At 10.5 s the wall clock goes from 12:00:10.800 to 12:00:11.200. A change already due at
    // 10.7 s then reads 12:00:11.400, which is accepted once; the next second begins at 11.3 s, so
    // the period that re-aligns the label lasts 600 ms.
    QTest::newRow("wall clock set 400 ms forward") << QTime(12, 0, 0, 300) << qint64(400) << 0;
    QTest::newRow("wall clock set 700 ms back") << QTime(12, 0, 0, 300) << qint64(-700) << 0;
    // A whole hour leaves the position within the second as it was, so here the text must jump
    // back while the rhythm may carry on.
    QTest::newRow("wall clock set an hour back") << QTime(12, 0, 0, 300) << qint64(-3600000) << 0;
}

// The time shown is the wall clock's: the label changes less than 50 ms after each second
// begins, from the first change on and for hours. Only the first period and the one after a
// step of the wall clock may be shorter or longer than a second.
void CommandsTest::theClockChangesJustAfterTheWallSecond()
{
    QFETCH(QTime, dayStart);
    QFETCH(qint64, stepMs);
    QFETCH(int, hours);
    // init has already started a game at its own time of day. It is replaced, because the first
    // period depends on where in a second the program starts; cleanup then takes down this second
    // game.
    game.tearDown();
    game.setUp(dayStart);
    auto &f = game.form1();
    QCOMPARE(f.Label5->text(), QStringLiteral("TIME"));

    struct Change
    {
        qint64 atMs;   // virtual time since the start
        QTime wall;    // the wall clock then
        QString shown; // the label then
    };
    QList<Change> changes;
    QString last = f.Label5->text();
    // Looked at after the clock's own reaction to each period.
    QObject::connect(f.Timer2, &platform::GridTimer::timeout, &f, [&] {
        // Qt runs directly connected slots in the order they were connected, and this one came
        // last.
        const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(game.platform.now());
        changes.append({at.count(), game.platform.currentTime(), f.Label5->text()});
    });
    // The lambda refers to this function's locals, so it has to run during the wait below; even
    // the short run of 20 s reaches past 10.5 s.
    if (stepMs)
        game.platform.at(10500ms,
                         [&] { game.platform.stepWallClock(std::chrono::milliseconds(stepMs)); });
    game.wait(hours ? hours * 3600.0 : 20.0);

    // Also makes first() below valid, as a clock that never ticked would leave the list empty.
    QVERIFY(changes.size() > 10);
    QVERIFY(changes.first().atMs <= 1000);
    int offGrid = 0;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Change &c = changes[i];
        QCOMPARE(c.shown, platform::longTimeText(c.wall));
        // True for a single change, the first one past the step. The index i - 1 is not reached
        // for i = 0, because the first change was checked to come within 1000 ms and so fails the
        // test against 10500.
        const bool afterStep = stepMs && c.atMs > 10500 && changes[i - 1].atMs < 10500;
        if (!afterStep)
            QVERIFY2(c.wall.msec() < 50,
                     qPrintable(c.wall.toString(QStringLiteral("hh:mm:ss.zzz"))));
        // Virtual time has no jitter, so a regular period is exactly 1000 ms and any other length
        // counts.
        if (i > 0 && c.atMs - changes[i - 1].atMs != 1000)
            ++offGrid;
    }
    // The one after the step, and the one that re-aligns after it.
    QVERIFY2(offGrid <= (stepMs ? 2 : 0), qPrintable(QString::number(offGrid)));
}

void CommandsTest::theClockFollowsTheLocalesTimeFormat_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("shown");
    QTest::newRow("en_US") << QByteArray("en_US.UTF-8") << "08:39:22 PM";
    QTest::newRow("de_DE") << QByteArray("de_DE.UTF-8") << "20:39:22";
}

// As `date +%X` prints it: seconds, no time zone.
void CommandsTest::theClockFollowsTheLocalesTimeFormat()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, shown);
#ifdef Q_OS_WIN
    QSKIP("Windows takes the time format from the user's settings, not from the C locale");
#endif
    // The game is already set up by now, so this passes only if the format is taken from the
    // locale when the label is written, not kept from the start.
    QVERIFY2(setlocale(LC_ALL, locale.constData()), "the build compiles this locale for the tests");
    game.platform.setTimeOfDay(QTime(20, 39, 21));
    game.wait(1);
    QCOMPARE(game.form1().Label5->text(), shown);
    // text() returns the full string even where a label has no room to draw it, hence a second
    // check on what is shown.
    QCOMPARE(fake::captionShown(game.form1().Label5, shown), 1.0);
}

void CommandsTest::eachButtonShowsItsMessage_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    // The texts are compared character for character, odd spelling and double spaces included, so
    // a change to a message has to be made here as well.
    QTest::newRow("Rules")
        << "Command3"
        << "When the beep goes off, or your selected wav file, drink One shot of "
           "beer for you desired time!";
    QTest::newRow("HELP")
        << "Command9"
        << "If the wav files dont work, please move them to the c:/ directory.  "
           "Brimtide default beep sound is also dependant on your control panel "
           "settings, under sound/default.  Whatever your default is set as, will "
           "be the beep sound.";
    QTest::newRow("E-Mail Me")
        << "Command7"
        << "Please Email Me At brimtide@example.org with bugs and the longest "
           "you ever lasted.  I will keep the longest lasters posted on my "
           "websight at https://brimtide.example.org/";
    QTest::newRow("Credits") << "Command8"
                             << "Tavel Droom (Main Developer)    Wendo Skarl (Secondary "
                                "Developer)/(Beta Tester)";
    QTest::newRow("Verify Me") << "Command11"
                               << "Not Done YEt";
}

void CommandsTest::eachButtonShowsItsMessage()
{
    QFETCH(QString, button);
    QFETCH(QString, text);
    game.click(game.form1().findChild<QPushButton *>(button));
    QMessageBox *box = GameFixture::openMessageBox();
    QVERIFY(box);
    QCOMPARE(box->text(), text);
    QCOMPARE(box->windowTitle(), QStringLiteral("Brimtide Release 1.13"));
    QCOMPARE(box->icon(), QMessageBox::NoIcon);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    // standardButtons() reports standard buttons alone; the count also catches one added with a
    // text of its own.
    QCOMPARE(box->buttons().size(), 1);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);

    QPointer<QMessageBox> watched = box;
    game.click(box->button(QMessageBox::Ok));
    QVERIFY(!GameFixture::openMessageBox());
    // The pointer clears itself when the box is deleted. Deletion may wait for the event loop, so
    // this retries instead of checking once.
    QTRY_VERIFY(!watched);
}

void CommandsTest::theGameAndTheClockRunOnWhileAMessageIsOpen()
{
    auto &f = game.form1();
    game.click(f.Command1);
    game.click(f.Command3);
    QVERIFY(GameFixture::openMessageBox());
    // Past the first full minute, so the minutes drop from 60 to 59 and the default signal of five
    // beeps is due, all with the box still open.
    game.wait(61);
    QCOMPARE(game.minutes(), QStringLiteral("59"));
    QCOMPARE(game.beepTimes().size(), 5);
    QVERIFY(f.Label5->text() != QLatin1String("TIME"));
    game.click(GameFixture::openMessageBox()->button(QMessageBox::Ok));
}

void CommandsTest::verifyMeChangesNothing()
{
    auto &f = game.form1();
    // Moves the mode, the text and the counters away from their starting values, so that a command
    // that reset the game would show up in the comparison.
    game.click(f.Option8);
    GameFixture::retype(f.Text1, QStringLiteral("7"));
    game.click(f.Command1);
    game.wait(10);
    const QStringList before = gameState(f);
    game.click(f.Command11);
    QCOMPARE(GameFixture::openMessageBox()->text(), QStringLiteral("Not Done YEt"));
    game.click(GameFixture::openMessageBox()->button(QMessageBox::Ok));
    QCOMPARE(gameState(f), before);
}

void CommandsTest::toggleBeepTwiceLeavesOneSoundWindow()
{
    auto &f = game.form1();
    game.click(f.Command10);
    windows::Form4 *first = game.program->windows().existingForm4();
    QVERIFY(first && first->isVisible());
    // Minimized first, so that the second click has to bring this same window back rather than
    // merely leave it alone.
    first->setWindowState(Qt::WindowMinimized);
    game.click(f.Command10);
    QCOMPARE(game.program->windows().existingForm4(), first);
    QVERIFY(!(first->windowState() & Qt::WindowMinimized));
    int soundWindows = 0;
    // existingForm4 can name one window at most; a second one would be found only among the
    // application's top-level widgets.
    for (QWidget *w : QApplication::topLevelWidgets())
        soundWindows += w->objectName() == QLatin1String("Form4") && w->isVisible();
    QCOMPARE(soundWindows, 1);
    QVERIFY(f.isVisible());

    // "Use Sound" changes nothing the game does.
    game.click(first->Option1);
    game.click(f.Command1);
    game.wait(61);
    QCOMPARE(game.beepTimes().size(), 5);
}

void CommandsTest::miniBarBeforeAnyGameShowsFullCounters()
{
    auto &f = game.form1();
    game.click(f.Command4);
    windows::Form3 *mini = game.miniBar();
    QVERIFY(mini && mini->isVisible());
    QVERIFY(!f.isVisible());
    QCOMPARE(mini->Label3->text(), QStringLiteral("60"));
    QCOMPARE(mini->Label4->text(), QStringLiteral("60"));
}

void CommandsTest::miniBarDuringAGameFollowsTheCountdownAndFullComesBack()
{
    auto &f = game.form1();
    game.click(f.Command1);
    game.wait(50);
    game.click(f.Command4);
    windows::Form3 *mini = game.miniBar();
    QVERIFY(mini->isVisible() && !f.isVisible());
    QCOMPARE(mini->Label4->text(), QStringLiteral("10"));
    // Now 65 s into the game: one minute is gone and the seconds, starting again from 60, have
    // lost 5.
    game.wait(15);
    QCOMPARE(mini->Label3->text(), QStringLiteral("59"));
    QCOMPARE(mini->Label4->text(), QStringLiteral("55"));
    QCOMPARE(game.beepTimes().size(), 5);

    game.click(mini->Command1);
    QVERIFY(f.isVisible());
    QVERIFY(!mini->isVisible());
    QCOMPARE(game.miniBar(), mini); // hidden, not closed
    QCOMPARE(game.minutes(), QStringLiteral("59"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("55"));
    // The hidden mini-bar has to keep following the countdown, so that it is right when shown
    // again.
    game.wait(1);
    QCOMPARE(mini->Label4->text(), QStringLiteral("54"));
}

void CommandsTest::closingTheMiniBarBringsTheMainWindowBack()
{
    auto &f = game.form1();
    game.click(f.Command1);
    game.wait(5);
    game.click(f.Command4);
    // Unlike the Full button, closing discards the window, so miniBar() returns null until the
    // countdown next needs one.
    game.miniBar()->close();
    QVERIFY(f.isVisible());
    QVERIFY(!game.miniBar());
    QVERIFY(game.running());

    game.wait(1);
    // The next second makes a new mini-bar, which must stay hidden. It shows 54, being 60 less the
    // 5 s before the close and the 1 s after.
    windows::Form3 *fresh = game.miniBar();
    QVERIFY(fresh && !fresh->isVisible());
    QCOMPARE(fresh->Label1->text(), QStringLiteral("Min:"));
    QCOMPARE(fresh->Label2->text(), QStringLiteral("Sec:"));
    QCOMPARE(fresh->Label4->text(), QStringLiteral("54"));
}

void CommandsTest::closingTheMiniBarDuringAPatternIsSafe()
{
    auto &f = game.form1();
    game.click(f.Command1);
    game.wait(30);
    game.click(f.Command4);
    // Lands between the beeps at 60.3 and 60.6 s; the remaining beeps must still come at their
    // times. The mini-bar is looked up when the lambda runs, not now.
    game.platform.at(60500ms, [&] { game.miniBar()->close(); });
    game.wait(31);
    QVERIFY(f.isVisible());
    QCOMPARE(game.beepTimes(), GameFixture::pattern(60000, 5, 300));
    windows::Form3 *fresh = game.miniBar();
    QVERIFY(fresh && !fresh->isVisible());
    QCOMPARE(fresh->Label3->text(), QStringLiteral("59"));
    QCOMPARE(fresh->Label2->text(), QStringLiteral("Sec:"));
}

void CommandsTest::endingTheProgramClosesEveryWindow_data()
{
    QTest::addColumn<bool>("byExitButton");
    QTest::addColumn<bool>("mini");
    QTest::addColumn<double>("endAt"); // seconds after Start, or no game when negative
    QTest::addColumn<int>("beepsHeard");

    QTest::newRow("EXIT, no game") << true << false << -1.0 << 0;
    QTest::newRow("close box, no game") << false << false << -1.0 << 0;
    QTest::newRow("EXIT, game running") << true << false << 30.0 << 0;
    QTest::newRow("close box, game running") << false << false << 30.0 << 0;
    QTest::newRow("close box, mini-bar shown") << false << true << 30.0 << 0;
    QTest::newRow("EXIT, mini-bar shown") << true << true << 30.0 << 0;
    // During the minute's pattern: the beeps at 60.0 and 60.3 s were heard, no later one.
    QTest::newRow("EXIT during a pattern") << true << false << 60.5 << 2;
    QTest::newRow("close box during a pattern") << false << false << 60.5 << 2;
    QTest::newRow("close box during a pattern, mini") << false << true << 60.5 << 2;
}

void CommandsTest::endingTheProgramClosesEveryWindow()
{
    QFETCH(bool, byExitButton);
    QFETCH(bool, mini);
    QFETCH(double, endAt);
    QFETCH(int, beepsHeard);

    auto &f = game.form1();
    auto &windows = game.program->windows();
    game.click(f.Command10); // the sound window is open too
    if (endAt >= 0)
        game.click(f.Command1);
    if (mini)
        game.click(f.Command4);

    const auto end = [&] {
        if (byExitButton)
            game.click(f.Command2);
        else
            f.close();
    };
    if (endAt < 0) {
        end();
    } else {
        // Rounds to the nearest tick, since a plain cast from floating-point seconds would
        // truncate and could land one tick early.
        game.platform.at(std::chrono::round<fake::Instant>(std::chrono::duration<double>(endAt)),
                         end);
        game.wait(endAt);
    }
    // Long enough for several more minute signals: a timer that outlived the end would add beeps
    // to the count below.
    game.wait(300);

    QVERIFY(game.platform.isQuitting());
    QVERIFY(!f.isVisible());
    QVERIFY(!windows.existingForm3());
    QVERIFY(!windows.existingForm4());
    QVERIFY(!game.running());
    QVERIFY(!f.Timer2->isEnabled());
    QCOMPARE(game.beepTimes().size(), beepsHeard);
    // Catches a visible window that the checks by name above do not cover, such as a message box.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
}

// These tests show widgets and so need a QApplication, which this macro creates and
// QTEST_GUILESS_MAIN does not.
QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
