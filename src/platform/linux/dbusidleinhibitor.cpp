#include "dbusidleinhibitor.h"

#include "desktopbuses.h"
#include "identity.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <limits>

namespace platform {

namespace {

const QString kApplication = QString::fromUtf8(identity::name);
const QString kReason = QStringLiteral("A drinking game is running");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// Nothing waits for the screen saver's answer, so it is awaited for as long as it takes (D-Bus's
// "no timeout"): a cookie given after a timeout would keep the screen awake, with nobody left to
// give it back.
constexpr int kNoTimeout = std::numeric_limits<int>::max();
// A screen saver that has not answered by then, counted from the request, may never answer (nor
// a session bus that has not connected): logind is asked too, and the screen saver's answer
// still counts when it comes.
constexpr std::chrono::seconds kLogindAfter{5};
// logind's lock is a file descriptor: one that comes too late is closed unread, which lifts it.
constexpr int kLogindTimeoutMs = 5000;
// At the program's end, how long the last release may keep it, so that it reaches the service.
constexpr int kReleaseTimeoutMs = 250;

} // namespace

DBusIdleInhibitor::DBusIdleInhibitor(DesktopBuses &buses)
    : m_buses(buses)
{
}

DBusIdleInhibitor::~DBusIdleInhibitor()
{
    // The program is ending: the last release has a moment to reach the service, counted from
    // now, whenever Qt's D-Bus thread gets to send it.
    const QDeadlineTimer deadline(kReleaseTimeoutMs);
    m_wanted = false;
    release();
    if (m_releasing)
        waitForAnswer(*m_releasing, deadline);
}

void DBusIdleInhibitor::setInhibited(bool inhibited)
{
    if (inhibited == m_wanted)
        return;
    m_wanted = inhibited;
    if (!inhibited)
        release();
    else if (m_pendingAsk && m_screenSaverOverdue)
        askLogind(); // the screen saver has kept an earlier game waiting: logind stands in now
    else if (!m_pendingAsk && !m_cookie && !m_askingLogind && !m_logindLock.isValid())
        askScreenSaver();
}

void DBusIdleInhibitor::askScreenSaver()
{
    const quint64 ask = ++m_asks;
    m_pendingAsk = ask;
    m_screenSaverOverdue = false;
    QTimer::singleShot(kLogindAfter, this, [this, ask] {
        if (m_pendingAsk == ask) {
            m_screenSaverOverdue = true;
            askLogind();
        }
    });
    m_buses.use(QDBusConnection::SessionBus, this,
                [this, ask](const std::optional<QDBusConnection> &bus) {
                    if (m_pendingAsk != ask)
                        return;
                    if (!bus) {
                        m_pendingAsk.reset();
                        askLogind();
                        return;
                    }
                    m_sessionBus = *bus;
                    if (m_wanted)
                        sendInhibit(*bus, ask);
                    else // the game ended while the bus connected: nothing to ask any more
                        m_pendingAsk.reset();
                });
}

void DBusIdleInhibitor::sendInhibit(const QDBusConnection &bus, quint64 ask)
{
    if (!m_screenSaverWatcher) {
        // A screen saver that restarts forgets the inhibition, and may give our cookie's number
        // to another program.
        m_screenSaverWatcher = new QDBusServiceWatcher(
            kScreenSaver, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_screenSaverWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &DBusIdleInhibitor::screenSaverReplaced);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                       QStringLiteral("Inhibit"));
    call << kApplication << kReason;
    auto watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kNoTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, ask](QDBusPendingCallWatcher *answer) {
                answer->deleteLater();
                screenSaverAnswered(*answer, ask);
            });
}

void DBusIdleInhibitor::screenSaverAnswered(const QDBusPendingCall &answer, quint64 ask)
{
    // An answer to an earlier request comes from an instance that has left the service since.
    const bool current = m_pendingAsk == ask;
    if (current)
        m_pendingAsk.reset();
    const QDBusPendingReply<uint> reply = answer;
    if (reply.isError()) {
        if (current)
            askLogind();
        return;
    }
    const Cookie cookie{answer.reply().service(), reply.value()};
    if (current && m_wanted && !m_cookie)
        m_cookie = cookie;
    else // the game ended while we asked, or the instance that gave it has been replaced
        giveBack(cookie);
}

void DBusIdleInhibitor::screenSaverReplaced()
{
    // The new instance knows nothing of our cookie. The old one may still run a moment, holding
    // it: it goes back there.
    if (m_cookie)
        giveBack(*m_cookie);
    m_cookie.reset();
    m_pendingAsk.reset();
    if (m_wanted)
        askScreenSaver();
}

void DBusIdleInhibitor::askLogind()
{
    if (!m_wanted || m_askingLogind || m_logindLock.isValid())
        return;
    m_askingLogind = true;
    m_buses.use(
        QDBusConnection::SystemBus, this, [this](const std::optional<QDBusConnection> &bus) {
            if (!bus || !m_wanted) {
                m_askingLogind = false;
                return;
            }
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
            call << QStringLiteral("idle") << kApplication << kReason << QStringLiteral("block");
            auto watcher
                = new QDBusPendingCallWatcher(bus->asyncCall(call, kLogindTimeoutMs), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this,
                    [this](QDBusPendingCallWatcher *answer) {
                        answer->deleteLater();
                        m_askingLogind = false;
                        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answer;
                        // An error means nothing on this desktop can keep it awake: say nothing. A
                        // lock that comes once the game has ended closes with the answer.
                        if (!reply.isError() && m_wanted)
                            m_logindLock = reply.value();
                    });
        });
}

void DBusIdleInhibitor::giveBack(const Cookie &cookie)
{
    // Addressed to the instance that gave the cookie, never to whichever owns the name now.
    QDBusMessage call = QDBusMessage::createMethodCall(cookie.owner, kScreenSaverPath, kScreenSaver,
                                                       QStringLiteral("UnInhibit"));
    call << cookie.value;
    // Sent without waiting for the answer: a slow screen saver must not hold the windows, and
    // the end alarm follows at once. A cookie came over the session bus, so it is connected.
    if (m_sessionBus)
        m_releasing = m_sessionBus->asyncCall(call, kReleaseTimeoutMs);
}

void DBusIdleInhibitor::release()
{
    if (m_cookie)
        giveBack(*m_cookie);
    m_cookie.reset();
    // logind lifts the inhibition when its file descriptor closes.
    m_logindLock = QDBusUnixFileDescriptor();
}

} // namespace platform
