// The process-wide set of platform services.
#include "services.h"

#include <QtGlobal>

namespace platform {

namespace {
// Borrowed pointers, all null until install() is called; the owner of the services keeps them
// alive.
Services g_services;

template<typename T> T &require(T *service, const char *what)
{
    // qFatal ends the program, so the dereference below is never reached with a null pointer.
    if (!service)
        qFatal("platform service used before it was installed: %s", what);
    return *service;
}
} // namespace

void install(const Services &services)
{
    // Replaces the whole set, so a service left out becomes null instead of keeping its earlier
    // pointer.
    g_services = services;
}

AlertSound &alertSound()
{
    return require(g_services.alertSound, "alert sound");
}
WavPlayer &wavPlayer()
{
    return require(g_services.wavPlayer, "WAV player");
}
MonotonicClock &monotonicClock()
{
    return require(g_services.monotonicClock, "monotonic clock");
}
TimeOfDay &timeOfDay()
{
    return require(g_services.timeOfDay, "time of day");
}
EventPump &eventPump()
{
    return require(g_services.eventPump, "event pump");
}
IdleInhibitor &idleInhibitor()
{
    return require(g_services.idleInhibitor, "idle inhibitor");
}

} // namespace platform
