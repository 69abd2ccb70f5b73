// The monotonic clock and its alarms: what the timers and the beep patterns count on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

/// A point on the monotonic clock, as the time since the clock's own origin.
using Instant = std::chrono::nanoseconds;

/// A one-shot wake-up on the monotonic clock, delivered from the event loop.
class Alarm
{
public:
    virtual ~Alarm() = default;
    /// Arms the alarm for \a deadline, replacing an earlier deadline; a deadline already
    /// past fires as soon as the event loop runs.
    virtual void arm(Instant deadline) = 0;
    /// Cancels a pending wake-up. Safe when nothing is armed.
    virtual void disarm() = 0;
};

/// A clock that never jumps: not at midnight, not when the user sets the time.
class MonotonicClock
{
public:
    virtual ~MonotonicClock() = default;
    virtual Instant now() const = 0;
    /// Creates an alarm that calls \a onDue, on the user-interface thread, each time an armed
    /// deadline is reached. The alarm is destroyed with the returned pointer.
    virtual std::unique_ptr<Alarm> makeAlarm(std::function<void()> onDue) = 0;
};

} // namespace platform
