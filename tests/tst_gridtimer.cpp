// The grid timer behind the countdown and the clock, in virtual time.
#include "support/fakeplatform.h"

#include "platform/gridtimer.h"
#include "platform/qtclocks.h"

#include <QtTest>

#include <ctime>

using namespace std::chrono_literals;

// Runs platform::GridTimer against a fake platform whose time moves only when a test advances it
// or a reaction waits. Most tests have record() note the virtual time of each timeout and compare
// the list with exact milliseconds, so a late, missing or extra period fails. The last test leaves
// virtual time: it sets TZ for the process, reads the real clock and puts the zone back.
class GridTimerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The expected lists hold absolute times, so every test needs the clock back at zero.
        platform.reset();
        platform.install();
        m_deliveries.clear();
    }
    void cleanup() { platform.uninstall(); }

    void deliversOnePeriodPerIntervalOnTheGridOfEnabling();
    void periodsDueDuringALongReactionFollowOnceItReturns();
    void neverDeliversInsideItsOwnReaction();
    void disablingDropsWhatIsDueAndEnablingStartsANewGrid();
    void enablingAnEnabledTimerKeepsItsGrid();
    void disablingFromInsideTheReactionStopsTheCatchUp();
    void theClockTellsTheLocalTimeOfDay_data();
    void theClockTellsTheLocalTimeOfDay();

private:
    QList<qint64> deliveries() const { return m_deliveries; }
    void record()
    {
        m_deliveries.append(
            std::chrono::duration_cast<std::chrono::milliseconds>(platform.now()).count());
    }

    fake::FakePlatform platform;
    QList<qint64> m_deliveries;
};

void GridTimerTest::deliversOnePeriodPerIntervalOnTheGridOfEnabling()
{
    platform::GridTimer timer;
    timer.setInterval(1000);
    connect(&timer, &platform::GridTimer::timeout, this, [this] { record(); });
    // Enabling at 250 ms tells the grid's origin apart from the clock's: 250 + 1000 = 1250, where
    // a grid counted from zero would give 1000.
    platform.advance(250ms);
    timer.setEnabled(true);
    platform.advance(3s);
    QCOMPARE(deliveries(), (QList<qint64>{1250, 2250, 3250}));
}

void GridTimerTest::periodsDueDuringALongReactionFollowOnceItReturns()
{
    platform::GridTimer timer;
    timer.setInterval(1000);
    int calls = 0;
    connect(&timer, &platform::GridTimer::timeout, this, [&] {
        record();
        if (++calls == 2)
            platform.waitUntil(platform.now() + 2500ms); // a pattern of 2.5 s
    });
    timer.setEnabled(true);
    // The 5000 after the catch-up shows that the grid did not move; one restarted at 4500 would
    // give 5500.
    platform.advance(6s);
    // The periods at 3 s and 4 s fell due during the pattern and come at its end, 4.5 s.
    QCOMPARE(deliveries(), (QList<qint64>{1000, 2000, 4500, 4500, 5000, 6000}));
}

void GridTimerTest::neverDeliversInsideItsOwnReaction()
{
    platform::GridTimer timer;
    timer.setInterval(1000);
    int depth = 0;
    int deepest = 0;
    int calls = 0;
    connect(&timer, &platform::GridTimer::timeout, this, [&] {
        // The wait below lets further periods fall due while this reaction is still on the stack;
        // one delivered there would raise depth to 2. A deepest of 1 also proves that the reaction
        // ran at all.
        ++depth;
        deepest = std::max(deepest, depth);
        if (++calls % 5 == 0) // a pattern now and then, longer than the interval
            platform.waitUntil(platform.now() + 3s);
        --depth;
    });
    timer.setEnabled(true);
    platform.advance(20s);
    QCOMPARE(deepest, 1);
}

void GridTimerTest::disablingDropsWhatIsDueAndEnablingStartsANewGrid()
{
    platform::GridTimer timer;
    timer.setInterval(1000);
    connect(&timer, &platform::GridTimer::timeout, this, [this] { record(); });
    timer.setEnabled(true);
    platform.advance(1500ms);
    timer.setEnabled(false);
    platform.advance(2s);
    // Enabled again at 3500, so the first period comes at 4500; the old grid would have given
    // 4000.
    timer.setEnabled(true);
    platform.advance(2s);
    QCOMPARE(deliveries(), (QList<qint64>{1000, 4500, 5500}));
}

void GridTimerTest::enablingAnEnabledTimerKeepsItsGrid()
{
    platform::GridTimer timer;
    timer.setInterval(1000);
    connect(&timer, &platform::GridTimer::timeout, this, [this] { record(); });
    timer.setEnabled(true);
    platform.advance(1500ms);
    // Were the grid restarted here, at 1500, the second delivery would come at 2500 instead of
    // 2000.
    timer.setEnabled(true);
    platform.advance(1000ms);
    QCOMPARE(deliveries(), (QList<qint64>{1000, 2000}));
}

void GridTimerTest::disablingFromInsideTheReactionStopsTheCatchUp()
{
    platform::GridTimer timer;
    timer.setInterval(1000);
    connect(&timer, &platform::GridTimer::timeout, this, [&] {
        record();
        platform.waitUntil(platform.now() + 3s);
        // Disabling comes after the wait, when the periods of 2 s and 3 s are already owed; they
        // must be dropped, not delivered on return.
        timer.setEnabled(false);
    });
    timer.setEnabled(true);
    platform.advance(10s);
    QCOMPARE(deliveries(), (QList<qint64>{1000}));
}

// The clock's own source, the real one: the time of day where the players are, not UTC's.
void GridTimerTest::theClockTellsTheLocalTimeOfDay_data()
{
    // POSIX counts the offset westwards, so a minus sign means ahead of UTC: "XYZ-13:45" is +49500
    // s.
    QTest::addColumn<QByteArray>("zone"); // as the TZ variable gives it
    QTest::addColumn<int>("secondsAheadOfUtc");
    QTest::newRow("UTC") << QByteArray("UTC0") << 0;
    QTest::newRow("13:45 ahead") << QByteArray("XYZ-13:45") << (13 * 60 + 45) * 60;
    QTest::newRow("9:30 behind") << QByteArray("XYZ+9:30") << -(9 * 60 + 30) * 60;
}

void GridTimerTest::theClockTellsTheLocalTimeOfDay()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, secondsAheadOfUtc);
#ifdef Q_OS_WIN
    QSKIP("Windows takes the time zone from its settings, not from TZ");
#endif
    // qgetenv gives an empty array for an unset variable as well as an empty one, so this flag
    // decides how TZ is restored.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", zone);
    // Makes the C library take up the changed TZ.
    tzset();
    const QTime expected = QDateTime::currentDateTimeUtc().addSecs(secondsAheadOfUtc).time();
    const QTime shown = platform::QtTimeOfDay().currentTime();
    // Restored before the check, because a failing QVERIFY2 returns at once and would leave the
    // zone changed.
    if (hadZone)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
    tzset();
    // A second apart at most, across midnight too.
    const int apart = (expected.secsTo(shown) + 86400) % 86400;
    // With 23:59:59 expected and 00:00:00 shown, secsTo gives -86399, and adding 86400 makes it 1.
    // A clock one second behind gives 86399.
    QVERIFY2(apart <= 1 || apart >= 86399,
             qPrintable(shown.toString() + QStringLiteral(" against ") + expected.toString()));
}

QTEST_GUILESS_MAIN(GridTimerTest)
#include "tst_gridtimer.moc"
