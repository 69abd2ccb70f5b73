// The real platform on Windows: winmm for sound, the thread's execution state for keeping awake,
// Qt for the clocks and the event pump.
#include "platform/realplatform.h"

#include "executionstate.h"
#include "winmmserver.h"

#include "platform/qtclocks.h"
#include "platform/qteventpump.h"
#include "platform/services.h"
#include "platform/soundoutput.h"

namespace platform {

namespace {

class WindowsPlatform final : public RealPlatform
{
public:
    WindowsPlatform()
        : m_eventPump(m_clock)
        , m_sound(std::make_unique<WinmmServer>(), m_clock)
    {
        install({&m_sound, &m_sound, &m_clock, &m_timeOfDay, &m_eventPump, &m_idleInhibitor});
    }
    ~WindowsPlatform() override
    {
        install({});
        m_sound.beginEnding();
    }

    // The audio device is opened ahead, on the sound thread, so that the first beep is as
    // prompt as the others.
    void reachDesktop() override { m_sound.reachServer(); }

private:
    QtMonotonicClock m_clock;
    QtTimeOfDay m_timeOfDay;
    QtEventPump m_eventPump;
    SoundOutput m_sound;
    ExecutionStateInhibitor m_idleInhibitor;
};

} // namespace

std::unique_ptr<RealPlatform> installRealPlatform()
{
    return std::make_unique<WindowsPlatform>();
}

} // namespace platform
