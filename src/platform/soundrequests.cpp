#include "soundrequests.h"

#include <algorithm>

namespace platform {

using namespace soundlink;

SoundRequests::SoundRequests(MonotonicClock &clock, Act act)
    : m_clock(clock)
    , m_act(std::move(act))
    , m_alarm(clock.makeAlarm([this] { standInsDue(); }))
{
}

SoundJob SoundRequests::send(Request request, const QString &path, Instant until)
{
    SoundJob job{++m_sent, request, path, until, std::make_shared<Claim>()};
    m_pending.push_back({job.sequence, request, until, job.claim});
    watch();
    return job;
}

void SoundRequests::watch()
{
    // A WAV's place can end after that of the beep asked for just after it (the end alarm
    // follows the last minute's WAV at once): the first due is not always the first sent.
    const auto first
        = std::min_element(m_pending.begin(), m_pending.end(),
                           [](const Pending &a, const Pending &b) { return a.until < b.until; });
    if (first == m_pending.end())
        m_alarm->disarm();
    else
        m_alarm->arm(standInAt(first->until));
}

void SoundRequests::standInsDue()
{
    const Instant now = m_clock.now();
    for (auto held = m_pending.begin(); held != m_pending.end();) {
        if (standInAt(held->until) > now) {
            ++held;
            continue;
        }
        // Past its place (the window's thread held up that long), a bell would sound as the
        // next beep: nothing is left to stand in for. A beep's bell waits for the server's
        // answer not to have come this very moment. A WAV has no sound to stand in: the windows
        // only ask for attention, and the file still plays if the server answers in its place.
        const bool ring
            = now < held->until && (held->request != Request::Beep || held->claim->standIn());
        const Request request = held->request;
        held = m_pending.erase(held);
        if (ring)
            m_act(request, m_status.heldUp());
    }
    watch();
}

void SoundRequests::take(const Report &report, quint64 sequence)
{
    Action action = m_status.report(report, m_clock.now());
    if (sequence) {
        const auto pending
            = std::find_if(m_pending.begin(), m_pending.end(),
                           [sequence](const Pending &p) { return p.sequence == sequence; });
        if (pending == m_pending.end()) {
            // The bell has stood in for it already.
            action.standIn = false;
        } else {
            action.standIn = action.standIn && pending->claim->standIn();
            m_pending.erase(pending);
            watch();
        }
    }
    m_act(report.request, action);
}

void SoundRequests::clear()
{
    m_pending.clear();
    watch();
}

} // namespace platform
