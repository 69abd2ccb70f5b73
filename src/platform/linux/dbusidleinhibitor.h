// Idle inhibition over D-Bus: the desktop's screen saver, or logind where there is none.
#pragma once

#include "platform/idleinhibitor.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

class QDBusServiceWatcher;

namespace platform {

class DesktopBuses;

/// Asks org.freedesktop.ScreenSaver on the session bus to inhibit idleness, and falls back to an
/// "idle" block inhibitor of org.freedesktop.login1 on the system bus. Requests and releases are
/// asynchronous, so a slow or missing service never holds the windows; only the program's end
/// waits, briefly, for the last release.
///
/// The screen saver's answer counts however late it comes: a cookie that arrives once the game
/// has ended is given back at once. A cookie goes back only to the instance of the screen saver
/// that gave it; when another instance takes the service over, it is asked again. Each bus is
/// used once \a buses has connected to it: a request made before waits for that.
class DBusIdleInhibitor final : public QObject, public IdleInhibitor
{
    Q_OBJECT

public:
    explicit DBusIdleInhibitor(DesktopBuses &buses);
    ~DBusIdleInhibitor() override;

    void setInhibited(bool inhibited) override;

private:
    /// A screen saver's cookie, and the unique bus name of the instance that gave it.
    struct Cookie
    {
        QString owner;
        uint value = 0;
    };

    void askScreenSaver();
    void sendInhibit(const QDBusConnection &bus, quint64 ask);
    void screenSaverAnswered(const QDBusPendingCall &answer, quint64 ask);
    void screenSaverReplaced();
    void askLogind();
    void giveBack(const Cookie &cookie);
    void release();

    DesktopBuses &m_buses;
    std::optional<QDBusConnection> m_sessionBus; // once the first request has reached it
    bool m_wanted = false;
    quint64 m_asks = 0;                  // Inhibit calls sent to the screen saver so far
    std::optional<quint64> m_pendingAsk; // the one whose answer is still awaited, if any
    bool m_screenSaverOverdue = false;   // that answer has been awaited past kLogindAfter
    std::optional<Cookie> m_cookie;
    std::optional<QDBusPendingCall> m_releasing; // the last release sent to the screen saver
    QDBusServiceWatcher *m_screenSaverWatcher = nullptr; // made at the first request
    bool m_askingLogind = false; // from the request on, while the system bus is awaited too
    QDBusUnixFileDescriptor m_logindLock;
};

} // namespace platform
