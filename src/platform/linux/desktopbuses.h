// The session and system D-Bus buses, connected off the window thread.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QDBusPendingCall;
class QDeadlineTimer;

namespace platform {

/// Waits for \a call's answer until \a deadline, by the program's own clock: Qt's wait and the
/// call's own timeout both count only from when Qt's D-Bus thread has sent it, which a stalled
/// bus can hold up for as long as libdbus waits. Whether the answer came.
bool waitForAnswer(const QDBusPendingCall &call, const QDeadlineTimer &deadline);

/// Connects to each bus on a thread of its own at its first use, and hands the connection to the
/// window thread once it is made.
///
/// Connecting to a bus is a handshake with its daemon, which libdbus makes blocking the calling
/// thread, without a bound, and which Qt makes on a thread of its own that the program's end
/// waits for: a daemon that takes the connection and never answers would freeze the windows, or
/// their closing. So the window thread never connects itself: what it wants of a bus waits,
/// queued, until the connection is made or has failed. Each bus is first tried with libdbus on
/// a thread that nothing waits for, and Qt's connection to it made only once it has answered.
class DesktopBuses final : public QObject
{
    Q_OBJECT

public:
    using Use = std::function<void(const std::optional<QDBusConnection> &bus)>;

    DesktopBuses();
    ~DesktopBuses() override;

    /// Calls \a use on this thread with \a type's connection, or with nothing when the bus cannot
    /// be reached: at once when that is known, otherwise once it is, unless \a context is gone
    /// by then. Type is QDBusConnection::SessionBus or SystemBus.
    void use(QDBusConnection::BusType type, QObject *context, Use use);

private:
    struct Link;
    struct Waiting
    {
        QPointer<QObject> context;
        Use use;
    };
    struct Bus
    {
        std::shared_ptr<Link> link; // shared with the connecting thread; null until the first use
        std::optional<std::optional<QDBusConnection>> reached; // set once known
        QList<Waiting> waiting;
    };

    void reached(QDBusConnection::BusType type, const std::optional<QDBusConnection> &bus);

    std::array<Bus, 2> m_buses;
};

} // namespace platform
