// The grid timer behind Timer1 and Timer2.
#include "gridtimer.h"

#include "services.h"

#include <QPointer>

namespace platform {

GridTimer::GridTimer(QObject *parent)
    : QObject(parent)
{
}

GridTimer::~GridTimer() = default;

void GridTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        startGrid();
    else if (m_alarm)
        m_alarm->disarm();
    Q_EMIT enabledChanged(enabled);
}

void GridTimer::setInterval(int milliseconds)
{
    m_intervalMs = milliseconds;
    if (m_enabled)
        startGrid();
}

void GridTimer::setNextPeriodIn(std::chrono::milliseconds delay)
{
    if (!m_enabled || m_intervalMs <= 0)
        return;
    m_nextDue = monotonicClock().now() + delay;
    // Within a reaction, the delivery loop arms the alarm for the new grid when it returns.
    if (!m_delivering)
        m_alarm->arm(m_nextDue);
}

void GridTimer::startGrid()
{
    if (m_intervalMs <= 0) {
        if (m_alarm)
            m_alarm->disarm();
        return;
    }
    if (!m_alarm)
        m_alarm = monotonicClock().makeAlarm([this] { deliverDuePeriods(); });
    m_nextDue = monotonicClock().now() + std::chrono::milliseconds(m_intervalMs);
    m_alarm->arm(m_nextDue);
}

void GridTimer::deliverDuePeriods()
{
    // A period that falls due while the reaction is still running waits for it to return:
    // the loop below picks it up then.
    if (m_delivering)
        return;
    QPointer<GridTimer> self(this);
    while (m_enabled && m_intervalMs > 0 && monotonicClock().now() >= m_nextDue) {
        m_nextDue += std::chrono::milliseconds(m_intervalMs);
        m_delivering = true;
        Q_EMIT timeout();
        if (!self)
            return;
        m_delivering = false;
    }
    if (m_enabled && m_intervalMs > 0)
        m_alarm->arm(m_nextDue);
}

} // namespace platform
