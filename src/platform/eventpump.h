// The event pump: how a beep pattern waits with the windows kept live.
#pragma once

#include "monotonicclock.h"

namespace platform {

class EventPump
{
public:
    virtual ~EventPump() = default;
    /// Handles window events, timers and clicks until the monotonic clock reaches \a deadline.
    /// Waits in the event loop rather than spinning; returns at once once a quit was requested.
    virtual void waitUntil(Instant deadline) = 0;
    /// Marks the program as ending and asks the event loop to finish with status 0.
    virtual void requestQuit() = 0;
    virtual bool isQuitting() const = 0;
};

} // namespace platform
