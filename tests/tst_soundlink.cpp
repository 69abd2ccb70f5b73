// The sound output's decisions at their edges, and the sound output's two sides, the link's calls
// to a server and the window's stand-ins, in virtual time: when a late sound is still heard and
// when it is dropped or stopped, when the desktop's bell stands in (and that it never rings
// beside the server's sound for one request), when a lost server is looked for again, and what
// standard error is told.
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

// A fixed moment from which the tests count, so that their results do not depend on when they run.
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

} // namespace

class SoundLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void timeRulesHoldAtTheirEdges_data();
    void timeRulesHoldAtTheirEdges();
    void theBellStandsInForAReportOnlyInTheSoundsPlace_data();
    void theBellStandsInForAReportOnlyInTheSoundsPlace();
    void aHeldUpSoundSaysOnceThatTheServerDoesNotAnswer();
    void aConnectionFoundGoneIsALossEvenWhenANewOneCarriedTheSound();
    void noServerAtStartIsSaidAsNone();
    void aBellTheServerCannotPlayStandsInAndIsSaidOnce();

    void aSoundAnsweredInItsPlaceIsHeardHoweverLate_data();
    void aSoundAnsweredInItsPlaceIsHeardHoweverLate();
    void aSlowAnswerLeavesTheNextSoundsToTheServer();
    void theBellAndTheServersSoundNeverBothSoundForOneRequest_data();
    void theBellAndTheServersSoundNeverBothSoundForOneRequest();
    void aWindowHeldPastTheSoundsPlaceRingsNothing_data();
    void aWindowHeldPastTheSoundsPlaceRingsNothing();
    void aConnectionIsMadeOnlyWhenNoneIsOpenAndAnAttemptIsDue_data();
    void aConnectionIsMadeOnlyWhenNoneIsOpenAndAnAttemptIsDue();
    void aConnectionFoundGoneIsMadeAgainAndCarriesTheSound();

private:
    /// The sound output's two sides: the link to the fake server, and the window's side, whose
    /// stand-ins fall due on the fake clock. Reports reach the window's side as they are made.
    struct Output
    {
        explicit Output(fake::FakePlatform &clock)
            : server(clock)
            , requests(clock,
                       [this](Request request, const Action &action) {
                           if (action.standIn)
                               bells << request;
                           lines << action.lines;
                       })
            , link(server, clock, [this](const Report &report, quint64 sequence) {
                reports << report;
                requests.take(report, sequence);
            })
        {
            requests.take(connection(Outcome::Heard), 0); // connected at start-up
        }

        /// Asks for a sound whose place lasts \a place, and hands it to the link at once.
        Report run(Request request, std::chrono::milliseconds place, fake::FakePlatform &clock)
        {
            link.run(requests.send(request, QStringLiteral("/drink.wav"), clock.now() + place));
            return reports.value(reports.size() - 1);
        }

        fake::FakeSoundServer server;
        platform::SoundRequests requests;
        SoundServerLink link;
        QList<Report> reports;
        QList<Request> bells; // each stand-in: the desktop's bell for a beep, attention for both
        QStringList lines;    // standard error
    };

    /// The output, connected, having played a few beeps.
    void warmUp(Output &output)
    {
        output.server.willAnswer(1ms); // the connection
        for (int i = 0; i < 5; ++i) {
            output.server.willAnswer(10ms);
            output.run(Request::Beep, 300ms, platform);
        }
        output.server.calls.clear();
        output.reports.clear();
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
    QTest::addColumn<int>("rule"); // 0 can start, 1 stand-in due, 2 reconnect due
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<bool>("holds");
    // A place that ends 200 ms on: the bell's from 160 ms on.
    QTest::newRow("159 ms into a 200 ms place: the server's to play") << 0 << 159 << true;
    QTest::newRow("160 ms into a 200 ms place: not started") << 0 << 160 << false;
    QTest::newRow("159 ms into a 200 ms place: no bell yet") << 1 << 159 << false;
    QTest::newRow("160 ms into a 200 ms place: the bell stands in") << 1 << 160 << true;
    QTest::newRow("2999 ms: no attempt yet") << 2 << 2999 << false;
    QTest::newRow("3000 ms: an attempt is due") << 2 << 3000 << true;
}

void SoundLinkTest::timeRulesHoldAtTheirEdges()
{
    QFETCH(int, rule);
    QFETCH(int, elapsedMs);
    QFETCH(bool, holds);
    const Instant now = t0 + std::chrono::milliseconds(elapsedMs);
    const Instant until = t0 + 200ms;
    const bool result = rule == 0 ? canStart(until, now)
        : rule == 1               ? standInAt(until) <= now
                                  : reconnectDue(t0, now);
    QCOMPARE(result, holds);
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
    QTest::newRow("not started, in its place") << Outcome::TooLate << 190 << true;
    QTest::newRow("not started, past its place") << Outcome::TooLate << 210 << false;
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

void SoundLinkTest::aHeldUpSoundSaysOnceThatTheServerDoesNotAnswer()
{
    Status status;
    QVERIFY(status.report(connection(Outcome::Heard), t0).lines.isEmpty());
    Action action = status.heldUp();
    QVERIFY(action.standIn);
    QCOMPARE(action.lines, QStringList{kLost.arg(kHeldUp)});
    QVERIFY(!status.serverAnswers());
    action = status.heldUp();
    QVERIFY(action.standIn);
    QVERIFY(action.lines.isEmpty());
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
    QVERIFY(status.heldUp().lines.isEmpty());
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
    stalled.heldUp();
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
    QTest::addColumn<bool>("heard");
    // A hiccup shorter than the gap only makes the beep that much late: no bell, nothing said.
    QTest::newRow("Beep 5 Times, answered at once") << 300 << 10 << true;
    QTest::newRow("Beep 5 Times, answered after 250 ms") << 300 << 250 << true;
    QTest::newRow("Beep 10 Times, answered after 150 ms") << 200 << 150 << true;
    // From its stand-in moment on, the bell's; from the next beep's place on, it would be
    // taken for that beep.
    QTest::newRow("Beep 10 Times, answered after 170 ms") << 200 << 170 << false;
    QTest::newRow("Beep 10 Times, answered at the next beep's place") << 200 << 200 << false;
    QTest::newRow("Beep 5 Times, answered after 2 s") << 300 << 2000 << false;
}

void SoundLinkTest::aSoundAnsweredInItsPlaceIsHeardHoweverLate()
{
    QFETCH(int, placeMs);
    QFETCH(int, callMs);
    QFETCH(bool, heard);
    Output output(platform);
    warmUp(output);
    output.server.willAnswer(std::chrono::milliseconds(callMs));
    const Report report = output.run(Request::Beep, std::chrono::milliseconds(placeMs), platform);
    platform.advance(1s);
    QCOMPARE(report.outcome, heard ? Outcome::Heard : Outcome::CutOff);
    // What is not heard from the server is stopped there, and the bell rings in its place.
    const QStringList expected = heard
        ? QStringList{QStringLiteral("beep 7")}
        : QStringList{QStringLiteral("beep 7"), QStringLiteral("cancel 7")};
    QCOMPARE(output.server.calls, expected);
    QCOMPARE(output.bells, heard ? QList<Request>{} : QList<Request>{Request::Beep});
    const QStringList said = heard ? QStringList{} : QStringList{kLost.arg(kHeldUp), kBack};
    QCOMPARE(output.lines, said);
}

void SoundLinkTest::aSlowAnswerLeavesTheNextSoundsToTheServer()
{
    // Calls of 250 ms, answered in the 0.3 s places of "Beep 5 Times"; then the end alarm's
    // 0.2 s places, on a server that answers at once again: every beep is the server's.
    Output output(platform);
    output.server.willAnswer(1ms);
    for (int i = 0; i < 5; ++i) {
        output.server.willAnswer(250ms);
        QCOMPARE(output.run(Request::Beep, 300ms, platform).outcome, Outcome::Heard);
    }
    for (int i = 0; i < 20; ++i) {
        output.server.willAnswer(5ms);
        QCOMPARE(output.run(Request::Beep, 200ms, platform).outcome, Outcome::Heard);
        platform.advance(195ms);
    }
    QVERIFY(output.bells.isEmpty());
    QVERIFY(output.lines.isEmpty());
}

void SoundLinkTest::theBellAndTheServersSoundNeverBothSoundForOneRequest_data()
{
    // The end alarm's first beep (a place of 200 ms, the bell's moment 160 ms on) asked for just
    // after the last minute's WAV (0.3 s, 260 ms), whose call the server holds. The beep's own
    // call is short: only its wait behind the WAV's can keep it from its place.
    QTest::addColumn<int>("wavCallMs");
    QTest::addColumn<bool>("beepHeard");
    QTest::addColumn<QStringList>("beepCalls");
    QTest::addColumn<bool>("wavHeard");
    QTest::addColumn<QList<Request>>("standIns");
    QTest::addColumn<QStringList>("said");
    const QStringList lostAndBack{kLost.arg(kHeldUp), kBack};
    QTest::newRow("the WAV answered in 100 ms: both play")
        << 100 << true << QStringList{QStringLiteral("beep 7")} << true << QList<Request>{}
        << QStringList{};
    QTest::newRow("the WAV answered in 155 ms: the bell stands in, and the beep is stopped")
        << 155 << false << QStringList{QStringLiteral("beep 7"), QStringLiteral("cancel 7")} << true
        << QList<Request>{Request::Beep} << lostAndBack;
    QTest::newRow("the WAV answered in 185 ms: the bell stands in; the beep is never started")
        << 185 << false << QStringList{} << true << QList<Request>{Request::Beep} << lostAndBack;
    // The WAV has no sound to stand in: the windows ask for attention, and it still plays if
    // the server answers in its place.
    QTest::newRow("the WAV answered in 285 ms: late, but it plays")
        << 285 << false << QStringList{} << true << QList<Request>{Request::Beep, Request::Wav}
        << lostAndBack;
    QTest::newRow("the WAV answered in 3 s: neither plays")
        << 3000 << false << QStringList{} << false << QList<Request>{Request::Beep, Request::Wav}
        << lostAndBack;
}

void SoundLinkTest::theBellAndTheServersSoundNeverBothSoundForOneRequest()
{
    QFETCH(int, wavCallMs);
    QFETCH(bool, beepHeard);
    QFETCH(QStringList, beepCalls);
    QFETCH(bool, wavHeard);
    QFETCH(QList<Request>, standIns);
    QFETCH(QStringList, said);
    Output output(platform);
    warmUp(output);
    const SoundJob wav
        = output.requests.send(Request::Wav, QStringLiteral("/drink.wav"), platform.now() + 300ms);
    const SoundJob beep = output.requests.send(Request::Beep, {}, platform.now() + 200ms);
    output.server.willAnswer(std::chrono::milliseconds(wavCallMs));
    output.server.willAnswer(10ms);
    output.link.run(wav);
    output.link.run(beep);
    platform.advance(1s);
    const auto heard = [&](Request request) {
        return std::any_of(output.reports.begin(), output.reports.end(), [&](const Report &r) {
            return r.request == request && r.outcome == Outcome::Heard;
        });
    };
    QCOMPARE(heard(Request::Beep), beepHeard);
    QCOMPARE(output.server.calls.filter(QStringLiteral(" 7")), beepCalls);
    QCOMPARE(heard(Request::Wav), wavHeard);
    QCOMPARE(output.bells, standIns);
    QCOMPARE(output.lines, said);
}

void SoundLinkTest::aWindowHeldPastTheSoundsPlaceRingsNothing_data()
{
    QTest::addColumn<int>("heldMs");
    QTest::addColumn<bool>("rings");
    // The window's thread, held up while a beep with a 200 ms place waits on a silent server.
    QTest::newRow("held to 170 ms: the bell rings late, still in its place") << 170 << true;
    // The next beep is due: a bell now would sound as that one.
    QTest::newRow("held to 210 ms: nothing is left to stand in for") << 210 << false;
}

void SoundLinkTest::aWindowHeldPastTheSoundsPlaceRingsNothing()
{
    QFETCH(int, heldMs);
    QFETCH(bool, rings);
    Output output(platform);
    output.requests.send(Request::Beep, {}, platform.now() + 200ms);
    platform.hold(std::chrono::milliseconds(heldMs));
    platform.advance(1s);
    QCOMPARE(output.bells.size(), rings ? 1 : 0);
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
    Output output(platform);
    output.server.willAnswer(5ms, firstConnects ? Meaning::None : Meaning::ConnectionGone,
                             QStringLiteral("Not available"));
    output.run(Request::Beep, 300ms, platform);
    platform.advance(std::chrono::milliseconds(connectAfterMs));
    output.link.connect();
    QCOMPARE(output.server.calls.count(QStringLiteral("open")), attempts);
}

void SoundLinkTest::aConnectionFoundGoneIsMadeAgainAndCarriesTheSound()
{
    Output output(platform);
    warmUp(output);
    output.server.willAnswer(10ms, Meaning::ConnectionGone,
                             QStringLiteral("Connection terminated"));
    const Report report = output.run(Request::Beep, 300ms, platform);
    QCOMPARE(output.server.calls,
             (QStringList{QStringLiteral("beep 7"), QStringLiteral("close"), QStringLiteral("open"),
                          QStringLiteral("beep 7")}));
    QCOMPARE(report.outcome, Outcome::Heard);
    QCOMPARE(report.lostBecause, QStringLiteral("Connection terminated"));
    QCOMPARE(output.lines,
             (QStringList{kLost.arg(QStringLiteral("Connection terminated")), kBack}));
}

QTEST_GUILESS_MAIN(SoundLinkTest)
#include "tst_soundlink.moc"
