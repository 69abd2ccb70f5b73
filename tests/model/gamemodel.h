// A reference model of the game, written from the rules rather than from the program: plain
// values for what the windows show, a virtual clock, and the sounds a player should hear.
#pragma once

#include <QList>
#include <QString>
#include <QTime>

#include <cstdint>
#include <functional>
#include <optional>

namespace model {

using Nanos = std::int64_t;
constexpr Nanos kSecond = 1'000'000'000;
constexpr Nanos kMillisecond = 1'000'000;

struct Heard
{
    Nanos at;
    QString what; // "beep", or the WAV file's path
    friend bool operator==(const Heard &, const Heard &) = default;
};

/// Everything the user can see, as the model expects it.
struct Game
{
    // The main window.
    QString minutes = QStringLiteral("60");
    QString seconds = QStringLiteral("60");
    QString clock = QStringLiteral("TIME");
    int mode = 1;   // 1, 2, 3, 4 or 8: the selected game-mode option
    int signal = 5; // 5, 6 or 7: the selected signal option
    bool modeShown[9] = {false, true, true, true, true, false, false, false, true};
    QString box;
    bool boxShown = false;
    bool running = false;
    bool mainShown = true;
    bool messageOpen = false;
    // The mini-bar and the sound window.
    bool miniExists = false;
    bool miniShown = false;
    QString miniMinutes;
    QString miniSeconds;
    bool soundWindowExists = false;

    friend bool operator==(const Game &, const Game &) = default;
};

/// The model: a game plus the timing rules of the countdown timer and the beep patterns.
class GameModel
{
public:
    explicit GameModel(QString drinkWav, QTime dayStart);

    const Game &game() const { return m_game; }
    const QList<Heard> &heard() const { return m_heard; }
    Nanos now() const { return m_now; }
    /// Where the countdown's one-second grid started (meaningful while it runs).
    Nanos gridOrigin() const { return m_gridOrigin; }
    /// When the countdown's next period falls due (meaningful while it runs).
    Nanos nextTick() const { return m_nextTick; }

    /// Runs \a action at virtual time \a at, and lets time pass up to \a target.
    void at(Nanos at, std::function<void()> action);
    void advanceTo(Nanos target);

    // What the user does.
    void clickStart();
    void clickStop();
    void clickMode(int option);
    void clickSignal(int option);
    void typeInBox(const QString &text); // at the end of the box, key by key
    void backspaceInBox();
    void clearBox();
    void clickMiniBar();
    void clickFull();
    void closeMiniBar();
    void clickToggleBeep();
    void closeSoundWindow();
    void clickMessageButton();
    void clickOk();

private:
    // The countdown's reactions.
    void tick();
    void setRunning(bool running);
    void boxChanged();
    void ensureMiniBar();
    void beeps(int count, Nanos gap);
    void wait(Nanos until);
    void updateClock();
    void deliverTicks();

    Game m_game;
    QList<Heard> m_heard;
    QString m_drinkWav;
    QTime m_dayStart;
    Nanos m_now = 0;
    Nanos m_gridOrigin = 0;
    Nanos m_nextTick = 0;
    bool m_ticking = false;
    std::optional<std::pair<Nanos, std::function<void()>>> m_pending;
};

/// The counter arithmetic as the rules state it: text to number in the current locale, less one,
/// back to text. Empty when the text is not a count of minutes.
std::optional<QString> lessOne(const QString &counter);

} // namespace model
