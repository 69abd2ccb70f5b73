// Platform services in virtual time: a clock the test moves, an event pump that jumps ahead
// instead of waiting, and sound outputs that record what a player would hear and when.
#pragma once

#include "platform/eventpump.h"
#include "platform/idleinhibitor.h"
#include "platform/monotonicclock.h"
#include "platform/sound.h"
#include "platform/timeofday.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace fake {

using namespace std::chrono_literals;
using platform::Instant;

/// One sound as the player hears it: a beep, or a WAV file started.
struct Sound
{
    Instant at;
    QString what;  // "beep", or the WAV file's path
    Instant until; // where it stops belonging to its place (the next beep's)

    friend bool operator==(const Sound &, const Sound &) = default;
};

class FakePlatform final : public platform::MonotonicClock,
                           public platform::TimeOfDay,
                           public platform::EventPump,
                           public platform::AlertSound,
                           public platform::WavPlayer,
                           public platform::IdleInhibitor
{
public:
    FakePlatform();
    ~FakePlatform() override;

    /// Makes these fakes the platform services; uninstall() removes them.
    void install();
    void uninstall();
    /// Back to time zero with nothing heard, nothing scheduled and no quit requested.
    void reset();

    // Virtual time.
    Instant now() const override { return m_now; }
    std::unique_ptr<platform::Alarm> makeAlarm(std::function<void()> onDue) override;
    /// Moves time forward by \a step, firing every alarm and scheduled action that falls due,
    /// in order, each at its own time.
    void advance(std::chrono::nanoseconds step) { advanceTo(m_now + step); }
    void advanceTo(Instant target);
    /// Moves time forward by \a step with nothing handled, as when the window's thread is held
    /// up: what fell due meanwhile comes at the next advance, late.
    void hold(std::chrono::nanoseconds step) { m_now += step; }
    /// Runs \a action when virtual time reaches \a at, as if the user did it then.
    void at(Instant at, std::function<void()> action);

    // The wall clock: \a start plus the virtual time elapsed.
    void setTimeOfDay(QTime start) { m_dayStart = start; }
    /// Sets the wall clock forward (or back, for a negative \a step), as a user or NTP does.
    void stepWallClock(std::chrono::milliseconds step)
    {
        m_dayStart = m_dayStart.addMSecs(int(step.count()));
    }
    QTime currentTime() const override;

    // The event pump: a wait is a jump in virtual time.
    void waitUntil(Instant deadline) override;
    void requestQuit() override { m_quitting = true; }
    bool isQuitting() const override { return m_quitting; }

    // Sound outputs.
    void beep(Instant until) override
    {
        m_sounds.append({m_now, QStringLiteral("beep"), until});
        // A real sound output takes a moment to hand a beep over; the clock moves on meanwhile,
        // with no event handled.
        m_now += m_beepCost;
    }
    void play(const QString &path, Instant until) override
    {
        m_sounds.append({m_now, path, until});
    }
    /// How long each beep() takes from now on (none at first).
    void setBeepCost(std::chrono::nanoseconds cost) { m_beepCost = cost; }
    const QList<Sound> &sounds() const { return m_sounds; }
    /// The number of sounds heard so far, and those heard since \a first.
    qsizetype soundCount() const { return m_sounds.size(); }
    QList<Sound> soundsSince(qsizetype first) const { return m_sounds.mid(first); }

    // Idle inhibition: whether it is held, and every change with its time.
    void setInhibited(bool inhibited) override
    {
        if (inhibited != m_inhibited)
            m_inhibitionChanges.append({m_now, inhibited});
        m_inhibited = inhibited;
    }
    bool inhibited() const { return m_inhibited; }
    const QList<std::pair<Instant, bool>> &inhibitionChanges() const { return m_inhibitionChanges; }

private:
    friend class FakeAlarm;
    struct Entry;
    Entry *nextDue(Instant target);
    void dropScheduledActions();

    Instant m_now{};
    QTime m_dayStart{12, 0, 0};
    bool m_quitting = false;
    QList<Sound> m_sounds;
    std::chrono::nanoseconds m_beepCost{};
    bool m_inhibited = false;
    QList<std::pair<Instant, bool>> m_inhibitionChanges;
    QList<Entry *> m_entries;
    quint64 m_sequence = 0;
};

} // namespace fake
