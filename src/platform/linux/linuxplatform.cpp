// The real platform on Linux: libcanberra for sound, D-Bus for idle inhibition, Qt for the
// clocks and the event pump.
#include "platform/realplatform.h"

#include "canberraserver.h"
#include "dbusidleinhibitor.h"
#include "desktopbuses.h"
#include "desktopsoundtheme.h"

#include "platform/qtclocks.h"
#include "platform/qteventpump.h"
#include "platform/services.h"
#include "platform/soundoutput.h"

namespace platform {

namespace {

class LinuxPlatform final : public RealPlatform
{
public:
    LinuxPlatform()
        : m_eventPump(m_clock)
        , m_sound(std::unique_ptr<SoundServer>(m_server), m_clock)
        , m_idleInhibitor(m_buses)
        , m_soundTheme(m_buses)
    {
        install({&m_sound, &m_sound, &m_clock, &m_timeOfDay, &m_eventPump, &m_idleInhibitor});
        // The beeps are the alert sound of the user's own theme, once the desktop has said which.
        QObject::connect(&m_soundTheme, &DesktopSoundTheme::found, &m_sound,
                         [this](const QString &theme) {
                             m_sound.onSoundThread([server = m_server, name = theme.toUtf8()] {
                                 server->setTheme(name);
                             });
                         });
    }
    ~LinuxPlatform() override
    {
        install({});
        // The sound thread closes while the screen saver's release is awaited, not after it.
        m_sound.beginEnding();
    }

    void reachDesktop() override
    {
        // The connection runs on the sound thread: it is started first, and the theme's lookup
        // on this thread overlaps it.
        m_sound.reachServer();
        m_soundTheme.lookUp();
    }

private:
    QtMonotonicClock m_clock;
    QtTimeOfDay m_timeOfDay;
    QtEventPump m_eventPump;
    // Owned by the sound output, and called on its thread only.
    CanberraServer *m_server = new CanberraServer;
    SoundOutput m_sound;
    DesktopBuses m_buses; // before the services that use them, which go first
    DBusIdleInhibitor m_idleInhibitor;
    DesktopSoundTheme m_soundTheme;
};

} // namespace

std::unique_ptr<RealPlatform> installRealPlatform()
{
    return std::make_unique<LinuxPlatform>();
}

} // namespace platform
