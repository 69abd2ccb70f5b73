// The window's side of the sound output, apart from its thread and its widgets: the requests not
// yet answered, when the desktop's bell stands in for each, and what is said.
#pragma once

#include "soundlink.h"
#include "soundserverlink.h"

#include <QList>
#include <QString>

#include <list>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

class SoundRequests
{
public:
    /// A request asked for now, numbered in order, to hand to the link.
    SoundJob send(soundlink::Request request, const QString &path, Instant until);
    /// When the next stand-in falls due; none while no request waits.
    std::optional<Instant> nextStandIn() const;
    /// What is due at \a now: the bell for each request still unanswered at its stand-in moment
    /// (counted from its own place, however long it waited behind other calls), each claimed
    /// from the link first, and what that says of the server, whose call under way began at
    /// \a busySince.
    QList<std::pair<soundlink::Request, soundlink::Action>>
    standInsDue(Instant now, std::optional<Instant> busySince, const soundlink::CallTimes &times);
    /// What follows from the link's report on request \a sequence (0 for a connection).
    soundlink::Action take(const soundlink::Report &report, quint64 sequence, Instant now);
    /// Nothing more is waited for: the program is ending.
    void clear() { m_pending.clear(); }

private:
    struct Pending
    {
        quint64 sequence = 0;
        soundlink::Request request = soundlink::Request::Beep;
        Instant until{};
        std::shared_ptr<soundlink::Claim> claim;
    };

    soundlink::Status m_status;
    std::list<Pending> m_pending; // in the order they were sent
    quint64 m_sent = 0;
};

} // namespace platform
