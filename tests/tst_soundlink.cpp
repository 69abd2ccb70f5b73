// The sound output's decisions at their edges: the drop rule, the stall watch, the reconnect
// interval, what each of libcanberra's errors means, when the desktop's bell stands in, and what
// standard error is told.
#include "platform/linux/soundlink.h"

#include <QtTest>

#include <canberra.h>

using namespace std::chrono_literals;
using namespace platform::soundlink;

// Feeds made-up reports and moments to the sound link's decision code and checks what it decides,
// with no sound server and no real clock. Free functions judge elapsed times and libcanberra's
// error codes. Status remembers how the server has fared; its report() and request() return an
// Action that tells whether the desktop's bell rings and which lines are said. The order of calls
// on one Status matters, since a line depends on what came before. The metatype declarations let
// the enums travel through the columns of the test tables.
Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(Meaning)
Q_DECLARE_METATYPE(Outcome)

namespace {

// A fixed moment from which the tests count, so that their results do not depend on when they run.
const Instant t0 = Instant(1000s);

// The tests compare these texts whole, so a change of wording in the program must be made here
// too. %1 takes the reason.
const QString kLost = QStringLiteral(
    "brimtide: lost the sound server (%1); beeping with the desktop's bell until it answers again");
const QString kNone
    = QStringLiteral("brimtide: no sound server (%1); beeping with the desktop's bell");
const QString kBack
    = QStringLiteral("brimtide: the sound server answers again; beeps play through it");
const QString kNoBell = QStringLiteral(
    "brimtide: the sound server could not play the bell (%1); beeping with the desktop's bell");

// A report on one beep. With fellBack set, the desktop's bell has already rung for it;
// lostBecause, when given, is the reason an earlier connection was found gone, whatever became of
// this beep.
Report beep(Outcome outcome, Instant requested, bool fellBack = false, const QString &why = {},
            const QString &lostBecause = {})
{
    return {Request::Beep, outcome, requested, fellBack, why, lostBecause};
}

// The connection made at start-up: it never stands in, so it counts as fallen back.
Report connection(Outcome outcome, const QString &why = {})
{
    return {Request::Connect, outcome, t0, true, why, {}};
}

} // namespace

class SoundLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void timeRulesHoldAtTheirEdges_data();
    void timeRulesHoldAtTheirEdges();
    void errorsMeanWhatTheySay_data();
    void errorsMeanWhatTheySay();
    void theBellStandsInOnlyAtTheSoundsMoment_data();
    void theBellStandsInOnlyAtTheSoundsMoment();
    void aStalledLinkIsSaidOnceAndBeepsFallBack();
    void aConnectionFoundGoneIsALossEvenWhenANewOneCarriedTheSound();
    void noServerAtStartIsSaidAsNone();
    void aBellTheServerCannotPlayStandsInAndIsSaidOnce();
};

void SoundLinkTest::timeRulesHoldAtTheirEdges_data()
{
    QTest::addColumn<int>("rule"); // 0 too late, 1 stalled, 2 reconnect due
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<bool>("holds");
    QTest::newRow("149 ms: still in its place") << 0 << 149 << false;
    // The limit itself is still in time, as 100 ms is for the stall rule below.
    QTest::newRow("150 ms: still in its place") << 0 << 150 << false;
    QTest::newRow("151 ms: too late") << 0 << 151 << true;
    QTest::newRow("99 ms: busy") << 1 << 99 << false;
    QTest::newRow("100 ms: busy") << 1 << 100 << false;
    QTest::newRow("101 ms: stalled") << 1 << 101 << true;
    QTest::newRow("2999 ms: no attempt yet") << 2 << 2999 << false;
    // Here the limit itself counts: 3000 ms is enough, while the other two rules need more than
    // their limit.
    QTest::newRow("3000 ms: an attempt is due") << 2 << 3000 << true;
}

void SoundLinkTest::timeRulesHoldAtTheirEdges()
{
    QFETCH(int, rule);
    QFETCH(int, elapsedMs);
    QFETCH(bool, holds);
    const Instant now = t0 + std::chrono::milliseconds(elapsedMs);
    // t0 is the moment each rule counts from; a rule number other than 0 or 1 asks reconnectDue().
    const bool result = rule == 0 ? tooLate(t0, now)
        : rule == 1               ? stalled(t0, now)
                                  : reconnectDue(t0, now);
    QCOMPARE(result, holds);
}

void SoundLinkTest::errorsMeanWhatTheySay_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<Request>("request");
    // Makes the difference in the WAV rows with an I/O or system error; the other rows pass true.
    QTest::addColumn<bool>("fileReadable");
    QTest::addColumn<Meaning>("expected");
    const auto row
        = [](const char *name, int error, Request request, bool readable, Meaning meaning) {
              // The values must follow the order of the addColumn() calls, as QtTest matches them
              // to the columns by position and type.
              QTest::newRow(name) << error << request << readable << meaning;
          };
    row("played", CA_SUCCESS, Request::Beep, true, Meaning::None);
    // The server answers, but this sound cannot play: no sink, a theme without the bell, a file
    // it cannot decode or may not read.
    row("not found", CA_ERROR_NOTFOUND, Request::Beep, true, Meaning::Unplayable);
    row("not supported", CA_ERROR_NOTSUPPORTED, Request::Beep, true, Meaning::Unplayable);
    row("corrupt", CA_ERROR_CORRUPT, Request::Wav, true, Meaning::Unplayable);
    row("access", CA_ERROR_ACCESS, Request::Wav, true, Meaning::Unplayable);
    row("too big", CA_ERROR_TOOBIG, Request::Wav, true, Meaning::Unplayable);
    row("invalid", CA_ERROR_INVALID, Request::Beep, true, Meaning::Unplayable);
    row("canceled", CA_ERROR_CANCELED, Request::Wav, true, Meaning::Unplayable);
    // The connection's own failures.
    row("disconnected", CA_ERROR_DISCONNECTED, Request::Beep, true, Meaning::ConnectionGone);
    row("not available", CA_ERROR_NOTAVAILABLE, Request::Beep, true, Meaning::ConnectionGone);
    row("destroyed", CA_ERROR_DESTROYED, Request::Wav, true, Meaning::ConnectionGone);
    row("state", CA_ERROR_STATE, Request::Beep, true, Meaning::ConnectionGone);
    // An I/O or system error is the server's unless it was the WAV's file that failed.
    row("I/O, beep", CA_ERROR_IO, Request::Beep, true, Meaning::ConnectionGone);
    // A file that can still be read is not what failed, so the error is put down to the
    // connection.
    row("I/O, WAV still readable", CA_ERROR_IO, Request::Wav, true, Meaning::ConnectionGone);
    // Same code and request as the row above; the unreadable file alone turns the meaning into
    // Unplayable.
    row("I/O, WAV unreadable", CA_ERROR_IO, Request::Wav, false, Meaning::Unplayable);
    row("system, WAV unreadable", CA_ERROR_SYSTEM, Request::Wav, false, Meaning::Unplayable);
    row("system, WAV readable", CA_ERROR_SYSTEM, Request::Wav, true, Meaning::ConnectionGone);
    row("system, beep", CA_ERROR_SYSTEM, Request::Beep, true, Meaning::ConnectionGone);
}

void SoundLinkTest::errorsMeanWhatTheySay()
{
    QFETCH(int, error);
    QFETCH(Request, request);
    QFETCH(bool, fileReadable);
    QFETCH(Meaning, expected);
    QCOMPARE(meaning(error, request, fileReadable), expected);
}

void SoundLinkTest::theBellStandsInOnlyAtTheSoundsMoment_data()
{
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("fellBack");
    // Time from the beep's request to its report. The bell may ring up to 150 ms, the same limit
    // as in the table of time rules.
    QTest::addColumn<int>("reportedAfterMs");
    QTest::addColumn<bool>("standsIn");
    QTest::newRow("not heard, at once") << Outcome::NotHeard << false << 20 << true;
    QTest::newRow("not heard, at the limit") << Outcome::NotHeard << false << 150 << true;
    // A server that hung across a minute's end and then died: its report comes seconds later.
    QTest::newRow("not heard, past the limit") << Outcome::NotHeard << false << 151 << false;
    QTest::newRow("not heard, 30 s later") << Outcome::NotHeard << false << 30000 << false;
    // A second ring would make one beep sound twice.
    QTest::newRow("not heard, bell already rung") << Outcome::NotHeard << true << 20 << false;
    // The server answered but could not play the sound; the bell stands in under the same time
    // limit as for NotHeard.
    QTest::newRow("bell not played, at once") << Outcome::NotPlayed << false << 20 << true;
    QTest::newRow("bell not played, late") << Outcome::NotPlayed << false << 400 << false;
    QTest::newRow("heard") << Outcome::Heard << false << 20 << false;
    QTest::newRow("cut off") << Outcome::CutOff << false << 200 << false;
    // Dropped for lateness, so a bell now would be out of its place as well.
    QTest::newRow("too late") << Outcome::TooLate << false << 200 << false;
}

void SoundLinkTest::theBellStandsInOnlyAtTheSoundsMoment()
{
    QFETCH(Outcome, outcome);
    QFETCH(bool, fellBack);
    QFETCH(int, reportedAfterMs);
    QFETCH(bool, standsIn);
    // No connection has been reported to this Status; the rows look at standIn alone, not at the
    // lines.
    Status status;
    const Action action = status.report(beep(outcome, t0, fellBack, QStringLiteral("Timeout")),
                                        t0 + std::chrono::milliseconds(reportedAfterMs));
    QCOMPARE(action.standIn, standsIn);
}

void SoundLinkTest::aStalledLinkIsSaidOnceAndBeepsFallBack()
{
    Status status;
    QVERIFY(status.report(connection(Outcome::Heard), t0).lines.isEmpty());
    // Busy for 100 ms is not yet a stall.
    Action action = status.request(t0, t0 + 100ms);
    QVERIFY(!action.standIn);
    QVERIFY(action.lines.isEmpty());
    // The first argument is the moment since which the link has been busy. One millisecond past
    // the limit makes it a stall: the bell rings and the loss is said.
    action = status.request(t0, t0 + 101ms);
    QVERIFY(action.standIn);
    QCOMPARE(action.lines, QStringList{kLost.arg(QStringLiteral("it does not answer"))});
    // Still the same stall, so the bell rings again but the loss is not repeated.
    action = status.request(t0, t0 + 400ms);
    QVERIFY(action.standIn);
    QVERIFY(action.lines.isEmpty());
    // The held beep's late report rings nothing; the one that plays ends the fallback.
    QVERIFY(!status.report(beep(Outcome::CutOff, t0), t0 + 20s).standIn);
    // Requested and reported at the same moment, 20 s after the stall began; this report adds no
    // line of its own.
    QCOMPARE(status.report(beep(Outcome::Heard, t0 + 20s), t0 + 20s).lines, QStringList{});
    QVERIFY(status.serverAnswers());
    // With nullopt nothing holds the link, and the server answers again, so the bell stays quiet.
    QVERIFY(!status.request(std::nullopt, t0 + 21s).standIn);
}

void SoundLinkTest::aConnectionFoundGoneIsALossEvenWhenANewOneCarriedTheSound()
{
    Status status;
    status.report(connection(Outcome::Heard), t0);
    // The beep itself was heard; the last argument tells that the old connection had ended before
    // a new one carried it.
    const Action action = status.report(
        beep(Outcome::Heard, t0 + 60s, false, {}, QStringLiteral("Connection terminated")),
        t0 + 60s);
    // One report gives both lines, the loss first, so that the return does not appear without a
    // loss before it.
    QCOMPARE(action.lines,
             (QStringList{kLost.arg(QStringLiteral("Connection terminated")), kBack}));
    QVERIFY(!action.standIn);
}

void SoundLinkTest::noServerAtStartIsSaidAsNone()
{
    Status status;
    Action action
        = status.report(connection(Outcome::NotHeard, QStringLiteral("Not available")), t0);
    // No connection has been heard on this Status yet, so the text is kNone and not kLost.
    QCOMPARE(action.lines, QStringList{kNone.arg(QStringLiteral("Not available"))});
    QVERIFY(!action.standIn);
    // The link is idle here: the bell rings because the server is known to be missing, not because
    // of a stall.
    QVERIFY(status.request(std::nullopt, t0 + 60s).standIn);
    // A beep that gets through is enough to say that the server is back; no new connection report
    // comes first.
    action = status.report(beep(Outcome::Heard, t0 + 63s), t0 + 63s);
    QCOMPARE(action.lines, QStringList{kBack});
}

void SoundLinkTest::aBellTheServerCannotPlayStandsInAndIsSaidOnce()
{
    Status status;
    status.report(connection(Outcome::Heard), t0);
    const QString why = QStringLiteral("Not found");
    Action action = status.report(beep(Outcome::NotPlayed, t0, false, why), t0 + 10ms);
    // The report comes 10 ms after the request, well within the bell's limit.
    QVERIFY(action.standIn);
    // The server answers: it is not lost.
    QCOMPARE(action.lines, QStringList{kNoBell.arg(why)});
    QVERIFY(status.serverAnswers());
    // A new beep, reported 10 ms after its own request: the bell rings for it, but the same
    // failure is not said twice.
    action = status.report(beep(Outcome::NotPlayed, t0 + 300ms, false, why), t0 + 310ms);
    QVERIFY(action.standIn);
    QVERIFY(action.lines.isEmpty());
    // After a stall, the server's first answer that it cannot play the bell is said as that
    // alone: beeps do not play through it.
    Status stalled;
    stalled.report(connection(Outcome::Heard), t0);
    // 200 ms is past the stall limit, so this request counts the server as lost; the report below
    // is then its first answer.
    stalled.request(t0, t0 + 200ms);
    QCOMPARE(stalled.report(beep(Outcome::NotPlayed, t0 + 1s, false, why), t0 + 1s).lines,
             QStringList{kNoBell.arg(why)});
    // A NotPlayed report is still an answer, so the stall is over although the bell goes on
    // standing in.
    QVERIFY(stalled.serverAnswers());
    // Once the bell plays again, a later failure is said again.
    QVERIFY(status.report(beep(Outcome::Heard, t0 + 60s), t0 + 60s).lines.isEmpty());
    // The beep heard in between ended the first failure, so the same reason brings the line again.
    QCOMPARE(status.report(beep(Outcome::NotPlayed, t0 + 120s, false, why), t0 + 120s).lines,
             QStringList{kNoBell.arg(why)});
}

QTEST_GUILESS_MAIN(SoundLinkTest)
#include "tst_soundlink.moc"
