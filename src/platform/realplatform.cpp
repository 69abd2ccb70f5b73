/*
 * Installs its own members as the process-wide services on construction, and clears them again
 * before those members are destroyed.
 */
#include "realplatform.h"

#include "dbusidleinhibitor.h"
#include "services.h"

namespace platform {

RealPlatform::RealPlatform()
    : m_eventPump(m_clock)
    , m_idleInhibitor(std::make_unique<DBusIdleInhibitor>())
{
    install({&m_sound, &m_sound, &m_clock, &m_timeOfDay, &m_eventPump, m_idleInhibitor.get()});
}

RealPlatform::~RealPlatform()
{
    install({});
}

} // namespace platform
