// The real platform on Windows: winmm for sound, the thread's execution state for keeping awake,
// Qt for the clocks and the event pump.
#include "platform/realplatform.h"

#include "executionstate.h"
#include "winmmsound.h"

#include "platform/qtclocks.h"
#include "platform/qteventpump.h"
#include "platform/services.h"

namespace platform {

namespace {

class WindowsPlatform final : public RealPlatform
{
public:
    WindowsPlatform()
        : m_eventPump(m_clock)
    {
        install({&m_sound, &m_sound, &m_clock, &m_timeOfDay, &m_eventPump, &m_idleInhibitor});
    }
    ~WindowsPlatform() override { install({}); }

    void reachDesktop() override { m_sound.openDevice(); }

private:
    QtMonotonicClock m_clock;
    QtTimeOfDay m_timeOfDay;
    QtEventPump m_eventPump;
    WinmmSound m_sound;
    ExecutionStateInhibitor m_idleInhibitor;
};

} // namespace

std::unique_ptr<RealPlatform> installRealPlatform()
{
    return std::make_unique<WindowsPlatform>();
}

} // namespace platform
