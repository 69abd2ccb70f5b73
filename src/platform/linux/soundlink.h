// The sound output's decisions, kept apart from libcanberra and the widgets so that their edges
// can be tried one by one: when a sound no longer belongs to its moment, when the link counts as
// stalled, when a lost server is looked for again, what each of libcanberra's errors means, when
// the desktop's bell stands in, and what is said on standard error.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace platform::soundlink {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

/// A sound that would start this late no longer belongs to its place in a pattern: it is
/// dropped, and so is the bell that would stand in for it.
constexpr std::chrono::milliseconds kTooLate{150};
/// A link busy for longer than this on one call is taken for a server that does not answer.
constexpr std::chrono::milliseconds kStalled{100};
/// A lost server is looked for again at most this often, however many beeps ask for it.
constexpr std::chrono::milliseconds kReconnectInterval{3000};

bool tooLate(Instant requested, Instant now);
bool stalled(Instant busySince, Instant now);
/// Whether a connection may be attempted at \a now, the last attempt made at \a lastAttempt.
bool reconnectDue(std::optional<Instant> lastAttempt, Instant now);

enum class Request { Connect, Beep, Wav };

/// What one of libcanberra's errors on a play call says.
enum class Meaning {
    None,           // it played
    ConnectionGone, // the server went, or never answered: connect again
    Unplayable,     // the server answers; this sound cannot be played
};
/// \a fileReadable says whether a WAV's file can still be read, which tells a failure to read it
/// from a server that went away: libcanberra reports both as an I/O or system error.
Meaning meaning(int error, Request request, bool fileReadable = true);

/// What became of one request.
enum class Outcome {
    Heard,     // it reached a server
    NotHeard,  // no server answered
    NotPlayed, // the server answered, but could not play the bell
    Nothing,   // a missing or unplayable WAV: there was nothing to play
    TooLate,   // the link was held up so long that the sound no longer belonged to its moment
    CutOff,    // the server answered, but so late that the sound was stopped again
};

/// What the link reports of one request.
struct Report
{
    Request request = Request::Beep;
    Outcome outcome = Outcome::Heard;
    Instant requested{};
    bool fellBack = false; // the bell and the urgency hint stood in when it was asked for
    QString why;           // libcanberra's error, when it was not heard or not played
    QString lostBecause;   // why the connection the link had turned out to be gone, if it was
};

/// What the window's side does about a request or a report.
struct Action
{
    bool standIn = false; // ring the desktop's bell and ask for attention
    QStringList lines;    // to say on standard error, in order
};

/// Whether the sound server answers, as the window's side knows it, and what follows from each
/// request and report.
class Status
{
public:
    /// A request is about to go to the link, whose current call began at \a busySince (none
    /// while it is idle). While no server answers, the bell stands in at once.
    Action request(std::optional<Instant> busySince, Instant now);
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
