// Waits in a local event loop, woken by a precise timer, so the windows stay live without
// keeping a core busy.
#include "qteventpump.h"

#include "qtclocks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace platform {

QtEventPump::QtEventPump(const MonotonicClock &clock)
    : m_clock(clock)
{
}

void QtEventPump::waitUntil(Instant deadline)
{
    while (!m_quitting) {
        const Instant now = m_clock.now();
        if (now >= deadline)
            return;
        QEventLoop loop;
        QTimer wake;
        wake.setSingleShot(true);
        wake.setTimerType(Qt::PreciseTimer);
        QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
        wake.start(millisecondsUntil(deadline, now));
        loop.exec();
    }
}

void QtEventPump::requestQuit()
{
    m_quitting = true;
    // Leaves every running event loop, the ones of a waiting beep pattern included.
    QCoreApplication::exit(0);
}

} // namespace platform
