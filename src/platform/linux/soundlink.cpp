#include "soundlink.h"

#include "identity.h"

#include <canberra.h>

namespace platform::soundlink {

namespace {

/// A line for standard error, begun with the command's name as command-line programs do.
QString said(QStringView text)
{
    QString line = QLatin1String(identity::command);
    line += u": ";
    line += text;
    return line;
}

} // namespace

bool tooLate(Instant requested, Instant now)
{
    return now - requested > kTooLate;
}

bool stalled(Instant busySince, Instant now)
{
    return now - busySince > kStalled;
}

bool reconnectDue(std::optional<Instant> lastAttempt, Instant now)
{
    return !lastAttempt || now - *lastAttempt >= kReconnectInterval;
}

Meaning meaning(int error, Request request, bool fileReadable)
{
    switch (error) {
    case CA_SUCCESS:
        return Meaning::None;
    // The sound's own faults: a theme without the bell, a file libcanberra cannot decode or may
    // not read, or no sink on the server to play it on.
    case CA_ERROR_NOTFOUND:
    case CA_ERROR_CORRUPT:
    case CA_ERROR_NOTSUPPORTED:
    case CA_ERROR_ACCESS:
    case CA_ERROR_TOOBIG:
    case CA_ERROR_INVALID:
    case CA_ERROR_CANCELED:
        return Meaning::Unplayable;
    // Reading the local file and talking to the server fail alike: the file tells which.
    case CA_ERROR_SYSTEM:
    case CA_ERROR_IO:
        return request == Request::Wav && !fileReadable ? Meaning::Unplayable
                                                        : Meaning::ConnectionGone;
    default:
        return Meaning::ConnectionGone;
    }
}

Action Status::request(std::optional<Instant> busySince, Instant now)
{
    Action action;
    if (busySince && stalled(*busySince, now))
        setAnswers(false, QStringLiteral("it does not answer"), action.lines);
    action.standIn = !m_answers;
    return action;
}

Action Status::report(const Report &report, Instant now)
{
    Action action;
    // A connection found gone is a loss, even when a new one at once carried the sound.
    if (!report.lostBecause.isEmpty())
        setAnswers(false, report.lostBecause, action.lines);
    // The bell stands in for a sound only at its moment: a report that comes back late (a
    // server that hung, then died) rings nothing in the middle of a later minute.
    const bool standInNow = !report.fellBack && !tooLate(report.requested, now);
    switch (report.outcome) {
    case Outcome::Heard:
    case Outcome::CutOff:
        setAnswers(true, {}, action.lines);
        if (report.request == Request::Beep)
            m_bellFails = false;
        break;
    case Outcome::NotPlayed:
        // The server answers, but beeps do not play through it: only that is said.
        m_answers = true;
        m_everAnswered = true;
        if (!m_bellFails)
            action.lines << said(u"the sound server could not play the bell (%1); beeping with "
                                 u"the desktop's bell")
                                .arg(report.why);
        m_bellFails = true;
        action.standIn = standInNow;
        break;
    case Outcome::NotHeard:
        setAnswers(false, report.why, action.lines);
        action.standIn = standInNow && report.request != Request::Connect;
        break;
    case Outcome::Nothing:
    case Outcome::TooLate:
        break;
    }
    return action;
}

void Status::setAnswers(bool answers, const QString &why, QStringList &lines)
{
    if (answers != m_answers) {
        m_answers = answers;
        if (answers)
            lines << said(u"the sound server answers again; beeps play through it");
        else if (m_everAnswered)
            lines << said(u"lost the sound server (%1); beeping with the desktop's bell until it "
                          u"answers again")
                         .arg(why);
        else
            lines << said(u"no sound server (%1); beeping with the desktop's bell").arg(why);
    }
    m_everAnswered |= answers;
}

} // namespace platform::soundlink
