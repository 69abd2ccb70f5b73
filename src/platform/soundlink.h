// The sound output's decisions, kept apart from the sound server, the threads and the widgets so
// that their edges can be tried one by one: whether a sound can still start in its place, when
// the desktop's bell stands in for it, when the server counts as not answering, when a lost
// server is looked for again, and what is said on standard error.
//
// Every rule follows from what the players hear. A sound belongs to its place until the next
// beep's (the `until` each request carries): late by less, it is still heard as itself, so a
// server that answers late but within that is waited for, and nothing is said. When no answer
// has come shortly before the place ends, the desktop's bell stands in, the server is said not
// to answer, and the sound itself is then stopped or never started, so the bell and the server's
// beep never both ring for one request; nor is a sound answered at or past its place played, so
// a pattern never piles up.
#pragma once

#include "monotonicclock.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>

namespace platform::soundlink {

/// The desktop's bell takes a moment to sound once asked, often through the same server, and
/// the window's thread a moment to ask it: it is asked this long before the place of the sound it
/// stands in for is over.
constexpr std::chrono::milliseconds kBellLead{40};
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
/// Before its call: whether a sound whose place ends at \a until is still the server's to play:
/// from its stand-in moment on, it is the bell's.
bool canStart(Instant until, Instant now);
/// Whether a connection may be attempted at \a now, the last attempt made at \a lastAttempt.
bool reconnectDue(std::optional<Instant> lastAttempt, Instant now);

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
    /// A sound's place is about to end unanswered: the bell stands in, and the server, which did
    /// not answer in time for it, is said not to answer (once, until it answers again).
    Action heldUp();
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
