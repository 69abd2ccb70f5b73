// Random user sessions and the tricky corners of the rules, each run on the real windows and on
// the reference model side by side: after every action both must show and sound the same.
#include "model/session.h"

#include <QLocale>
#include <QtTest>

using namespace model;

namespace {

// Plays lists of timed user actions on the real windows and on a model in step, and stops at the
// first difference. A SideBySide built on the shared GameFixture takes one action at a time
// through step(), which returns an empty text while both agree. The corner table gives fixed lists
// with the counters and running state expected at the end. The random test lets a Player choose
// each action from the model's current state; on a difference it shrinks the list and replays the
// short one for the report.
quint64 seedFromEnvironment()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("BRIMTIDE_SEED").toULongLong(&ok);
    // When the variable is unset or no number, a fixed seed makes plain runs play the same
    // session.
    return ok ? seed : 20261212;
}

Action act(Kind kind, double delaySeconds = 0, int option = 0, const QString &text = {})
{
    Action action;
    action.kind = kind;
    // The delay passes before the action: a Start with 0.1 comes 0.1 s after the previous step.
    action.delay = Nanos(delaySeconds * kSecond);
    action.option = option;
    action.text = text;
    return action;
}

Action wait(double seconds)
{
    return act(Kind::Wait, seconds);
}

Action type(const QString &text)
{
    return act(Kind::Type, 0.1, 0, text);
}

} // namespace

class SessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Typed minutes are read in the default locale, and the rows rely on US rules: 2.5 is a
    // number, 2,5 is not.
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void cleanup() { game.tearDown(); }

    void theModelAgreesOnTheCorners_data();
    void theModelAgreesOnTheCorners();
    void randomSessionsAgreeWithTheModel();

private:
    fake::GameFixture game;
};

void SessionTest::theModelAgreesOnTheCorners_data()
{
    QTest::addColumn<QList<Action>>("actions");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<bool>("running");

    const Action custom = act(Kind::Mode, 0.1, 8);
    const Action start = act(Kind::Start, 0.1);
    // The first game counts 1 down to 0 within the 70 s; the second makes one tick, from 60 to 59,
    // and finds the minutes at 0.
    QTest::newRow("minutes already 0 end the next game on its first tick")
        << QList<Action>{custom, type("1"), start, wait(70), start, wait(1.2)} << "0"
        << "59" << false;
    QTest::newRow("a custom 0 leaves 59 seconds")
        << QList<Action>{custom, type("0"), start, wait(10)} << "0"
        << "59" << false;
    // Ten ticks bring 60 to 50 before 0 is typed; the next tick makes 49 and ends the game in
    // mid-minute.
    QTest::newRow("the end test runs on every tick")
        << QList<Action>{custom,    type("5"), start, wait(10), act(Kind::Clear, 0.2),
                         type("0"), wait(1)}
        << "0"
        << "49" << false;
    QTest::newRow("the mini-bar copies a minute end")
        << QList<Action>{start,  act(Kind::MiniBar, 1), wait(57.9), wait(0.5), wait(0.5), wait(1),
                         wait(1)}
        << "59"
        << "58" << true;
    // The text 0 ends a game, 00 does not. 185 ticks are three minutes and 5 s: 0 - 3 = -3 and 60
    // - 5 = 55.
    QTest::newRow("00 runs through negative minutes")
        << QList<Action>{custom, type("00"), start, wait(185)} << "-3"
        << "55" << true;
    QTest::newRow("-3 runs on") << QList<Action>{custom, type("-3"), start, wait(125)} << "-5"
                                << "55" << true;
    QTest::newRow("-0 runs on") << QList<Action>{custom, type("-0"), start, wait(65)} << "-1"
                                << "55" << true;
    // The minutes go 2.5, 1.5, 0.5, -0.5 and so step over 0.
    QTest::newRow("2.5 runs through -0.5")
        << QList<Action>{custom, type("2.5"), start, wait(185)} << "-0.5"
        << "55" << true;
    QTest::newRow("2,5 is no US number and calls a drink every minute")
        << QList<Action>{custom, type("2,5"), start, wait(125)} << "2,5"
        << "55" << true;
    // Start at 0.1 s puts the first minute end at 60.1 s; its pattern lasts until 61.6 s (five
    // beeps) or 62.1 s (ten), and an action 0.5 s after 60.0 s lands inside it.
    QTest::newRow("Stop during a pattern keeps the minute")
        << QList<Action>{start, wait(59.9), act(Kind::Stop, 0.5)} << "60"
        << "60" << false;
    // Both patterns sound in turn from 60.1 s; the ticks due at 61.1, 62.1 and 63.1 s follow,
    // taking 60 to 57.
    QTest::newRow("a signal changed during a pattern sounds too")
        << QList<Action>{act(Kind::Signal, 0, 6), start, wait(59.9), act(Kind::Signal, 0.5, 5)}
        << "59"
        << "57" << true;
    // The 7 lands behind the 3, and the minute is taken off only after the pattern: 37 - 1 = 36.
    QTest::newRow("typing during a pattern")
        << QList<Action>{custom, type("3"), start, wait(59.9), act(Kind::Type, 0.5, 0, "7"),
                         wait(5)}
        << "36"
        << "54" << true;
    QTest::newRow("closing the mini-bar during a pattern")
        << QList<Action>{start, act(Kind::MiniBar, 30), wait(29.9), act(Kind::CloseMiniBar, 0.4),
                         wait(3)}
        << "59"
        << "56" << true;
}

void SessionTest::theModelAgreesOnTheCorners()
{
    QFETCH(QList<Action>, actions);
    QFETCH(QString, minutes);
    QFETCH(QString, seconds);
    QFETCH(bool, running);

    SideBySide sides(game);
    for (Action action : actions) {
        const QString differ = sides.step(action);
        QVERIFY2(differ.isEmpty(), qPrintable(describe(action) + "\n" + differ));
    }
    // Asking the model is enough, since each step has shown that the windows agree with it.
    QCOMPARE(sides.model().game().minutes, minutes);
    QCOMPARE(sides.model().game().seconds, seconds);
    QCOMPARE(sides.model().game().running, running);
}

void SessionTest::randomSessionsAgreeWithTheModel()
{
    const quint64 seed = seedFromEnvironment();
    bool ok = false;
    qsizetype count = qEnvironmentVariable("BRIMTIDE_ACTIONS").toLongLong(&ok);
    if (!ok)
        count = 200000;
    qInfo("seed %llu (set BRIMTIDE_SEED to replay another), %lld actions", seed, qlonglong(count));

    Player player(seed);
    SideBySide sides(game);
    QList<Action> actions;
    actions.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        // Chosen one at a time, because next() is given the state that the previous step left.
        actions.append(player.next(sides.model()));
        const QString differ = sides.step(actions.last());
        if (!differ.isEmpty()) {
            const QList<Action> shortest = shrink(actions, game, 30);
            QString report;
            replay(shortest, game, &report);
            QFAIL(qPrintable(
                QStringLiteral("seed %1: the program and the model disagree after action "
                               "%2:\n%3\nShortest failing session found (%4 actions):\n%5%6")
                    .arg(seed)
                    .arg(i + 1)
                    .arg(differ)
                    .arg(shortest.size())
                    .arg(describe(shortest), report)));
        }
    }
    qInfo("virtual time played: %.1f hours, %lld sounds",
          double(sides.model().now()) / kSecond / 3600, qlonglong(sides.model().heard().size()));
}

QTEST_MAIN(SessionTest)
#include "tst_session.moc"
