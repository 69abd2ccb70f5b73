// The sound theme the user chose in the desktop's settings.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <xcb/xcb.h>

class QDBusConnection;

namespace platform {

class DesktopBuses;

/// Finds the user's sound theme where the desktop publishes it, and follows it while the program
/// runs, since the desktop's settings can change while a game runs:
///  - on X11, in the XSettings "Net/SoundThemeName", which XFCE, GNOME and KDE all publish there;
///    it is read again when the settings manager changes it, and when another manager takes
///    over;
///  - otherwise in the desktop portal's settings (org.freedesktop.portal.Settings): GNOME's
///    org.gnome.desktop.sound "theme-name", then KDE's kdeglobals [Sounds] "Theme", with the
///    portal's SettingChanged signal for either, taken only from the portal itself, and not from
///    any other program on the bus that sends one.
/// found() comes each time the theme's name changes, the first time included. The portal's
/// questions are asynchronous, so a portal that starts on demand delays neither the start nor a
/// beep, and its answer counts however late it comes; a portal that was not there is asked
/// again once it is. Without an answer, found() never comes.
///
/// Each name found is said in the logging category "brimtide.soundtheme" at debug level, which is
/// off unless QT_LOGGING_RULES turns it on.
class DesktopSoundTheme final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit DesktopSoundTheme(DesktopBuses &buses);

    void lookUp();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    void found(const QString &theme);

private Q_SLOTS:
    /// The portal's SettingChanged(namespace, key, value), from whichever connection sent it.
    void settingChanged(const QDBusMessage &change);

private:
    void named(const QString &theme);
    void askPortal(const QDBusConnection &bus);
    void ask(const QDBusConnection &bus, quint64 lookup, int setting, bool readOne);
    bool watchXSettings();
    void followXSettings();
    void watch(xcb_window_t window, uint32_t events);

    DesktopBuses &m_buses;
    QString m_theme;      // the name found last
    quint64 m_lookup = 0; // the portal's questions so far: only the last one's answers count
    bool m_portalMissing = false; // the last lookup found no portal on the bus
    QString m_portalOwner; // the portal's unique name on the bus; empty while it is not known

    // The XSettings manager's selection and the window that owns it now, watched.
    xcb_connection_t *m_x11 = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_settings = XCB_ATOM_NONE;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_window_t m_owner = XCB_WINDOW_NONE;
    bool m_rereading = false; // a reading is queued
};

} // namespace platform
