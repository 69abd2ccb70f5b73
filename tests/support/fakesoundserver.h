// A sound server in virtual time for the sound link's tests: each call takes the time the test
// gives it, on the fake platform's clock, and answers what the test says.
#pragma once

#include "fakeplatform.h"

#include "platform/soundserverlink.h"

#include <QList>
#include <QStringList>

#include <deque>

namespace fake {

class FakeSoundServer final : public platform::SoundServer
{
public:
    struct Step
    {
        std::chrono::nanoseconds takes{};
        Answer answer;
    };

    explicit FakeSoundServer(FakePlatform &clock)
        : m_clock(clock)
    {
    }

    /// The next calls to open() or play() take this long and answer this, in turn; once none is
    /// left, they answer at once that it played.
    void willAnswer(std::chrono::nanoseconds takes, platform::soundlink::Meaning meaning = {},
                    const QString &why = {})
    {
        m_steps.push_back({takes, {meaning, why}});
    }

    bool isOpen() const override { return m_open; }
    Answer open() override
    {
        const Answer answer = next(QStringLiteral("open"));
        m_open = answer.meaning == platform::soundlink::Meaning::None;
        return answer;
    }
    Answer play(const Sound &sound) override
    {
        return next(sound.kind == platform::soundlink::Request::Beep
                        ? QStringLiteral("beep %1").arg(sound.id)
                        : QStringLiteral("wav"));
    }
    void cancel(unsigned id) override { calls << QStringLiteral("cancel %1").arg(id); }
    void close() override
    {
        if (m_open)
            calls << QStringLiteral("close");
        m_open = false;
    }

    /// Every call made, in order: "open", "beep ID", "wav", "cancel ID", "close".
    QStringList calls;

private:
    Answer next(const QString &call)
    {
        calls << call;
        if (m_steps.empty())
            return {};
        const Step step = m_steps.front();
        m_steps.pop_front();
        // The call holds the sound thread; what the window's side does meanwhile happens at its
        // own time.
        m_clock.advance(step.takes);
        return step.answer;
    }

    FakePlatform &m_clock;
    std::deque<Step> m_steps;
    bool m_open = false;
};

} // namespace fake
