// The timer control of the windows: a periodic event on a fixed grid.
#pragma once

#include "monotonicclock.h"

#include <QObject>

#include <memory>

namespace platform {

/// A periodic timer whose periods fall on the grid that began when it was enabled.
///
/// Unlike QTimer it never drops a period: when a reaction to timeout() runs longer than the
/// interval (a beep pattern pumps events for seconds), the periods that fell due meanwhile are
/// delivered one after another once it returns, so N periods always span N intervals. It never
/// delivers timeout() nested inside its own running reaction. Disabling it drops the periods not
/// yet delivered; enabling it again starts a new grid.
class GridTimer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval)

public:
    explicit GridTimer(QObject *parent = nullptr);
    ~GridTimer() override;

    bool isEnabled() const { return m_enabled; }
    /// Enabling a timer that is already enabled leaves its grid as it is.
    void setEnabled(bool enabled);

    int interval() const { return m_intervalMs; }
    void setInterval(int milliseconds);

    /// Moves the grid of an enabled timer: the next period falls \a delay from now, and the ones
    /// after it an interval apart.
    void setNextPeriodIn(std::chrono::milliseconds delay);

Q_SIGNALS:
    void timeout();
    void enabledChanged(bool enabled);

private:
    void startGrid();
    void deliverDuePeriods();

    std::unique_ptr<Alarm> m_alarm;
    Instant m_nextDue{};
    int m_intervalMs = 0;
    bool m_enabled = false;
    bool m_delivering = false;
};

} // namespace platform
