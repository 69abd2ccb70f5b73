// The sound theme the user chose in the desktop's settings.
#pragma once

#include <QObject>
#include <QString>

namespace platform {

/// Finds the user's sound theme where the desktop publishes it:
///  - on X11, in the XSettings "Net/SoundThemeName", which XFCE, GNOME and KDE all publish there;
///  - otherwise in the desktop portal's settings (org.freedesktop.portal.Settings): GNOME's
///    org.gnome.desktop.sound "theme-name", then KDE's kdeglobals [Sounds] "Theme".
/// The portal's questions are asynchronous and each is bounded, so a portal that starts on
/// demand delays neither the start nor a beep; without an answer, found() never comes.
class DesktopSoundTheme final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    void lookUp();

Q_SIGNALS:
    void found(const QString &theme);

private:
    void ask(int setting, bool readOne);
};

} // namespace platform
