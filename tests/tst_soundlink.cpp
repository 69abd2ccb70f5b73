// The sound output's decisions at their edges, and the sound link's calls to a server in virtual
// time: when a late sound is still heard and when it is dropped or stopped, when the desktop's
// bell stands in (and that it never rings beside the server's sound for one request), when a lost
// server is looked for again, and what standard error is told.
#include "support/fakesoundserver.h"

#include "platform/soundlink.h"
#include "platform/soundrequests.h"
#include "platform/soundserverlink.h"

#include <QtTest>

using namespace std::chrono_literals;
using namespace platform::soundlink;
using platform::Instant;
using platform::SoundJob;
using platform::SoundServerLink;

Q_DECLARE_METATYPE(Outcome)

namespace {

const Instant t0 = Instant(1000s);

const QString kLost = QStringLiteral(
    "brimtide: lost the sound server (%1); beeping with the desktop's bell until it answers again");
const QString kNone
    = QStringLiteral("brimtide: no sound server (%1); beeping with the desktop's bell");
const QString kBack
    = QStringLiteral("brimtide: the sound server answers again; beeps play through it");
const QString kNoBell = QStringLiteral(
    "brimtide: the sound server could not play the bell (%1); beeping with the desktop's bell");
const QString kHeldUp = QStringLiteral("it does not answer");

Report beep(Outcome outcome, Instant until, const QString &why = {},
            const QString &lostBecause = {})
{
    return {Request::Beep, outcome, until, why, lostBecause};
}

Report connection(Outcome outcome, const QString &why = {})
{
    return {Request::Connect, outcome, {}, why, {}};
}

CallTimes answeredIn(std::chrono::milliseconds took, int times = 5)
{
    CallTimes calls;
    for (int i = 0; i < times; ++i)
        calls.answered(took);
    return calls;
}

} // namespace

class SoundLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void timeRulesHoldAtTheirEdges_data();
    void timeRulesHoldAtTheirEdges();
    void theUsualCallTimeIsTheMedianOfTheLastAnswers();
    void theBellStandsInForAReportOnlyInTheSoundsPlace_data();
    void theBellStandsInForAReportOnlyInTheSoundsPlace();
    void aHeldUpSoundSaysTheServerIsLostOnlyWhenItsCallIsWellPastTheUsual();
    void aConnectionFoundGoneIsALossEvenWhenANewOneCarriedTheSound();
    void noServerAtStartIsSaidAsNone();
    void aBellTheServerCannotPlayStandsInAndIsSaidOnce();

    void aSoundAnsweredInItsPlaceIsHeardHoweverLate_data();
    void aSoundAnsweredInItsPlaceIsHeardHoweverLate();
    void theBellAndTheServersSoundNeverBothSoundForOneRequest_data();
    void theBellAndTheServersSoundNeverBothSoundForOneRequest();
    void aConnectionIsMadeOnlyWhenNoneIsOpenAndAnAttemptIsDue_data();
    void aConnectionIsMadeOnlyWhenNoneIsOpenAndAnAttemptIsDue();
    void aConnectionFoundGoneIsMadeAgainAndCarriesTheSound();
    void theUsualCallTimeIsLearnedFromTheCallsThatPlayed();

private:
    /// A link to the fake server, its reports kept in order.
    struct Link
    {
        explicit Link(fake::FakePlatform &clock)
            : server(clock)
            , link(server, clock, [this](const Report &report, quint64 sequence) {
                reports << report;
                if (forward)
                    forward(report, sequence);
            })
        {
        }
        fake::FakeSoundServer server;
        QList<Report> reports;
        std::function<void(const Report &, quint64)> forward; // to the window's side
        SoundServerLink link;
    };

    /// A beep asked for now, whose place ends \a place later.
    SoundJob beepFor(std::chrono::milliseconds place) const
    {
        return {1, Request::Beep, {}, platform.now() + place, std::make_shared<Claim>()};
    }

    /// The link, connected, having played a few beeps that each took \a usual.
    void warmUp(Link &link, std::chrono::milliseconds usual)
    {
        link.server.willAnswer(1ms); // the connection
        for (int i = 0; i < 5; ++i) {
            link.server.willAnswer(usual);
            link.link.run(beepFor(300ms));
        }
        link.server.calls.clear();
        link.reports.clear();
        platform.advance(5s);
    }

    fake::FakePlatform platform;
};

void SoundLinkTest::init()
{
    platform.reset();
    platform.advanceTo(t0);
}

void SoundLinkTest::timeRulesHoldAtTheirEdges_data()
{
    QTest::addColumn<int>("rule"); // 0 can start, 1 stand in due, 2 reconnect due, 3 well past
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<bool>("holds");
    // A place that ends 200 ms on, calls usually taking 10 ms: a call begun 190 ms on would be
    // answered no sooner than the next beep.
    QTest::newRow("189 ms into a 200 ms place: can start") << 0 << 189 << true;
    QTest::newRow("190 ms into a 200 ms place: too late") << 0 << 190 << false;
    QTest::newRow("179 ms into a 200 ms place: no bell yet") << 1 << 179 << false;
    QTest::newRow("180 ms into a 200 ms place: the bell stands in") << 1 << 180 << true;
    QTest::newRow("2999 ms: no attempt yet") << 2 << 2999 << false;
    QTest::newRow("3000 ms: an attempt is due") << 2 << 3000 << true;
    // Usually 10 ms: twice that and 30 ms more.
    QTest::newRow("a call of 50 ms: as the server may take") << 3 << 50 << false;
    QTest::newRow("a call of 51 ms: well past") << 3 << 51 << true;
}

void SoundLinkTest::timeRulesHoldAtTheirEdges()
{
    QFETCH(int, rule);
    QFETCH(int, elapsedMs);
    QFETCH(bool, holds);
    const auto elapsed = std::chrono::milliseconds(elapsedMs);
    const Instant now = t0 + elapsed;
    const Instant until = t0 + 200ms;
    bool result = false;
    switch (rule) {
    case 0:
        result = canStart(until, now, 10ms);
        break;
    case 1:
        result = standInAt(until) <= now;
        break;
    case 2:
        result = reconnectDue(t0, now);
        break;
    default:
        result = answeredIn(10ms).wellPast(elapsed);
    }
    QCOMPARE(result, holds);
}

void SoundLinkTest::theUsualCallTimeIsTheMedianOfTheLastAnswers()
{
    CallTimes calls;
    QCOMPARE(calls.usual(), 0ns);
    QVERIFY(calls.wellPast(31ms));
    // Of two, the lower: the first answers are often the slowest.
    calls.answered(40ms);
    calls.answered(10ms);
    QCOMPARE(calls.usual(), 10ms);
    calls = {};
    for (const auto took : {10ms, 12ms, 400ms, 11ms, 9ms})
        calls.answered(took);
    // One slow answer does not move it.
    QCOMPARE(calls.usual(), 11ms);
    // Only the last few count: a server that has become slower is learned.
    for (int i = 0; i < 9; ++i)
        calls.answered(40ms);
    QCOMPARE(calls.usual(), 40ms);
}

void SoundLinkTest::theBellStandsInForAReportOnlyInTheSoundsPlace_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("reportedAfterMs"); // of a beep whose place lasts 200 ms
    QTest::addColumn<bool>("standsIn");
    QTest::newRow("not heard, at once") << Outcome::NotHeard << 20 << true;
    QTest::newRow("not heard, at the end of its place") << Outcome::NotHeard << 199 << true;
    // A server that hung across a minute's end and then died: its report comes seconds later.
    QTest::newRow("not heard, past its place") << Outcome::NotHeard << 200 << false;
    QTest::newRow("not heard, 30 s later") << Outcome::NotHeard << 30000 << false;
    QTest::newRow("bell not played, at once") << Outcome::NotPlayed << 20 << true;
    QTest::newRow("bell not played, late") << Outcome::NotPlayed << 400 << false;
    QTest::newRow("too late to start, in its place") << Outcome::TooLate << 190 << true;
    QTest::newRow("too late to start, past its place") << Outcome::TooLate << 210 << false;
    QTest::newRow("heard") << Outcome::Heard << 20 << false;
    QTest::newRow("cut off") << Outcome::CutOff << 250 << false;
    QTest::newRow("nothing to play") << Outcome::Nothing << 20 << false;
}

void SoundLinkTest::theBellStandsInForAReportOnlyInTheSoundsPlace()
{
    QFETCH(Outcome, outcome);
    QFETCH(int, reportedAfterMs);
    QFETCH(bool, standsIn);
    Status status;
    const Action action = status.report(beep(outcome, t0 + 200ms, QStringLiteral("Timeout")),
                                        t0 + std::chrono::milliseconds(reportedAfterMs));
    QCOMPARE(action.standIn, standsIn);
}

void SoundLinkTest::aHeldUpSoundSaysTheServerIsLostOnlyWhenItsCallIsWellPastTheUsual()
{
    const CallTimes usual = answeredIn(10ms);
    Status status;
    QVERIFY(status.report(connection(Outcome::Heard), t0).lines.isEmpty());
    // Queued behind calls the server answers: the bell stands in, and nothing is said.
    Action action = status.heldUp(std::nullopt, usual);
    QVERIFY(action.standIn);
    QVERIFY(action.lines.isEmpty());
    action = status.heldUp(40ms, usual);
    QVERIFY(action.standIn);
    QVERIFY(action.lines.isEmpty());
    QVERIFY(status.serverAnswers());
    // One call held for most of the place: the server does not answer, said once.
    action = status.heldUp(180ms, usual);
    QVERIFY(action.standIn);
    QCOMPARE(action.lines, QStringList{kLost.arg(kHeldUp)});
    QVERIFY(status.heldUp(380ms, usual).lines.isEmpty());
    // The held beep's late answer rings nothing; it says the server answers again.
    action = status.report(beep(Outcome::CutOff, t0 + 200ms), t0 + 20s);
    QVERIFY(!action.standIn);
    QCOMPARE(action.lines, QStringList{kBack});
    QVERIFY(status.serverAnswers());
}

void SoundLinkTest::aConnectionFoundGoneIsALossEvenWhenANewOneCarriedTheSound()
{
    Status status;
    status.report(connection(Outcome::Heard), t0);
    const Action action = status.report(
        beep(Outcome::Heard, t0 + 60200ms, {}, QStringLiteral("Connection terminated")), t0 + 60s);
    QCOMPARE(action.lines,
             (QStringList{kLost.arg(QStringLiteral("Connection terminated")), kBack}));
    QVERIFY(!action.standIn);
}

void SoundLinkTest::noServerAtStartIsSaidAsNone()
{
    Status status;
    Action action
        = status.report(connection(Outcome::NotHeard, QStringLiteral("Not available")), t0);
    QCOMPARE(action.lines, QStringList{kNone.arg(QStringLiteral("Not available"))});
    QVERIFY(!action.standIn);
    action = status.report(beep(Outcome::NotHeard, t0 + 60300ms), t0 + 60s);
    QVERIFY(action.standIn);
    QVERIFY(action.lines.isEmpty());
    QVERIFY(status.heldUp(200ms, answeredIn(10ms)).lines.isEmpty());
    action = status.report(beep(Outcome::Heard, t0 + 63300ms), t0 + 63s);
    QCOMPARE(action.lines, QStringList{kBack});
}

void SoundLinkTest::aBellTheServerCannotPlayStandsInAndIsSaidOnce()
{
    Status status;
    status.report(connection(Outcome::Heard), t0);
    const QString why = QStringLiteral("Not found");
    Action action = status.report(beep(Outcome::NotPlayed, t0 + 300ms, why), t0 + 10ms);
    QVERIFY(action.standIn);
    // The server answers: it is not lost.
    QCOMPARE(action.lines, QStringList{kNoBell.arg(why)});
    QVERIFY(status.serverAnswers());
    action = status.report(beep(Outcome::NotPlayed, t0 + 600ms, why), t0 + 310ms);
    QVERIFY(action.standIn);
    QVERIFY(action.lines.isEmpty());
    // After a stall, the server's first answer that it cannot play the bell is said as that
    // alone: beeps do not play through it.
    Status stalled;
    stalled.report(connection(Outcome::Heard), t0);
    stalled.heldUp(280ms, answeredIn(10ms));
    QCOMPARE(stalled.report(beep(Outcome::NotPlayed, t0 + 1300ms, why), t0 + 1s).lines,
             QStringList{kNoBell.arg(why)});
    QVERIFY(stalled.serverAnswers());
    // Once the bell plays again, a later failure is said again.
    QVERIFY(status.report(beep(Outcome::Heard, t0 + 60300ms), t0 + 60s).lines.isEmpty());
    QCOMPARE(status.report(beep(Outcome::NotPlayed, t0 + 120300ms, why), t0 + 120s).lines,
             QStringList{kNoBell.arg(why)});
}

void SoundLinkTest::aSoundAnsweredInItsPlaceIsHeardHoweverLate_data()
{
    QTest::addColumn<int>("placeMs");
    QTest::addColumn<int>("callMs");
    QTest::addColumn<Outcome>("outcome");
    // A hiccup shorter than the gap only makes the beep that much late.
    QTest::newRow("Beep 5 Times, answered at once") << 300 << 10 << Outcome::Heard;
    QTest::newRow("Beep 5 Times, answered after 250 ms") << 300 << 250 << Outcome::Heard;
    QTest::newRow("Beep 10 Times, answered after 150 ms") << 200 << 150 << Outcome::Heard;
    // From the next beep's place on, it would be taken for that beep.
    QTest::newRow("Beep 10 Times, answered at the next beep's place")
        << 200 << 200 << Outcome::CutOff;
    QTest::newRow("Beep 5 Times, answered after 2 s") << 300 << 2000 << Outcome::CutOff;
}

void SoundLinkTest::aSoundAnsweredInItsPlaceIsHeardHoweverLate()
{
    QFETCH(int, placeMs);
    QFETCH(int, callMs);
    QFETCH(Outcome, outcome);
    Link link(platform);
    warmUp(link, 10ms);
    link.server.willAnswer(std::chrono::milliseconds(callMs));
    link.link.run(beepFor(std::chrono::milliseconds(placeMs)));
    QCOMPARE(link.reports.size(), 1);
    QCOMPARE(link.reports[0].outcome, outcome);
    // What is cut off is stopped on the server.
    const QStringList expected = outcome == Outcome::Heard
        ? QStringList{QStringLiteral("beep 7")}
        : QStringList{QStringLiteral("beep 7"), QStringLiteral("cancel 7")};
    QCOMPARE(link.server.calls, expected);
}

void SoundLinkTest::theBellAndTheServersSoundNeverBothSoundForOneRequest_data()
{
    // A ten-beep pattern's beep (a place of 200 ms, the bell's moment 180 ms on) asked for just
    // after the last minute's WAV, whose call the server holds, beeps usually taking 10 ms. The
    // beep's own call is short: only its wait behind the WAV's can keep it from its place.
    QTest::addColumn<int>("wavCallMs");
    QTest::addColumn<bool>("heard");
    QTest::addColumn<QStringList>("beepCalls");
    QTest::addColumn<QStringList>("said");
    const QStringList lostAndBack{kLost.arg(kHeldUp), kBack};
    QTest::newRow("the WAV answered in 100 ms: the beep plays")
        << 100 << true << QStringList{QStringLiteral("beep 7")} << QStringList{};
    // The server answers as it usually does: nothing to say.
    QTest::newRow("the WAV answered in 175 ms: the bell stands in, and the beep is stopped")
        << 175 << false << QStringList{QStringLiteral("beep 7"), QStringLiteral("cancel 7")}
        << QStringList{};
    QTest::newRow("the WAV answered in 195 ms: the bell stands in; the beep is never started")
        << 195 << false << QStringList{} << lostAndBack;
    QTest::newRow("the WAV answered in 3 s: the bell stands in; the beep is never started")
        << 3000 << false << QStringList{} << lostAndBack;
}

void SoundLinkTest::theBellAndTheServersSoundNeverBothSoundForOneRequest()
{
    QFETCH(int, wavCallMs);
    QFETCH(bool, heard);
    QFETCH(QStringList, beepCalls);
    QFETCH(QStringList, said);
    Link link(platform);
    warmUp(link, 10ms);
    // The window's side: its stand-ins at their moments, and the link's reports, as the sound
    // output takes them.
    platform::SoundRequests requests;
    requests.take(connection(Outcome::Heard), 0, platform.now());
    QList<Request> bells;
    QStringList lines;
    const auto act = [&](Request request, const Action &action) {
        if (action.standIn)
            bells << request;
        lines << action.lines;
    };
    std::unique_ptr<platform::Alarm> alarm;
    const auto watch = [&] {
        if (const std::optional<Instant> next = requests.nextStandIn())
            alarm->arm(*next);
        else
            alarm->disarm();
    };
    alarm = platform.makeAlarm([&] {
        const auto due
            = requests.standInsDue(platform.now(), link.link.busySince(), link.link.callTimes());
        for (const auto &[request, action] : due)
            act(request, action);
        watch();
    });
    link.forward = [&](const Report &report, quint64 sequence) {
        act(report.request, requests.take(report, sequence, platform.now()));
        watch();
    };
    const SoundJob wav
        = requests.send(Request::Wav, QStringLiteral("/drink.wav"), platform.now() + 300ms);
    const SoundJob beep = requests.send(Request::Beep, {}, platform.now() + 200ms);
    watch();
    link.server.willAnswer(std::chrono::milliseconds(wavCallMs));
    link.server.willAnswer(10ms);
    link.link.run(wav);
    link.link.run(beep);
    platform.advance(1s);
    QCOMPARE(bells.count(Request::Beep), heard ? 0 : 1);
    QCOMPARE(link.server.calls.filter(QStringLiteral(" 7")), beepCalls);
    const bool reportedHeard = std::any_of(link.reports.begin(), link.reports.end(), [](auto &r) {
        return r.request == Request::Beep && r.outcome == Outcome::Heard;
    });
    QCOMPARE(reportedHeard, heard);
    // A WAV answered past its place asks for the players' attention instead, once.
    QCOMPARE(bells.count(Request::Wav), wavCallMs >= 280 ? 1 : 0);
    QCOMPARE(lines, said);
}

void SoundLinkTest::aConnectionIsMadeOnlyWhenNoneIsOpenAndAnAttemptIsDue_data()
{
    QTest::addColumn<bool>("firstConnects"); // whether the first attempt finds a server
    QTest::addColumn<int>("connectAfterMs");
    QTest::addColumn<int>("attempts");
    // A beep asked for before the program reached the desktop has connected already: a second
    // connection would be left behind, with its own thread, however long after it came.
    QTest::newRow("asked for while a connection is open") << true << 4000 << 1;
    // One that failed keeps the interval between attempts.
    QTest::newRow("asked for within 3 s of a failed attempt") << false << 1000 << 1;
    QTest::newRow("asked for 3 s after a failed attempt") << false << 3000 << 2;
}

void SoundLinkTest::aConnectionIsMadeOnlyWhenNoneIsOpenAndAnAttemptIsDue()
{
    QFETCH(bool, firstConnects);
    QFETCH(int, connectAfterMs);
    QFETCH(int, attempts);
    Link link(platform);
    link.server.willAnswer(5ms, firstConnects ? Meaning::None : Meaning::ConnectionGone,
                           QStringLiteral("Not available"));
    link.link.run(beepFor(300ms));
    platform.advance(std::chrono::milliseconds(connectAfterMs));
    link.link.connect();
    QCOMPARE(link.server.calls.count(QStringLiteral("open")), attempts);
}

void SoundLinkTest::aConnectionFoundGoneIsMadeAgainAndCarriesTheSound()
{
    Link link(platform);
    warmUp(link, 10ms);
    link.server.willAnswer(10ms, Meaning::ConnectionGone, QStringLiteral("Connection terminated"));
    link.link.run(beepFor(300ms));
    QCOMPARE(link.server.calls,
             (QStringList{QStringLiteral("beep 7"), QStringLiteral("close"), QStringLiteral("open"),
                          QStringLiteral("beep 7")}));
    QCOMPARE(link.reports.size(), 1);
    QCOMPARE(link.reports[0].outcome, Outcome::Heard);
    QCOMPARE(link.reports[0].lostBecause, QStringLiteral("Connection terminated"));
}

void SoundLinkTest::theUsualCallTimeIsLearnedFromTheCallsThatPlayed()
{
    Link link(platform);
    warmUp(link, 12ms);
    QCOMPARE(link.link.callTimes().usual(), 12ms);
    // Failures are not the server's usual time: a bell it cannot play answers at once.
    for (int i = 0; i < 5; ++i) {
        link.server.willAnswer(0ms, Meaning::Unplayable, QStringLiteral("Not found"));
        link.link.run(beepFor(300ms));
    }
    QCOMPARE(link.link.callTimes().usual(), 12ms);
    // Nor is a call a stalled server held past its sound's place: learned, it would keep every
    // later sound from starting.
    Link stalled(platform);
    stalled.server.willAnswer(1ms); // the connection
    stalled.server.willAnswer(12ms);
    stalled.link.run(beepFor(300ms));
    for (int i = 0; i < 2; ++i) {
        stalled.server.willAnswer(2s);
        stalled.link.run(beepFor(300ms));
    }
    QCOMPARE(stalled.link.callTimes().usual(), 12ms);
    stalled.link.run(beepFor(300ms));
    QCOMPARE(stalled.reports.last().outcome, Outcome::Heard);
    // While a call is under way, the window's side sees since when.
    std::optional<Instant> busy;
    platform.at(platform.now() + 50ms, [&] { busy = link.link.busySince(); });
    const Instant asked = platform.now();
    link.server.willAnswer(100ms);
    link.link.run(beepFor(300ms));
    QCOMPARE(busy, std::optional(asked));
    QCOMPARE(link.link.busySince(), std::nullopt);
}

QTEST_GUILESS_MAIN(SoundLinkTest)
#include "tst_soundlink.moc"
