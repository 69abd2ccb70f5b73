// The sound output's decisions, kept apart from the sound server, the threads and the widgets so
// that their edges can be tried one by one: whether a sound can still start in its place, when
// the desktop's bell stands in for it, when the server counts as not answering, when a lost
// server is looked for again, and what is said on standard error.
//
// Every rule follows from what the players hear. A sound belongs to its place until the next
// beep's (the `until` each request carries): late by less, it is still heard as itself, so a
// server that answers late but within that is waited for, and nothing is said. A sound that
// could only start at or past that place is not played: a pattern never piles up. When no answer
// has come shortly before the place ends, the desktop's bell stands in, and the sound itself is
// then stopped or never started, so the bell and the server's sound never both ring for one
// request.
#pragma once

#include "monotonicclock.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

namespace platform::soundlink {

using Duration = std::chrono::nanoseconds;

/// The desktop's bell takes a moment to sound once asked: it is asked this long before the
/// place of the sound it stands in for is over.
constexpr std::chrono::milliseconds kBellLead{20};
/// A lost server is looked for again at most this often, however many sounds ask for it.
constexpr std::chrono::milliseconds kReconnectInterval{3000};

enum class Request { Connect, Beep, Wav };

/// What the server made of one call.
enum class Meaning {
    None,           // it played
    ConnectionGone, // the server went, or never answered: connect again
    Unplayable,     // the server answers; this sound cannot be played
    Nothing,        // a missing or unplayable WAV: there was nothing to play
};

/// What became of one request.
enum class Outcome {
    Heard,     // it reached a server in its place
    NotHeard,  // no server answered
    NotPlayed, // the server answered, but could not play the bell
    Nothing,   // a missing or unplayable WAV: there was nothing to play
    TooLate,   // it could no longer start in its place, or the bell stood in first: not started
    CutOff,    // the server answered past its place, or after the bell stood in: stopped again
};

/// The moment the desktop's bell stands in for a sound still unanswered whose place ends at
/// \a until.
Instant standInAt(Instant until);
/// Before its call: whether a sound whose place ends at \a until can still start in it, a call
/// to the server usually taking \a usual.
bool canStart(Instant until, Instant now, Duration usual);
/// Whether a connection may be attempted at \a now, the last attempt made at \a lastAttempt.
bool reconnectDue(std::optional<Instant> lastAttempt, Instant now);

/// How long the server usually takes over a call, learned from the calls it answered in their
/// sound's place: the median of the last few (the lower one of an even count), so that one slow
/// answer does not move it. A call held past its place by a stall is not the server's usual.
class CallTimes
{
public:
    void answered(Duration took);
    /// Zero until a call has been answered.
    Duration usual() const;
    /// Whether a call that has been waiting for \a busy is well past what the server usually
    /// takes: a server that answers as it usually does would have by then.
    bool wellPast(Duration busy) const;

private:
    static constexpr std::size_t kKept = 9;
    std::array<Duration, kKept> m_recent{};
    std::size_t m_count = 0; // answers kept so far, up to kKept
    std::size_t m_next = 0;  // where the next answer goes
};

/// Which of the two sides a request's sound goes to: the server's answer (the sound thread) or
/// the desktop's bell standing in (the window's thread). They may claim it at the same moment
/// from their two threads; the first claim wins, and the other side then does nothing, or
/// stops what it started.
class Claim
{
public:
    /// The server answered in the sound's place: true unless the bell has stood in already.
    bool answer() { return take(State::Answered); }
    /// The bell stands in: true unless the server has answered already, or the bell did.
    bool standIn() { return take(State::StoodIn); }
    bool stoodIn() const { return m_state.load() == State::StoodIn; }

private:
    enum class State { Open, Answered, StoodIn };
    bool take(State to)
    {
        State open = State::Open;
        return m_state.compare_exchange_strong(open, to);
    }
    std::atomic<State> m_state{State::Open};
};

/// What the link reports of one request.
struct Report
{
    Request request = Request::Beep;
    Outcome outcome = Outcome::Heard;
    Instant until{};     // where the sound's place ends
    QString why;         // the server's error, when it was not heard or not played
    QString lostBecause; // why the connection the link had turned out to be gone, if it was
};

/// What the window's side does about a report or a sound held up.
struct Action
{
    bool standIn = false; // ring the desktop's bell and ask for attention
    QStringList lines;    // to say on standard error, in order
};

/// Whether the sound server answers, as the window's side knows it, and what follows from each
/// report and each sound held up past its stand-in moment.
class Status
{
public:
    /// A sound's place is about to end unanswered: the bell stands in. The server does not answer
    /// when the link has been in one call, for \a busy, well past what the server usually takes;
    /// a sound held up only behind other calls that are answered says nothing.
    Action heldUp(std::optional<Duration> busy, const CallTimes &times);
    /// The link's report, taken at \a now.
    Action report(const Report &report, Instant now);

    bool serverAnswers() const { return m_answers; }

private:
    void setAnswers(bool answers, const QString &why, QStringList &lines);

    bool m_answers = true;
    bool m_everAnswered = false;
    bool m_bellFails = false; // the server's last word on the bell was that it cannot play it
};

} // namespace platform::soundlink
