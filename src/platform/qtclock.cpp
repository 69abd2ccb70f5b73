// Monotonic time from QElapsedTimer, wake-ups from precise QTimers, waits in a local event loop.
#include "qtclock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace platform {

namespace {

// Whole milliseconds until \a deadline, rounded up so a wake-up never comes early.
int millisecondsUntil(Instant deadline, Instant now)
{
    const auto remaining = deadline - now;
    if (remaining <= Instant::zero())
        return 0;
    return int(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
}

class QtAlarm final : public Alarm
{
public:
    QtAlarm(const QtMonotonicClock &clock, std::function<void()> onDue)
        : m_clock(clock)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(onDue));
    }

    void arm(Instant deadline) override
    {
        m_timer.start(millisecondsUntil(deadline, m_clock.now()));
    }
    void disarm() override { m_timer.stop(); }

private:
    const QtMonotonicClock &m_clock;
    QTimer m_timer;
};

} // namespace

QtMonotonicClock::QtMonotonicClock()
{
    m_origin.start();
}

Instant QtMonotonicClock::now() const
{
    return std::chrono::nanoseconds(m_origin.nsecsElapsed());
}

std::unique_ptr<Alarm> QtMonotonicClock::makeAlarm(std::function<void()> onDue)
{
    return std::make_unique<QtAlarm>(*this, std::move(onDue));
}

QTime QtTimeOfDay::currentTime() const
{
    return QTime::currentTime();
}

QtEventPump::QtEventPump(const MonotonicClock &clock)
    : m_clock(clock)
{
}

void QtEventPump::waitUntil(Instant deadline)
{
    // Sleeping in a local event loop keeps the windows live without keeping a core busy.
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
