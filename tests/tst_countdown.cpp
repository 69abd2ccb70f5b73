// The game in virtual time: what the counters show, what the players hear, and when.
#include "support/gamefixture.h"

#include "signals/sound_engine.h"
#include "windows/windows.h"

#include <QAccessible>
#include <QLocale>
#include <QtTest>

using fake::GameFixture;
using namespace std::chrono_literals;

// Plays whole games on a virtual clock and compares labels, visibility and recorded sounds with
// exact values. A test picks options and presses Start on the main form, then calls wait, which
// runs the ticks that fall due. A signal pattern holds up the tick that started it, so a wait may
// end later than asked, and the late ticks follow at once. Expected beeps come from a start in
// milliseconds, a count and a gap: 5 beeps 300 ms apart take 1.5 s, 10 beeps 200 ms apart take 2
// s. The fixture is set up and torn down around each run, so times count from zero.
class CountdownTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The default locale is set before the program starts, because the counters are read and
        // written through it. It also undoes the German default that a row of
        // countersFollowTheLocale may have left behind.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        game.setUp();
    }
    void cleanup() { game.tearDown(); }

    void aDefaultGameBeepsEveryMinuteAndEndsWithTheAlarm();
    void theTolviFifteenWithTenBeepsEndsWithThirtyBeeps();
    void catchUpKeepsEveryMinuteOnItsGrid_data();
    void catchUpKeepsEveryMinuteOnItsGrid();
    void customMinutes_data();
    void customMinutes();
    void choosingTheCustomModeShowsTheBox_data();
    void choosingTheCustomModeShowsTheBox();
    void customModeWithTheBoxNeverEditedKeepsTheMinutesLabel();
    void startTwicePutsTheFullMinutesBackAndTheSecondsGoOn();
    void typingDuringAGameChangesTheMinutesAtOnce();
    void stopDuringAGameResetsTheSecondsAndShowsEveryMode();
    void stopDuringAPatternLetsThePatternFinish();
    void changingTheSignalTakesEffectAtTheNextMinuteEnd();
    void drinkWavPlaysTheFileAtEveryMinuteEnd();
    void theMiniBarCopiesFollowEveryTickAndNeverShowZero();
    void countersFollowTheLocale_data();
    void countersFollowTheLocale();

private:
    // Shared by all tests, but renewed by init and cleanup for each data row too, so no clock
    // reading, sound list or form reference carries over from one run to the next.
    GameFixture game;
};

// State: a fresh program, "Brimtide" and "Beep 5 Times" preselected.
// Action: Start, then let the whole hour pass.
// Expected: five beeps at the end of each minute, on the minute; at 3600 s five beeps, then
// twenty; afterwards "0" and "60" and the timer off, with only the chosen mode showing.
void CountdownTest::aDefaultGameBeepsEveryMinuteAndEndsWithTheAlarm()
{
    auto &f = game.form1();
    game.click(f.Command1);
    QCOMPARE(game.minutes(), QStringLiteral("60"));
    QVERIFY(game.running());
    QVERIFY(!f.Option2->isVisibleTo(&f) && !f.Option8->isVisibleTo(&f)
            && !f.Text1->isVisibleTo(&f));
    QVERIFY(f.Option1->isVisibleTo(&f));

    // Stops one second short of the minute: the seconds read 1, the minutes are untouched and
    // nothing has sounded, which rules out an early signal.
    game.wait(59);
    QCOMPARE(game.secondsLeft(), QStringLiteral("1"));
    QCOMPARE(game.minutes(), QStringLiteral("60"));
    QVERIFY(game.platform.sounds().isEmpty());

    // This wait reaches the tick at 60 s, whose pattern then runs on to 61.5 s, so the clock is
    // past the second that was asked for.
    game.wait(1);
    QCOMPARE(game.beepTimes(), GameFixture::pattern(60000, 5, 300));
    // The pattern ended at 61.5 s and the tick due at 61 s followed at once.
    QCOMPARE(game.seconds(), 61.5);
    QCOMPARE(game.minutes(), QStringLiteral("59"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("59"));

    // The clock stands at 61.5 s, so the remaining 3538.5 s are computed from it. A plain wait of
    // 3540 s would overshoot the hour by the pattern's 1.5 s.
    game.wait(3600 - game.seconds());
    QList<qint64> expected;
    for (int minute = 1; minute <= 60; ++minute)
        expected += GameFixture::pattern(minute * 60000, 5, 300);
    // The alarm starts when the sixtieth pattern has ended, at 3600 s plus 5 times 300 ms, so it
    // does not overlap that pattern. In total 60 times 5 plus 20 makes 320 beeps.
    expected += GameFixture::pattern(3601500, 20, 200);
    game.wait(10);
    QCOMPARE(game.beepTimes(), expected);
    QCOMPARE(game.minutes(), QStringLiteral("0"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("60"));
    QVERIFY(!game.running());
    QVERIFY(f.Option1->isVisibleTo(&f));
    QVERIFY(!f.Option3->isVisibleTo(&f));

    // Ten more minutes must add no beep, which shows that the ended game left no tick pending.
    game.wait(600);
    QCOMPARE(game.beepTimes().size(), expected.size());
}

// The last minute end brings ten beeps and then the alarm's twenty. That is the thirty in the
// name; the whole game has 15 times 10 plus 20, or 170.
void CountdownTest::theTolviFifteenWithTenBeepsEndsWithThirtyBeeps()
{
    auto &f = game.form1();
    game.click(f.Option3);
    game.click(f.Option6);
    game.click(f.Command1);
    QCOMPARE(game.minutes(), QStringLiteral("15"));

    // The last pattern starts at 900 s, takes 2 s and is followed by 4 s of alarm, so all is over
    // at 906 s and the 10 spare seconds cover it.
    game.wait(15 * 60 + 10);
    QList<qint64> expected;
    for (int minute = 1; minute <= 15; ++minute)
        expected += GameFixture::pattern(minute * 60000, 10, 200);
    expected += GameFixture::pattern(15 * 60000 + 2000, 20, 200);
    QCOMPARE(game.beepTimes(), expected);
    QCOMPARE(game.minutes(), QStringLiteral("0"));
    QVERIFY(!game.running());
}

// Both signals outlast the one-second tick, by 0.5 s and by 1 s, so each row makes ticks fall due
// while a pattern is still playing.
void CountdownTest::catchUpKeepsEveryMinuteOnItsGrid_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("Beep 5 Times") << "Option5" << 5 << 300;
    QTest::newRow("Beep 10 Times") << "Option6" << 10 << 200;
}

// The periods that fall due during a pattern are delivered once it returns, so a custom game
// of 2 minutes ends exactly 120 s after Start, whatever the signal.
void CountdownTest::catchUpKeepsEveryMinuteOnItsGrid()
{
    QFETCH(QString, signal);
    QFETCH(int, beeps);
    QFETCH(int, gapMs);
    auto &f = game.form1();
    game.wait(0.25); // Start off the whole second, to see the grid follow Start
    game.click(f.Option8);
    GameFixture::retype(f.Text1, QStringLiteral("2"));
    // The data row holds the option's object name, so the button is looked up by it instead of
    // through a form member.
    game.click(f.findChild<QRadioButton *>(signal));
    game.click(f.Command1);

    // From 0.25 s this runs to at least 130.25 s. The longer row ends at 126.25 s: 120.25 s plus 2
    // s of pattern and 4 s of alarm.
    game.wait(130);
    QList<qint64> expected = GameFixture::pattern(60250, beeps, gapMs);
    expected += GameFixture::pattern(120250, beeps, gapMs);
    // Only the alarm's start depends on the signal, 121750 ms for five beeps and 122250 ms for
    // ten. The minute ends stay at 60250 and 120250 ms, so a delay that added up would show in the
    // second one.
    expected += GameFixture::pattern(120250 + beeps * gapMs, 20, 200);
    QCOMPARE(game.beepTimes(), expected);
    QCOMPARE(game.minutes(), QStringLiteral("0"));
    QVERIFY(!game.running());
}

// In each row, "after" is the number of seconds waited from Start, and the other columns are what
// must be seen then. The beep count includes the twenty of the alarm where the game has ended.
void CountdownTest::customMinutes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("after");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("beeps");

    // A single 0 ends the game on the first tick, after the seconds went down.
    QTest::newRow("0") << "0" << 5.0 << "0"
                       << "59" << false << 20;
    // Five beeps at 60 s and twenty from 61.5 s give 25, and the alarm is over at 65.5 s. The
    // seconds read 60 here because a full minute was completed.
    QTest::newRow("1") << "1" << 70.0 << "0"
                       << "60" << false << 25;
    // These never read exactly "0": the game runs on through negative minutes.
    QTest::newRow("00") << "00" << 125.0 << "-2"
                        << "55" << true << 10;
    // At 61.5 s the first pattern has just ended and the tick due at 61 s has been delivered, so
    // the seconds already read 59.
    QTest::newRow("-1") << "-1" << 61.5 << "-2"
                        << "59" << true << 5;
    // The steps are 2.5, 1.5, 0.5 and -0.5. The value passes zero without reading "0", so the game
    // is still running after three minutes.
    QTest::newRow("2.5") << "2.5" << 185.0 << "-0.5"
                         << "55" << true << 15;
    // The label shows the blanks as typed until the first minute end, when the text converts to 3
    // and is replaced by a plain 2.
    QTest::newRow("blanks around") << " 3 " << 61.5 << "2"
                                   << "59" << true << 5;
    // Text that is no number stays as it is, and every minute still calls a drink.
    QTest::newRow("letters") << "abc" << 125.0 << "abc"
                             << "55" << true << 10;
    QTest::newRow("empty box") << "" << 125.0 << ""
                               << "55" << true << 10;
    // The text must come back unchanged from the label, so the markup characters have to survive
    // as typed.
    QTest::newRow("markup") << "<b>9</b>" << 61.5 << "<b>9</b>"
                            << "59" << true << 5;
}

void CountdownTest::customMinutes()
{
    QFETCH(QString, typed);
    QFETCH(double, after);
    QFETCH(QString, minutes);
    QFETCH(QString, seconds);
    QFETCH(bool, running);
    QFETCH(int, beeps);

    auto &f = game.form1();
    game.click(f.Option8);
    QVERIFY(f.Text1->isVisibleTo(&f));
    GameFixture::retype(f.Text1, QStringLiteral("x")); // every row edits the box
    GameFixture::retype(f.Text1, typed);
    // The label follows the box while typing, before Start and without any trimming or checking of
    // the text.
    QCOMPARE(game.minutes(), typed);
    game.click(f.Command1);
    // Start hides the modes that were not chosen. The box belongs to the custom mode and therefore
    // stays, while the sixty goes.
    QVERIFY(f.Text1->isVisibleTo(&f));
    QVERIFY(!f.Option1->isVisibleTo(&f));

    game.wait(after);
    QCOMPARE(game.minutes(), minutes);
    QCOMPARE(game.secondsLeft(), seconds);
    QCOMPARE(game.running(), running);
    QCOMPARE(game.beepTimes().size(), beeps);
}

// Each row reaches the same option by a different input path, so code that listened only for mouse
// clicks would fail the other three.
void CountdownTest::choosingTheCustomModeShowsTheBox_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("Space on the option") << "space";
    QTest::newRow("arrow key from the ninety") << "arrow";
    QTest::newRow("a screen reader's toggle") << "toggle";
}

// The box appears however the user picks "Minutes of Stupidity", and picking another mode after
// it leaves the box for Start to settle.
void CountdownTest::choosingTheCustomModeShowsTheBox()
{
    QFETCH(QString, how);
    auto &f = game.form1();
    if (how == QLatin1String("mouse")) {
        game.click(f.Option8);
    } else if (how == QLatin1String("space")) {
        f.Option8->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f.Option8, Qt::Key_Space);
    } else if (how == QLatin1String("toggle")) {
        // The accessibility interface triggers the toggle action directly, with no mouse or key
        // event, as assistive tools do.
        QAccessibleInterface *option = QAccessible::queryAccessibleInterface(f.Option8);
        QVERIFY(option->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        option->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    } else {
        // Arrow keys move among the options of the focused window only.
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        // Option4 is chosen first because Down moves the choice from the focused option to the
        // next one, which must be Option8.
        game.click(f.Option4);
        f.Option4->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f.Option4, Qt::Key_Down);
    }
    QVERIFY(f.Option8->isChecked());
    QVERIFY(f.Text1->isVisibleTo(&f));
    game.click(f.Option1);
    QVERIFY(f.Text1->isVisibleTo(&f));
    // Start hides the box now, because the mode that counts is the one checked at that moment,
    // Option1.
    game.click(f.Command1);
    QVERIFY(!f.Text1->isVisibleTo(&f));
}

// Custom mode has no number of its own: Start keeps whatever the minutes label holds unless the
// box is edited. The test follows that label through 60, 59 after a Stop, and 0 after a finished
// game.
void CountdownTest::customModeWithTheBoxNeverEditedKeepsTheMinutesLabel()
{
    auto &f = game.form1();
    game.click(f.Option8);
    game.click(f.Command1);
    QCOMPARE(game.minutes(), QStringLiteral("60"));
    game.wait(90);
    QCOMPARE(game.minutes(), QStringLiteral("59"));

    // After a Stop, the next custom game goes on from the minutes left.
    game.click(f.Command5);
    game.click(f.Command1);
    QCOMPARE(game.minutes(), QStringLiteral("59"));

    // After a game that ran out, the next Start ends at the first tick.
    GameFixture::retype(f.Text1, QStringLiteral("1"));
    game.wait(60 + 10);
    QCOMPARE(game.minutes(), QStringLiteral("0"));
    QVERIFY(!game.running());
    // Marks the end of the earlier games' sounds, so that the comparison below counts only what
    // the last Start caused.
    const qsizetype before = game.platform.soundCount();
    game.click(f.Command1);
    // The first tick finds the minutes at "0", takes the seconds to 59 and ends the game. The
    // alarm is played inside this wait, and no minute pattern comes before it, hence exactly 20
    // beeps.
    game.wait(1);
    QCOMPARE(game.minutes(), QStringLiteral("0"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("59"));
    QVERIFY(!game.running());
    QCOMPARE(game.beepTimes(before).size(), 20);
}

// A second Start sets the minutes again but leaves the seconds and the tick grid alone. The first
// minute after it is therefore short, here 30 s.
void CountdownTest::startTwicePutsTheFullMinutesBackAndTheSecondsGoOn()
{
    auto &f = game.form1();
    game.click(f.Option2);
    game.click(f.Command1);
    game.wait(90);
    QCOMPARE(game.minutes(), QStringLiteral("29"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("30"));

    game.click(f.Command1);
    QCOMPARE(game.minutes(), QStringLiteral("30"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("30"));
    game.wait(30);
    // Start was pressed again at 90 s, yet the pattern begins at 120 s and not at 150 s. Its fifth
    // beep comes four gaps later, at 121.2 s.
    QCOMPARE(game.beepTimes().last(), 120000 + 4 * 300); // still on the first Start's grid
    game.wait(2);
    QCOMPARE(game.minutes(), QStringLiteral("29"));
}

// An edit replaces the minutes but not the seconds: after 5 s the game goes from 10 to 5 minutes
// with 55 s still to run, and the minute end at 60 s makes that 4.
void CountdownTest::typingDuringAGameChangesTheMinutesAtOnce()
{
    auto &f = game.form1();
    game.click(f.Option8);
    GameFixture::retype(f.Text1, QStringLiteral("10"));
    game.click(f.Command1);
    game.wait(5);
    GameFixture::retype(f.Text1, QStringLiteral("5"));
    QCOMPARE(game.minutes(), QStringLiteral("5"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("55"));
    game.wait(56);
    QCOMPARE(game.minutes(), QStringLiteral("4"));
}

void CountdownTest::stopDuringAGameResetsTheSecondsAndShowsEveryMode()
{
    auto &f = game.form1();
    game.click(f.Command1);
    game.wait(75);
    game.click(f.Command5);

    QVERIFY(!game.running());
    // Stop shows all the modes and also the box, although the sixty is the chosen mode and the box
    // was hidden at Start.
    for (QWidget *w : {static_cast<QWidget *>(f.Option1), static_cast<QWidget *>(f.Option2),
                       static_cast<QWidget *>(f.Option3), static_cast<QWidget *>(f.Option4),
                       static_cast<QWidget *>(f.Option8), static_cast<QWidget *>(f.Text1)})
        QVERIFY2(w->isVisibleTo(&f), qPrintable(w->objectName()));
    // The minutes stay where the game left them, while the seconds go back to 60 in the main form
    // and in the mini-bar's copy.
    QCOMPARE(game.minutes(), QStringLiteral("59"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("60"));
    QCOMPARE(game.miniBar()->Label4->text(), QStringLiteral("60"));
    QCOMPARE(game.miniBar()->Label2->text(), QStringLiteral("Sec:"));
    QVERIFY(f.Option1->isChecked());

    const qsizetype before = game.platform.soundCount();
    game.wait(300);
    QCOMPARE(game.platform.soundCount(), before);
    QCOMPARE(game.secondsLeft(), QStringLiteral("60"));
}

// A click on Stop is handled while the minute's pattern plays; the pattern plays to its end, and
// since the seconds no longer read "0" the minute is not taken off.
void CountdownTest::stopDuringAPatternLetsThePatternFinish()
{
    auto &f = game.form1();
    game.click(f.Command1);
    // The callback runs at 60.5 s, inside the pattern that lasts from 60 to 61.5 s. The beeps at
    // 60.6, 60.9 and 61.2 s must still follow.
    game.platform.at(std::chrono::milliseconds(60500), [&] { game.click(f.Command5); });
    game.wait(70);
    QCOMPARE(game.beepTimes(), GameFixture::pattern(60000, 5, 300));
    QVERIFY(!game.running());
    QCOMPARE(game.minutes(), QStringLiteral("60"));
    QCOMPARE(game.secondsLeft(), QStringLiteral("60"));
}

// The signal is looked up when a minute ends, not at Start. Ten beeps at 60 s and, after the
// change back, five at 120 s make 15.
void CountdownTest::changingTheSignalTakesEffectAtTheNextMinuteEnd()
{
    auto &f = game.form1();
    game.click(f.Command1);
    game.wait(30);
    game.click(f.Option6);
    game.wait(40);
    QCOMPARE(game.beepTimes(), GameFixture::pattern(60000, 10, 200));
    game.click(f.Option5);
    game.wait(60);
    QCOMPARE(game.beepTimes().size(), 15);
}

void CountdownTest::drinkWavPlaysTheFileAtEveryMinuteEnd()
{
    auto &f = game.form1();
    game.click(f.Option7);
    game.click(f.Command1);
    game.wait(125);
    // Each belongs to its minute's end for 0.3 s, as a beep of "Beep 5 Times" does.
    const QList<fake::Sound> expected = {{60s, Sound_Engine::DRINK_WAV_PATH, 60300ms},
                                         {120s, Sound_Engine::DRINK_WAV_PATH, 120300ms}};
    QCOMPARE(game.platform.sounds(), expected);
    QCOMPARE(game.minutes(), QStringLiteral("58"));
}

void CountdownTest::theMiniBarCopiesFollowEveryTickAndNeverShowZero()
{
    auto &f = game.form1();
    QVERIFY(!game.miniBar());
    game.click(f.Option8);
    GameFixture::retype(f.Text1, QStringLiteral("2"));
    game.click(f.Command1);
    // Each pass waits one second and then looks, so it sees what finished ticks leave behind. The
    // 125 passes go beyond the game's end at 120 s, which checks the final state as well.
    for (int tick = 1; tick <= 125; ++tick) {
        game.wait(1);
        QVERIFY(game.miniBar());
        QVERIFY(!game.miniBar()->isVisible()); // written, never shown by the countdown
        QCOMPARE(game.miniBar()->Label3->text(), game.minutes());
        QCOMPARE(game.miniBar()->Label4->text(), game.secondsLeft());
        QVERIFY2(game.miniBar()->Label4->text() != QLatin1String("0"),
                 qPrintable(QString::number(tick)));
    }
    QCOMPARE(game.miniBar()->Label3->text(), QStringLiteral("0"));
}

// The German rows show both directions: a comma is read and written as the decimal sign, and 1500
// becomes 1499 without a group separator. In binary, 2.3 less 1 is slightly under 1.3, and
// rounding to fifteen digits gives 1.3 back.
void CountdownTest::countersFollowTheLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("afterOneMinute");
    QTest::newRow("US fraction") << QLocale(QLocale::English, QLocale::UnitedStates) << "2.5"
                                 << "1.5";
    QTest::newRow("German fraction") << QLocale(QLocale::German, QLocale::Germany) << "2,5"
                                     << "1,5";
    QTest::newRow("German 2.5 is no number") << QLocale(QLocale::German, QLocale::Germany) << "2.5"
                                             << "2.5";
    QTest::newRow("US no group separator")
        << QLocale(QLocale::English, QLocale::UnitedStates) << "1500"
        << "1499";
    QTest::newRow("German no group separator")
        << QLocale(QLocale::German, QLocale::Germany) << "1500"
        << "1499";
    QTest::newRow("US fifteen digits") << QLocale(QLocale::English, QLocale::UnitedStates) << "2.3"
                                       << "1.3";
}

void CountdownTest::countersFollowTheLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, typed);
    QFETCH(QString, afterOneMinute);
    // The program is already running under the US default from init, so this passes only if the
    // locale is looked up when numbers are converted, not once at startup.
    QLocale::setDefault(locale);
    auto &f = game.form1();
    game.click(f.Option8);
    GameFixture::retype(f.Text1, typed);
    game.click(f.Command1);
    // Two seconds past the minute cover the 1.5 s pattern.
    game.wait(62);
    QCOMPARE(game.minutes(), afterOneMinute);
}

QTEST_MAIN(CountdownTest)
#include "tst_countdown.moc"
