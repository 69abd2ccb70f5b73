#include "soundserverlink.h"

namespace platform {

using namespace soundlink;

namespace {

// Every WAV has one id, so that a new file replaces the one still playing; every beep one of
// its own, so that overlapping beeps mix instead of cutting each other off.
constexpr unsigned kWavId = 1;
constexpr unsigned kFirstBeepId = 2;

} // namespace

SoundServerLink::SoundServerLink(SoundServer &server, const MonotonicClock &clock,
                                 Reported reported)
    : m_server(server)
    , m_clock(clock)
    , m_reported(std::move(reported))
    , m_nextBeepId(kFirstBeepId)
{
}

void SoundServerLink::connect()
{
    // A sound asked for first has connected already: a second connection would be left behind.
    if (m_server.isOpen()) {
        m_reported({Request::Connect, Outcome::Heard, {}, {}, {}}, 0);
        return;
    }
    // One that tried and failed keeps the interval between attempts.
    if (!reconnectDue(m_lastAttempt, m_clock.now()))
        return;
    const SoundServer::Answer opened = open();
    m_reported({Request::Connect,
                opened.meaning == Meaning::None ? Outcome::Heard : Outcome::NotHeard,
                {},
                opened.why,
                {}},
               0);
}

SoundServer::Answer SoundServerLink::open()
{
    m_lastAttempt = m_clock.now();
    SoundServer::Answer opened = m_server.open();
    m_lastFailure = opened.why;
    return opened;
}

void SoundServerLink::run(const SoundJob &job)
{
    // From its stand-in moment on, the sound is the bell's: it is never started.
    if (!canStart(job.until, m_clock.now())) {
        report(job, Outcome::TooLate);
        return;
    }
    SoundServer::Sound sound{job.request, job.path, kWavId};
    if (job.request == Request::Beep) {
        sound.id = m_nextBeepId;
        m_nextBeepId = m_nextBeepId == ~0u ? kFirstBeepId : m_nextBeepId + 1;
    }
    // Plays through the connection, and when that turns out to be gone, connects again (if an
    // attempt is due) and plays once more through the new one.
    SoundServer::Answer answer{Meaning::ConnectionGone, m_lastFailure};
    QString lost; // why the connection the link had turned out to be gone
    if (m_server.isOpen()) {
        answer = m_server.play(sound);
        if (answer.meaning == Meaning::ConnectionGone) {
            lost = answer.why;
            m_server.close();
        }
    }
    if (!m_server.isOpen() && reconnectDue(m_lastAttempt, m_clock.now())) {
        answer = open();
        if (answer.meaning == Meaning::None) {
            answer = m_server.play(sound);
            if (answer.meaning == Meaning::ConnectionGone)
                m_server.close();
        }
    }
    switch (answer.meaning) {
    case Meaning::None:
        // Answered past its place, or after the bell stood in for it: stopped again.
        if (m_clock.now() >= job.until || (job.claim && !job.claim->answer())) {
            m_server.cancel(sound.id);
            report(job, Outcome::CutOff, {}, lost);
        } else {
            report(job, Outcome::Heard, {}, lost);
        }
        return;
    case Meaning::ConnectionGone:
        report(job, Outcome::NotHeard, answer.why, lost);
        return;
    case Meaning::Unplayable:
        report(job, job.request == Request::Beep ? Outcome::NotPlayed : Outcome::Nothing,
               answer.why, lost);
        return;
    case Meaning::Nothing:
        report(job, Outcome::Nothing, {}, lost);
        return;
    }
}

void SoundServerLink::close()
{
    m_server.close();
}

void SoundServerLink::report(const SoundJob &job, Outcome outcome, const QString &why,
                             const QString &lostBecause)
{
    m_reported({job.request, outcome, job.until, why, lostBecause}, job.sequence);
}

} // namespace platform
