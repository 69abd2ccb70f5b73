// The sound theme the user chose in the desktop's settings.
#pragma once

#include <QObject>
#include <QString>

class QDBusConnection;

namespace platform {

class DesktopBuses;

/// Finds the user's sound theme where the desktop publishes it:
///  - on X11, in the XSettings "Net/SoundThemeName", which XFCE, GNOME and KDE all publish there;
///  - otherwise in the desktop portal's settings (org.freedesktop.portal.Settings): GNOME's
///    org.gnome.desktop.sound "theme-name", then KDE's kdeglobals [Sounds] "Theme".
/// The portal's questions are asynchronous and each is bounded, so a portal that starts on
/// demand delays neither the start nor a beep; without an answer, found() never comes. The
/// session bus is used once \a buses has connected to it.
class DesktopSoundTheme final : public QObject
{
    Q_OBJECT

public:
    explicit DesktopSoundTheme(DesktopBuses &buses);
    void lookUp();

Q_SIGNALS:
    void found(const QString &theme);

private:
    void ask(const QDBusConnection &bus, int setting, bool readOne);

    DesktopBuses &m_buses;
};

} // namespace platform
