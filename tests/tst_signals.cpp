// The beep patterns and the WAV signal, heard through the fake sound output.
#include "support/fakeplatform.h"

#include "signals/signals.h"
#include "signals/sound_engine.h"

#include <QtTest>

using namespace std::chrono_literals;

class SignalsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        platform.reset();
        platform.install();
    }
    void cleanup() { platform.uninstall(); }

    void patternsBeepOnTheirRhythm_data();
    void patternsBeepOnTheirRhythm();
    void eachBeepBelongsToItsPlaceUntilTheNextOne();
    void twoTenBeepPatternsKeepTheRhythmAcrossTheJoin();
    void pauseHandlesEventsUntilItsTimeIsUp();
    void aPatternKeepsItsRhythmAcrossMidnight();
    void quittingSilencesTheRestOfAPattern();
    void playSoundHandsTheFileToThePlayer();

private:
    QList<qint64> beeps() const
    {
        QList<qint64> times;
        for (const fake::Sound &sound : platform.sounds())
            times.append(std::chrono::duration_cast<std::chrono::milliseconds>(sound.at).count());
        return times;
    }
    qint64 nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(platform.now()).count();
    }

    fake::FakePlatform platform;
};

void SignalsTest::patternsBeepOnTheirRhythm_data()
{
    QTest::addColumn<bool>("ten");
    QTest::addColumn<int>("beepCostMs");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<qint64>("returnsAt");
    const QList<qint64> five{0, 300, 600, 900, 1200};
    const QList<qint64> ten{0, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800};
    QTest::newRow("BeepFiveTimes") << false << 0 << five << qint64(1500);
    QTest::newRow("BeepTenTimes") << true << 0 << ten << qint64(2000);
    // A beep that takes a while to hand over moves none of the beeps after it: each wait ends on
    // the pattern's own schedule, not a gap after its beep.
    QTest::newRow("BeepFiveTimes, each beep taking 40 ms") << false << 40 << five << qint64(1500);
    QTest::newRow("BeepTenTimes, each beep taking 40 ms") << true << 40 << ten << qint64(2000);
}

void SignalsTest::patternsBeepOnTheirRhythm()
{
    QFETCH(bool, ten);
    QFETCH(int, beepCostMs);
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, returnsAt);
    fake::FakePlatform local; // a clock that starts at zero
    local.install();
    local.setBeepCost(std::chrono::milliseconds(beepCostMs));
    ten ? Signals::BeepTenTimes() : Signals::BeepFiveTimes();
    QList<qint64> heard;
    QList<qint64> places; // where each beep's place ends
    for (const fake::Sound &sound : local.sounds()) {
        QCOMPARE(sound.what, QStringLiteral("beep"));
        heard.append(std::chrono::duration_cast<std::chrono::milliseconds>(sound.at).count());
        places.append(std::chrono::duration_cast<std::chrono::milliseconds>(sound.until).count());
    }
    QCOMPARE(heard, times);
    // On the pattern's grid too, not a gap after the moment each beep was handed over.
    QCOMPARE(places, times.mid(1) << returnsAt);
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(local.now()).count(), returnsAt);
    platform.install();
}

// A beep late by less than its pattern's gap is still that beep; from the next beep's place
// on, it would be heard as the next one. The last beep of the first half of the end alarm
// belongs to it up to the second half's first.
void SignalsTest::eachBeepBelongsToItsPlaceUntilTheNextOne()
{
    // A reaction that holds the window's thread in the second wait makes the second beep late,
    // not its place longer.
    const qint64 start = nowMs();
    platform.at(platform.now() + 250ms, [this] { platform.hold(100ms); });
    Signals::BeepFiveTimes();
    Signals::BeepTenTimes();
    Signals::BeepTenTimes();
    QList<qint64> places;
    for (int i = 1; i <= 5; ++i)
        places << start + 300 * i;
    for (int i = 1; i <= 20; ++i)
        places << start + 1500 + 200 * i;
    QList<qint64> untils;
    for (const fake::Sound &sound : platform.sounds())
        untils << std::chrono::duration_cast<std::chrono::milliseconds>(sound.until).count();
    QCOMPARE(untils, places);
    QCOMPARE(beeps().value(1), start + 350);
}

void SignalsTest::twoTenBeepPatternsKeepTheRhythmAcrossTheJoin()
{
    const qint64 start = nowMs();
    Signals::BeepTenTimes();
    Signals::BeepTenTimes();
    const QList<qint64> times = beeps();
    QCOMPARE(times.size(), 20);
    for (qsizetype i = 0; i < times.size(); ++i)
        QCOMPARE(times[i], start + 200 * i);
}

// A click during the wait is handled inside it; one after the wait's end is left for later; the
// wait lasts its whole length.
void SignalsTest::pauseHandlesEventsUntilItsTimeIsUp()
{
    const auto start = platform.now();
    const qint64 startMs = nowMs();
    bool during = false;
    bool after = false;
    platform.at(start + 100ms, [&] { during = true; });
    platform.at(start + 301ms, [&] { after = true; });
    Signals::Pause(0.3);
    QVERIFY(during);
    QVERIFY(!after);
    QCOMPARE(nowMs(), startMs + 300);
}

// The wall clock goes back to 0 at midnight; a pattern that spans it beeps on its rhythm and
// returns on time all the same.
void SignalsTest::aPatternKeepsItsRhythmAcrossMidnight()
{
    platform.setTimeOfDay(QTime(23, 59, 59, 500));
    const qint64 start = nowMs();
    Signals::BeepFiveTimes();
    QCOMPARE(beeps(), (QList<qint64>{start, start + 300, start + 600, start + 900, start + 1200}));
    QCOMPARE(nowMs(), start + 1500);
}

void SignalsTest::quittingSilencesTheRestOfAPattern()
{
    const auto start = platform.now();
    platform.at(start + 700ms, [&] { platform.requestQuit(); });
    Signals::BeepFiveTimes();
    QCOMPARE(platform.sounds().size(), 3); // at 0, 0.3 and 0.6 s
    QVERIFY(platform.now() - start < 1s);
}

// Whether the file is there and playable is the player's business: the recorded sound tests
// hear PlaySound return at once, and play nothing for a missing file.
void SignalsTest::playSoundHandsTheFileToThePlayer()
{
    const auto start = platform.now();
    Sound_Engine::PlaySound(QStringLiteral("/no/such/drink.wav"));
    // It calls the drink as a pattern's first beep does, and belongs to its moment as long.
    QCOMPARE(platform.sounds(),
             (QList<fake::Sound>{{start, QStringLiteral("/no/such/drink.wav"), start + 300ms}}));
}

QTEST_GUILESS_MAIN(SignalsTest)
#include "tst_signals.moc"
