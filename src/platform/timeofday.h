// The wall clock's time of day, for the clock display.
#pragma once

#include <QTime>

namespace platform {

/// The wall clock: it goes back to 0 at midnight and moves when the user sets the time.
class TimeOfDay
{
public:
    virtual ~TimeOfDay() = default;
    virtual QTime currentTime() const = 0;
};

} // namespace platform
