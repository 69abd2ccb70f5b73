// The real clocks and event pump, on top of Qt's event loop.
#pragma once

#include "clock.h"
#include "eventpump.h"

#include <QElapsedTimer>

namespace platform {

// Time is counted in nanoseconds from this object's construction, so instants from two such clocks
// can't be compared. Its alarms keep a reference to it, so it must outlive them.
class QtMonotonicClock final : public MonotonicClock
{
public:
    QtMonotonicClock();
    Instant now() const override;
    std::unique_ptr<Alarm> makeAlarm(std::function<void()> onDue) override;

private:
    QElapsedTimer m_origin;
};

class QtTimeOfDay final : public TimeOfDay
{
public:
    QTime currentTime() const override;
};

class QtEventPump final : public EventPump
{
public:
    explicit QtEventPump(const MonotonicClock &clock);
    void waitUntil(Instant deadline) override;
    void requestQuit() override;
    bool isQuitting() const override { return m_quitting; }

private:
    // Held by reference, so the clock must outlive the pump.
    const MonotonicClock &m_clock;
    // Nothing resets it: once true, every later waitUntil() returns at once.
    bool m_quitting = false;
};

} // namespace platform
