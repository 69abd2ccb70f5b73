// Monotonic time from QElapsedTimer, wake-ups from precise QTimers, the wall clock from QTime.
#include "qtclocks.h"

#include <QTimer>

namespace platform {

namespace {

class QtAlarm final : public Alarm
{
public:
    QtAlarm(const QtMonotonicClock &clock, std::function<void()> onDue)
        : m_clock(clock)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The timer is also the context object, so the connection ends with it and onDue can't run
        // after the alarm is gone.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(onDue));
    }

    void arm(Instant deadline) override
    {
        // Starting a running timer restarts it, so a new deadline replaces the earlier one. A past
        // deadline gives 0 ms, and onDue then runs from the event loop, not inside this call.
        m_timer.start(millisecondsUntil(deadline, m_clock.now()));
    }
    void disarm() override { m_timer.stop(); }

private:
    const QtMonotonicClock &m_clock;
    QTimer m_timer;
};

} // namespace

int millisecondsUntil(Instant deadline, Instant now)
{
    const auto remaining = deadline - now;
    if (remaining <= Instant::zero())
        return 0;
    // With 1,200,000 ns left this gives 2 ms. The count must fit an int, which limits a deadline
    // to about 24 days ahead.
    return int(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
}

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

} // namespace platform
