// The window's side of the sound output, apart from its thread and its widgets: the requests not
// yet answered, when the desktop's bell stands in for each, and what is said.
#pragma once

#include "monotonicclock.h"
#include "soundlink.h"
#include "soundserverlink.h"

#include <QString>

#include <functional>
#include <list>
#include <memory>

namespace platform {

class SoundRequests
{
public:
    /// What a stand-in or a report asks of the windows and of standard error.
    using Act = std::function<void(soundlink::Request request, const soundlink::Action &action)>;

    /// The stand-ins fall due on \a clock's alarm; \a act does what each asks.
    SoundRequests(MonotonicClock &clock, Act act);

    /// A request asked for now, numbered in order, to hand to the link.
    SoundJob send(soundlink::Request request, const QString &path, Instant until);
    /// The link's report on request \a sequence (0 for a connection).
    void take(const soundlink::Report &report, quint64 sequence);
    /// Nothing more is waited for: the program is ending.
    void clear();

private:
    struct Pending
    {
        quint64 sequence = 0;
        soundlink::Request request = soundlink::Request::Beep;
        Instant until{};
        std::shared_ptr<soundlink::Claim> claim;
    };

    void standInsDue();
    void watch();

    MonotonicClock &m_clock;
    Act m_act;
    std::unique_ptr<Alarm> m_alarm; // at the next stand-in moment
    soundlink::Status m_status;
    std::list<Pending> m_pending; // in the order they were sent
    quint64 m_sent = 0;
};

} // namespace platform
