/*
 * Runs alarms, waits and scheduled actions in virtual time, without sleeping. Both kinds of
 * wake-up share one list, from which advanceTo() repeatedly takes the earliest due entry, sets the
 * clock and calls it. A callback may wait or arm alarms itself, re-entering that loop, so the list
 * is searched afresh for each firing.
 */
#include "fakeplatform.h"

#include "platform/services.h"

#include <QCoreApplication>

namespace fake {

// An armed wake-up: an alarm's, or a scheduled test action's.
struct FakePlatform::Entry
{
    std::function<void()> onDue;
    bool armed = false;
    Instant deadline{};
    quint64 sequence = 0; // arming order, so alarms due at the same instant fire as armed
    bool oneShotAction = false;
};

class FakeAlarm final : public platform::Alarm
{
public:
    FakeAlarm(FakePlatform &platform, std::function<void()> onDue)
        : m_platform(platform)
        , m_entry(new FakePlatform::Entry{std::move(onDue)})
    {
        m_platform.m_entries.append(m_entry);
    }
    ~FakeAlarm() override
    {
        // Reaches into the platform's list, so the platform must outlive its alarms.
        m_platform.m_entries.removeOne(m_entry);
        delete m_entry;
    }

    void arm(Instant deadline) override
    {
        m_entry->armed = true;
        m_entry->deadline = deadline;
        // Arming again takes a new number, putting this alarm behind others already armed for the
        // same instant.
        m_entry->sequence = m_platform.m_sequence++;
    }
    void disarm() override { m_entry->armed = false; }

private:
    FakePlatform &m_platform;
    FakePlatform::Entry *m_entry;
};

FakePlatform::FakePlatform() = default;

FakePlatform::~FakePlatform()
{
    dropScheduledActions();
}

// Scheduled actions are owned here; alarms belong to their timers.
void FakePlatform::dropScheduledActions()
{
    m_entries.removeIf([](Entry *entry) {
        if (!entry->oneShotAction)
            return false;
        delete entry;
        return true;
    });
}

void FakePlatform::reset()
{
    // Alarms stay listed, and armed ones keep their old deadlines.
    dropScheduledActions();
    m_now = Instant::zero();
    m_quitting = false;
    m_sounds.clear();
    m_beepCost = {};
    m_inhibited = false;
    m_inhibitionChanges.clear();
}

void FakePlatform::install()
{
    platform::install({this, this, this, this, this, this});
}

void FakePlatform::uninstall()
{
    platform::install({});
}

std::unique_ptr<platform::Alarm> FakePlatform::makeAlarm(std::function<void()> onDue)
{
    return std::make_unique<FakeAlarm>(*this, std::move(onDue));
}

void FakePlatform::at(Instant at, std::function<void()> action)
{
    auto entry = new Entry{std::move(action), true, at, m_sequence++, true};
    m_entries.append(entry);
}

FakePlatform::Entry *FakePlatform::nextDue(Instant target)
{
    Entry *next = nullptr;
    for (Entry *entry : std::as_const(m_entries)) {
        if (!entry->armed || entry->deadline > target)
            continue;
        if (!next || entry->deadline < next->deadline
            || (entry->deadline == next->deadline && entry->sequence < next->sequence))
            next = entry;
    }
    return next;
}

void FakePlatform::advanceTo(Instant target)
{
    while (Entry *entry = nextDue(target)) {
        // After hold() the clock may be past the deadline: an alarm due at 5 s, held up until 8 s,
        // fires at 8 s.
        m_now = std::max(m_now, entry->deadline);
        // Disarmed before the call, so that an arm() inside the callback lasts.
        entry->armed = false;
        // The call may destroy the alarm, or arm it again: work on a copy.
        const std::function<void()> onDue = entry->onDue;
        // Removed before it runs, or a reset() inside the action would delete it a second time.
        if (entry->oneShotAction) {
            m_entries.removeOne(entry);
            delete entry;
        }
        onDue();
    }
    // A callback's own wait may have passed the target; time must not run back.
    m_now = std::max(m_now, target);
    // Deliver what the reactions posted (deferred deletes of closed windows among them).
    QCoreApplication::sendPostedEvents();
}

QTime FakePlatform::currentTime() const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_now);
    // Whole days drop out, keeping the offset within int: 25 hours from 12:00 reads 13:00.
    return m_dayStart.addMSecs(int(elapsed.count() % (24 * 3600 * 1000)));
}

void FakePlatform::waitUntil(Instant deadline)
{
    // Once quitting, a wait returns at once with the clock unmoved and nothing fired.
    if (!m_quitting)
        advanceTo(deadline);
}

} // namespace fake
