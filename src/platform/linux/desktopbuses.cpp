// Connecting to the D-Bus buses on threads of their own.
#include "desktopbuses.h"

#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <dbus/dbus.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

int indexOf(QDBusConnection::BusType type)
{
    return type == QDBusConnection::SystemBus ? 1 : 0;
}

// The bus's address, where libdbus looks for it.
QByteArray addressOf(QDBusConnection::BusType type)
{
    if (type == QDBusConnection::SystemBus) {
        const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        return address.isEmpty() ? QByteArrayLiteral("unix:path=/var/run/dbus/system_bus_socket")
                                 : address;
    }
    QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return "unix:path=" + QFile::encodeName(runtime) + "/bus";
    return QByteArrayLiteral("autolaunch:");
}

// Whether the daemon at the address answers: libdbus's own handshake and the first call, on a
// connection of its own, closed at once. It blocks for as long as the daemon takes: libdbus
// bounds the first call (25 s), but not the handshake before it. A connection of its own, and
// not libdbus's bus connection, which holds a lock of the whole process's while it waits.
bool answers(const QByteArray &address)
{
    DBusError error;
    dbus_error_init(&error);
    bool answered = false;
    if (DBusConnection *connection = dbus_connection_open_private(address.constData(), &error)) {
        if (DBusMessage *hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                              DBUS_INTERFACE_DBUS, "Hello")) {
            DBusMessage *reply = dbus_connection_send_with_reply_and_block(
                connection, hello, DBUS_TIMEOUT_USE_DEFAULT, &error);
            answered = reply != nullptr;
            if (reply)
                dbus_message_unref(reply);
            dbus_message_unref(hello);
        }
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
    dbus_error_free(&error);
    return answered;
}

} // namespace

// What the connecting thread shares with the window thread.
struct DesktopBuses::Link
{
    std::timed_mutex mutex;        // held while Qt's connection is made, and to read owner
    DesktopBuses *owner = nullptr; // null once the buses are gone: the program is ending
};

namespace {

// How long the program's end waits for Qt's connection to a bus that answered, in the making.
constexpr std::chrono::milliseconds kEndWait{250};

} // namespace

DesktopBuses::DesktopBuses() = default;

DesktopBuses::~DesktopBuses()
{
    // A thread still trying a bus is left to it: nothing waits for it, and it tells nobody. One
    // whose bus answered may be making Qt's connection: Qt is not to be torn down under it, and
    // a daemon that answered once and then hung would hold it without a bound. The program
    // ends here then, with everything it wrote flushed.
    for (const Bus &bus : m_buses) {
        if (!bus.link)
            continue;
        std::unique_lock lock(bus.link->mutex, std::defer_lock);
        if (!lock.try_lock_for(kEndWait)) {
            std::fflush(nullptr);
            std::_Exit(std::uncaught_exceptions() ? EXIT_FAILURE : EXIT_SUCCESS);
        }
        bus.link->owner = nullptr;
    }
}

void DesktopBuses::use(QDBusConnection::BusType type, QObject *context, Use use)
{
    Bus &bus = m_buses[indexOf(type)];
    if (bus.reached) {
        use(*bus.reached);
        return;
    }
    bus.waiting.append({context, std::move(use)});
    if (bus.link)
        return;
    bus.link = std::make_shared<Link>();
    bus.link->owner = this;
    std::thread([link = bus.link, type] {
        const QByteArray address = addressOf(type);
        const bool answered = answers(address);
        // Held from here to the end, the connection's last copy on this thread included.
        const std::lock_guard lock(link->mutex);
        if (!link->owner)
            return;
        std::optional<QDBusConnection> connection;
        if (answered) {
            // Qt's connection to the same address, which it makes on its own thread.
            const QDBusConnection made = QDBusConnection::connectToBus(
                QString::fromUtf8(address),
                type == QDBusConnection::SystemBus ? QStringLiteral("brimtide_system_bus")
                                                   : QStringLiteral("brimtide_session_bus"));
            if (made.isConnected())
                connection = made;
        }
        DesktopBuses *owner = link->owner;
        QMetaObject::invokeMethod(
            owner, [owner, type, connection] { owner->reached(type, connection); },
            Qt::QueuedConnection);
    }).detach();
}

bool waitForAnswer(const QDBusPendingCall &call, const QDeadlineTimer &deadline)
{
    // The answer is taken on Qt's D-Bus thread, which sets it finished: looked at every few
    // milliseconds, at the program's end only.
    while (!call.isFinished()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

void DesktopBuses::reached(QDBusConnection::BusType type,
                           const std::optional<QDBusConnection> &connection)
{
    Bus &bus = m_buses[indexOf(type)];
    bus.reached = connection;
    for (const Waiting &waiting : std::exchange(bus.waiting, {})) {
        if (waiting.context)
            waiting.use(connection);
    }
}

} // namespace platform
