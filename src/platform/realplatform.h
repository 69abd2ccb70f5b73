// The platform services the program runs on, installed for as long as this object lives.
#pragma once

#include "canberrasound.h"
#include "idleinhibitor.h"
#include "qtclock.h"

#include <memory>

namespace platform {

class RealPlatform
{
public:
    RealPlatform();
    ~RealPlatform();
    RealPlatform(const RealPlatform &) = delete;
    RealPlatform &operator=(const RealPlatform &) = delete;

private:
    QtMonotonicClock m_clock;
    QtTimeOfDay m_timeOfDay;
    QtEventPump m_eventPump;
    CanberraSound m_sound;
    std::unique_ptr<IdleInhibitor> m_idleInhibitor;
};

} // namespace platform
