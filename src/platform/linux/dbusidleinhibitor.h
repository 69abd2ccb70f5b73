// Idle inhibition over D-Bus: the desktop's screen saver, or logind where there is none.
#pragma once

#include "platform/idleinhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>
#include <optional>

namespace platform {

/// Asks org.freedesktop.ScreenSaver on the session bus to inhibit idleness, and falls back to an
/// "idle" block inhibitor of org.freedesktop.login1 on the system bus. Requests and releases are
/// asynchronous, so a slow or missing service never holds the windows; only the program's end
/// waits, briefly, for the last release.
class DBusIdleInhibitor final : public QObject, public IdleInhibitor
{
    Q_OBJECT

public:
    DBusIdleInhibitor();
    ~DBusIdleInhibitor() override;

    void setInhibited(bool inhibited) override;

private:
    void askScreenSaver();
    void askLogind();
    /// Sends \a call without waiting; \a onReply gets the answer, after which whatever was
    /// granted is given back at once if the game ended meanwhile.
    void ask(QDBusConnection &bus, const QDBusMessage &call,
             std::function<void(const QDBusPendingCall &)> onReply);
    void release();

    bool m_wanted = false;
    bool m_asking = false;
    std::optional<uint> m_screenSaverCookie;
    std::optional<QDBusPendingCall> m_releasing; // the last release sent to the screen saver
    QDBusUnixFileDescriptor m_logindLock;
};

} // namespace platform
