/*
 * Plays the game on a virtual clock, recording what the windows would show and which sounds are
 * heard at what time. advanceTo() moves the clock from one due event to the next, running either
 * the pending user action or the countdown's ticks. A tick may sound a beep pattern, whose waits
 * move the same clock on and can run the pending action in the middle of the tick. The click
 * methods change the game state directly and take no virtual time.
 */
#include "gamemodel.h"

#include "platform/longtimetext.h"

#include <QLocale>

#include <cmath>

namespace model {

namespace {
// Above this, a double can no longer count down by one.
constexpr double kLargestCount = 9007199254740992.0; // 2^53
} // namespace

std::optional<QString> lessOne(const QString &counter)
{
    bool ok = false;
    const double value = QLocale().toDouble(counter.trimmed(), &ok);
    if (!ok || std::isnan(value) || std::isinf(value) || std::fabs(value) > kLargestCount)
        return std::nullopt;
    const double less = value - 1;
    // Whole results are written as bare digits, because tick() compares the counters with the text
    // "0": "1" gives "0", and "0" gives "-1".
    if (less == std::trunc(less))
        return less == 0 ? QStringLiteral("0") : QString::number(qint64(less));
    // Fifteen digits hide binary rounding: 1.1 less one reads 0.1. The decimal point then becomes
    // the locale's, so the next call can read the text back.
    QString text = QLocale::c().toString(less, 'g', 15);
    return text.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

GameModel::GameModel(QString drinkWav, QTime dayStart)
    : m_drinkWav(std::move(drinkWav))
    , m_dayStart(dayStart)
{
}

// There is one slot: a second call before the first action has run replaces it.
void GameModel::at(Nanos at, std::function<void()> action)
{
    m_pending = std::make_pair(at, std::move(action));
}

// The clock label shows the time of day of the last whole second; its timer never waits.
void GameModel::updateClock()
{
    if (m_now >= kSecond) {
        const qint64 whole = m_now / kSecond;
        m_game.clock = platform::longTimeText(m_dayStart.addSecs(int(whole % 86400)));
    }
}

void GameModel::advanceTo(Nanos target)
{
    for (;;) {
        const bool tickDue = m_game.running && !m_ticking && m_nextTick <= target;
        const bool actionDue = m_pending && m_pending->first <= target;
        if (!tickDue && !actionDue)
            break;
        // When both fall due at the same moment, the tick goes first.
        if (actionDue && (!tickDue || m_pending->first < m_nextTick)) {
            m_now = std::max(m_now, m_pending->first);
            updateClock();
            auto action = std::move(m_pending->second);
            // The slot is emptied before the action runs, so the action may schedule another.
            m_pending.reset();
            action();
        } else {
            m_now = std::max(m_now, m_nextTick);
            updateClock();
            deliverTicks();
        }
    }
    m_now = std::max(m_now, target);
    updateClock();
}

// One tick per period that fell due, one after another, never one inside another.
void GameModel::deliverTicks()
{
    // Ticks that fell due during a pattern are caught up here. If a tick at 60 s beeps ten times,
    // 200 ms apart, it ends at 62 s, and the ticks of 61 s and 62 s follow at once.
    while (m_game.running && m_nextTick <= m_now) {
        // Moved on before the tick, since a Stop and Start during its beeps sets a new grid that
        // must stand.
        m_nextTick += kSecond;
        m_ticking = true;
        tick();
        m_ticking = false;
    }
}

void GameModel::wait(Nanos until)
{
    // A pattern's wait: user actions and the clock go on; the countdown's own periods wait.
    if (m_pending && m_pending->first <= until) {
        m_now = std::max(m_now, m_pending->first);
        updateClock();
        auto action = std::move(m_pending->second);
        m_pending.reset();
        action();
    }
    m_now = std::max(m_now, until);
    updateClock();
}

void GameModel::beeps(int count, Nanos gap)
{
    for (int i = 0; i < count; ++i) {
        m_heard.append({m_now, QStringLiteral("beep")});
        wait(m_now + gap);
    }
}

void GameModel::setRunning(bool running)
{
    // Starting a countdown that already runs keeps its grid; otherwise the first tick comes a full
    // second later.
    if (running && !m_game.running) {
        m_gridOrigin = m_now;
        m_nextTick = m_now + kSecond;
    }
    m_game.running = running;
}

void GameModel::ensureMiniBar()
{
    if (!m_game.miniExists) {
        m_game.miniExists = true;
        m_game.miniShown = false;
        m_game.miniMinutes = QStringLiteral("60");
        m_game.miniSeconds = QStringLiteral("60");
    }
}

void GameModel::tick()
{
    Game &g = m_game;
    if (const auto s = lessOne(g.seconds))
        g.seconds = *s;
    // Both tests read the counters afresh each time, because an action during a pattern can change
    // them. Stop during the signal's beeps puts the seconds back to "60", so no minute is taken
    // off.
    const auto secondsZero = [&] { return g.seconds == QLatin1String("0"); };
    const auto minutesZero = [&] { return g.minutes == QLatin1String("0"); };
    if (secondsZero() && g.signal == 6)
        beeps(10, 200 * kMillisecond);
    if (secondsZero() && g.signal == 5)
        beeps(5, 300 * kMillisecond);
    if (secondsZero() && g.signal == 7)
        m_heard.append({m_now, m_drinkWav});
    if (secondsZero()) {
        if (const auto m = lessOne(g.minutes))
            g.minutes = *m;
    }
    // Not tied to the seconds: a game started with "0" minutes ends on its first tick. The
    // countdown stops before the alarm, so no ticks pile up behind it.
    if (minutesZero())
        setRunning(false);
    if (minutesZero())
        beeps(10, 200 * kMillisecond);
    if (minutesZero())
        beeps(10, 200 * kMillisecond);
    if (secondsZero())
        g.seconds = QStringLiteral("60");
    // The mini-bar gets the new counts only after all the beeps, and is made again if it was
    // closed meanwhile.
    ensureMiniBar();
    g.miniMinutes = g.minutes;
    g.miniSeconds = g.seconds;
}

void GameModel::clickStart()
{
    Game &g = m_game;
    static const char *const fixed[] = {nullptr, "60", "30", "15", "90"};
    // Mode 8 keeps the minutes as they are, normally those typed in the box. The seconds are never
    // reset here.
    if (g.mode >= 1 && g.mode <= 4)
        g.minutes = QString::fromLatin1(fixed[g.mode]);
    for (int option : {1, 2, 3, 4, 8})
        g.modeShown[option] = option == g.mode;
    g.boxShown = g.mode == 8;
    setRunning(true);
}

void GameModel::clickStop()
{
    Game &g = m_game;
    setRunning(false);
    for (int option : {1, 2, 3, 4, 8})
        g.modeShown[option] = true;
    g.boxShown = true;
    g.seconds = QStringLiteral("60");
    ensureMiniBar();
    g.miniSeconds = QStringLiteral("60");
}

void GameModel::clickMode(int option)
{
    m_game.mode = option;
    // Choosing another mode doesn't hide the box again; the next Start does.
    if (option == 8)
        m_game.boxShown = true;
}

void GameModel::clickSignal(int option)
{
    m_game.signal = option;
}

void GameModel::boxChanged()
{
    // Every edit reaches the counter at once, even during a game. An emptied box leaves a text
    // that lessOne() refuses, so the minutes then stay put.
    m_game.minutes = m_game.box;
}

void GameModel::typeInBox(const QString &text)
{
    for (QChar c : text) {
        m_game.box.append(c);
        boxChanged();
    }
}

void GameModel::backspaceInBox()
{
    if (!m_game.box.isEmpty()) {
        m_game.box.chop(1);
        boxChanged();
    }
}

void GameModel::clearBox()
{
    if (!m_game.box.isEmpty()) {
        m_game.box.clear();
        boxChanged();
    }
}

void GameModel::clickMiniBar()
{
    ensureMiniBar();
    m_game.miniShown = true;
    m_game.mainShown = false;
}

void GameModel::clickFull()
{
    m_game.mainShown = true;
    m_game.miniShown = false;
}

void GameModel::closeMiniBar()
{
    m_game.mainShown = true;
    m_game.miniExists = false;
    m_game.miniShown = false;
    m_game.miniMinutes.clear();
    m_game.miniSeconds.clear();
}

void GameModel::clickToggleBeep()
{
    m_game.soundWindowExists = true;
}

void GameModel::closeSoundWindow()
{
    m_game.soundWindowExists = false;
}

void GameModel::clickMessageButton()
{
    m_game.messageOpen = true;
}

void GameModel::clickOk()
{
    m_game.messageOpen = false;
}

} // namespace model
