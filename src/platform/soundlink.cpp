#include "soundlink.h"

#include "identity.h"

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

Instant standInAt(Instant until)
{
    return until - kBellLead;
}

bool canStart(Instant until, Instant now)
{
    return now < standInAt(until);
}

bool reconnectDue(std::optional<Instant> lastAttempt, Instant now)
{
    return !lastAttempt || now - *lastAttempt >= kReconnectInterval;
}

Action Status::heldUp()
{
    Action action;
    action.standIn = true;
    setAnswers(false, QStringLiteral("it does not answer"), action.lines);
    return action;
}

Action Status::report(const Report &report, Instant now)
{
    Action action;
    // A connection found gone is a loss, even when a new one at once carried the sound.
    if (!report.lostBecause.isEmpty())
        setAnswers(false, report.lostBecause, action.lines);
    // The bell stands in for a sound only in its place: a report that comes back later (a
    // server that hung, then died) rings nothing in the middle of a later minute.
    const bool inPlace = now < report.until;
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
        action.standIn = inPlace;
        break;
    case Outcome::NotHeard:
        setAnswers(false, report.why, action.lines);
        action.standIn = inPlace && report.request != Request::Connect;
        break;
    case Outcome::TooLate:
        action.standIn = inPlace;
        break;
    case Outcome::Nothing:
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
