#include "realplatform.h"

#include "services.h"

namespace platform {

RealPlatform::RealPlatform()
    : m_eventPump(m_clock)
{
    install({&m_sound, &m_sound, &m_clock, &m_timeOfDay, &m_eventPump});
}

RealPlatform::~RealPlatform()
{
    install({});
}

} // namespace platform
