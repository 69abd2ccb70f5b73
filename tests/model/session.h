// User sessions: actions a player takes, applied alike to the real windows (through clicks and
// key presses) and to the reference model, and what each side shows afterwards.
#pragma once

#include "gamemodel.h"

#include "support/gamefixture.h"

#include <QList>
#include <QString>

#include <random>

namespace model {

enum class Kind {
    Wait,
    Start,
    Stop,
    Mode,
    Signal,
    Type,
    Backspace,
    Clear,
    MiniBar,
    Full,
    CloseMiniBar,
    ToggleBeep,
    CloseSoundWindow,
    Message,
    Ok
};

/// One step of a session: after \a delay of virtual time, the user does \a kind. Once played,
/// \a at holds the virtual time it came at, so that a shorter replay keeps every remaining
/// action at its moment in the game.
struct Action
{
    Kind kind = Kind::Wait;
    Nanos delay = 0;
    Nanos at = -1;
    int option = 0; // the mode, signal or message button
    QString text;   // what is typed
};

QString describe(const Action &action);
QString describe(const QList<Action> &actions);

/// What the real program shows, in the model's terms.
Game observe(fake::GameFixture &program);

/// The differences between two games, one per line; empty when they agree.
QString differences(const Game &expected, const Game &actual);

/// Runs one action on each side. Both check, when the action comes due, that the user could
/// do it then (the control is shown, no message box is in the way); otherwise nothing happens.
void apply(fake::GameFixture &program, const Action &action);
void apply(GameModel &model, const Action &action);

/// A fresh program and a fresh model, run side by side one action at a time.
class SideBySide
{
public:
    /// Restarts \a program from scratch.
    explicit SideBySide(fake::GameFixture &program);
    const GameModel &model() const { return m_model; }
    /// Runs \a action on both sides, at its time \a at when it has one (or as soon after as the
    /// game allows), else after its delay; records the time it came at in \a action. Returns how
    /// the two sides then differ, or nothing.
    QString step(Action &action);

private:
    fake::GameFixture &m_program;
    GameModel m_model;
    qsizetype m_heard = 0;
};

/// Replays \a actions side by side; returns the index of the first action after which the two
/// disagreed, or -1, and the report of that disagreement.
qsizetype replay(const QList<Action> &actions, fake::GameFixture &program,
                 QString *report = nullptr);

/// The shortest list found, within \a seconds, that still makes the two disagree.
QList<Action> shrink(QList<Action> failing, fake::GameFixture &program, double seconds);

/// A player who clicks, types and waits at random, guided by what the game shows.
class Player
{
public:
    explicit Player(quint64 seed)
        : m_random(seed)
    {
    }
    Action next(const GameModel &model);

private:
    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_random)); }
    Nanos delay(const GameModel &model);
    QString typing();

    std::mt19937_64 m_random;
};

/// Nudges \a at off the instants the timers fire at, where the order of two events due at the
/// same nanosecond would be arbitrary.
Nanos avoidTimerInstants(Nanos at, const GameModel &model);

} // namespace model
