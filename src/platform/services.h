// The platform services in use: the real ones in the program, fakes under test.
#pragma once

#include "eventpump.h"
#include "idleinhibitor.h"
#include "monotonicclock.h"
#include "sound.h"
#include "timeofday.h"

namespace platform {

struct Services
{
    AlertSound *alertSound = nullptr;
    WavPlayer *wavPlayer = nullptr;
    MonotonicClock *monotonicClock = nullptr;
    TimeOfDay *timeOfDay = nullptr;
    EventPump *eventPump = nullptr;
    IdleInhibitor *idleInhibitor = nullptr;
};

/// Makes \a services the ones every caller below reaches. The pointers must outlive their use;
/// install an empty Services to remove them.
void install(const Services &services);

AlertSound &alertSound();
WavPlayer &wavPlayer();
MonotonicClock &monotonicClock();
TimeOfDay &timeOfDay();
EventPump &eventPump();
IdleInhibitor &idleInhibitor();

} // namespace platform
