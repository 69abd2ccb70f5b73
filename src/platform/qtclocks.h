// The real clocks, on top of Qt: monotonic time with precise timers, and the wall clock.
#pragma once

#include "monotonicclock.h"
#include "timeofday.h"

#include <QElapsedTimer>

namespace platform {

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

/// Whole milliseconds from \a now until \a deadline, rounded up so that a timer started with
/// them never fires early; 0 for a deadline already past.
int millisecondsUntil(Instant deadline, Instant now);

} // namespace platform
