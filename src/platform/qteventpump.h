// The real event pump: waits of the beep patterns in a local Qt event loop.
#pragma once

#include "eventpump.h"

namespace platform {

class QtEventPump final : public EventPump
{
public:
    explicit QtEventPump(const MonotonicClock &clock);
    void waitUntil(Instant deadline) override;
    void requestQuit() override;
    bool isQuitting() const override { return m_quitting; }

private:
    const MonotonicClock &m_clock;
    bool m_quitting = false;
};

} // namespace platform
