// The platform services in use: the real ones in the program, fakes under test.
#pragma once

#include "clock.h"
#include "eventpump.h"
#include "idleinhibitor.h"
#include "sound.h"

namespace platform {

struct Services
{
    AlertSound *alertSound = nullptr;
    WavPlayer *wavPlayer = nullptr;
    MonotonicClock *clock = nullptr;
    TimeOfDay *timeOfDay = nullptr;
    EventPump *eventPump = nullptr;
    IdleInhibitor *idleInhibitor = nullptr;
};

/// Makes \a services the ones every caller below reaches. The pointers must outlive their use;
/// install an empty Services to remove them.
void install(const Services &services);

AlertSound &alertSound();
WavPlayer &wavPlayer();
MonotonicClock &clock();
TimeOfDay &timeOfDay();
EventPump &eventPump();
IdleInhibitor &idleInhibitor();

} // namespace platform
