#include "signals.h"

#include "platform/services.h"

#include <chrono>

namespace Signals {

namespace {

platform::Instant duration(double seconds)
{
    return std::chrono::round<platform::Instant>(std::chrono::duration<double>(seconds));
}

void beepRepeatedly(int count, double secondsAfterEach)
{
    // Each wait ends on the pattern's own schedule rather than a fixed time after its beep, so
    // the time a beep takes to start never stretches the pattern.
    const platform::Instant start = platform::monotonicClock().now();
    for (int i = 0; i < count; ++i) {
        // Once the program is ending, the rest of the pattern stays silent.
        if (platform::eventPump().isQuitting())
            return;
        // The next beep's place is where this one stops belonging to the pattern.
        const platform::Instant next = start + (i + 1) * duration(secondsAfterEach);
        platform::alertSound().beep(next);
        platform::eventPump().waitUntil(next);
    }
}

} // namespace

void Pause(double seconds)
{
    // The pump returns at once when the program is quitting.
    platform::eventPump().waitUntil(platform::monotonicClock().now() + duration(seconds));
}

void BeepFiveTimes()
{
    beepRepeatedly(5, 0.3);
}

void BeepTenTimes()
{
    beepRepeatedly(10, 0.2);
}

} // namespace Signals
