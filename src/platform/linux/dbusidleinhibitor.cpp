#include "dbusidleinhibitor.h"

#include "identity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace platform {

namespace {

const QString kApplication = QString::fromUtf8(identity::name);
const QString kReason = QStringLiteral("A drinking game is running");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
constexpr int kAskTimeoutMs = 5000;
// At the program's end, how long the last release may keep it, so that it reaches the service.
constexpr int kReleaseTimeoutMs = 250;

} // namespace

DBusIdleInhibitor::DBusIdleInhibitor() = default;

DBusIdleInhibitor::~DBusIdleInhibitor()
{
    m_wanted = false;
    release();
    // The program is ending: give the last release a moment to reach the service.
    if (m_releasing)
        m_releasing->waitForFinished();
}

void DBusIdleInhibitor::setInhibited(bool inhibited)
{
    if (inhibited == m_wanted)
        return;
    m_wanted = inhibited;
    if (!inhibited)
        release();
    else if (!m_asking && !m_screenSaverCookie && !m_logindLock.isValid())
        askScreenSaver();
}

void DBusIdleInhibitor::askScreenSaver()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        askLogind();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                       QStringLiteral("Inhibit"));
    call << kApplication << kReason;
    ask(bus, call, [this](const QDBusPendingCall &answer) {
        const QDBusPendingReply<uint> reply = answer;
        if (reply.isError())
            askLogind();
        else
            m_screenSaverCookie = reply.value();
    });
}

void DBusIdleInhibitor::askLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !m_wanted)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << kApplication << kReason << QStringLiteral("block");
    ask(bus, call, [this](const QDBusPendingCall &answer) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
        // An error means nothing on this desktop can keep it awake: say nothing.
        if (!reply.isError())
            m_logindLock = reply.value();
    });
}

void DBusIdleInhibitor::ask(QDBusConnection &bus, const QDBusMessage &call,
                            std::function<void(const QDBusPendingCall &)> onReply)
{
    m_asking = true;
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAskTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, onReply = std::move(onReply)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                m_asking = false;
                onReply(*w);
                if (!m_wanted) // the game ended while we asked
                    release();
            });
}

void DBusIdleInhibitor::release()
{
    if (m_screenSaverCookie) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kScreenSaver, kScreenSaverPath, kScreenSaver, QStringLiteral("UnInhibit"));
        call << *m_screenSaverCookie;
        // Sent without waiting for the answer: a slow screen saver must not hold the windows,
        // and the end alarm follows at once.
        m_releasing = QDBusConnection::sessionBus().asyncCall(call, kReleaseTimeoutMs);
        m_screenSaverCookie.reset();
    }
    // logind lifts the inhibition when its file descriptor closes.
    m_logindLock = QDBusUnixFileDescriptor();
}

} // namespace platform
