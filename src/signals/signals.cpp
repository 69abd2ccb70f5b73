#include "signals.h"

#include "platform/services.h"

#include <chrono>

namespace Signals {

namespace {

void beepRepeatedly(int count, double secondsAfterEach)
{
    for (int i = 0; i < count; ++i) {
        // Once the program is ending, the rest of the pattern stays silent.
        if (platform::eventPump().isQuitting())
            return;
        platform::alertSound().beep();
        Pause(secondsAfterEach);
    }
}

} // namespace

void Pause(double seconds)
{
    if (platform::eventPump().isQuitting())
        return;
    const auto deadline = platform::clock().now()
        + std::chrono::round<platform::Instant>(std::chrono::duration<double>(seconds));
    platform::eventPump().waitUntil(deadline);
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
