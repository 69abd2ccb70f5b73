#include "soundrequests.h"

#include <algorithm>

namespace platform {

using namespace soundlink;

SoundJob SoundRequests::send(Request request, const QString &path, Instant until)
{
    const SoundJob job{++m_sent, request, path, until, std::make_shared<Claim>()};
    m_pending.push_back({job.sequence, request, until, job.claim});
    return job;
}

std::optional<Instant> SoundRequests::nextStandIn() const
{
    // A WAV's place can end after that of the beep asked for just after it (the end alarm
    // follows the last minute's WAV at once): the first due is not always the first sent.
    const auto first
        = std::min_element(m_pending.begin(), m_pending.end(),
                           [](const Pending &a, const Pending &b) { return a.until < b.until; });
    if (first == m_pending.end())
        return std::nullopt;
    return standInAt(first->until);
}

QList<std::pair<Request, Action>>
SoundRequests::standInsDue(Instant now, std::optional<Instant> busySince, const CallTimes &times)
{
    QList<std::pair<Request, Action>> due;
    for (auto held = m_pending.begin(); held != m_pending.end();) {
        if (standInAt(held->until) > now) {
            ++held;
            continue;
        }
        // The server's answer may have come this very moment: then it is heard, not the bell.
        // Past its place (the window's thread held up), nothing is left to stand in for.
        if (now < held->until && held->claim->standIn()) {
            const std::optional<Duration> busy
                = busySince ? std::optional(now - *busySince) : std::nullopt;
            due.append({held->request, m_status.heldUp(busy, times)});
        }
        held = m_pending.erase(held);
    }
    return due;
}

Action SoundRequests::take(const Report &report, quint64 sequence, Instant now)
{
    Action action = m_status.report(report, now);
    if (!sequence)
        return action;
    const auto pending
        = std::find_if(m_pending.begin(), m_pending.end(),
                       [sequence](const Pending &p) { return p.sequence == sequence; });
    if (pending == m_pending.end()) {
        // The bell has stood in for it already.
        action.standIn = false;
        return action;
    }
    action.standIn = action.standIn && pending->claim->standIn();
    m_pending.erase(pending);
    return action;
}

} // namespace platform
