// Keeping the machine and the screen awake while a game runs: the thread's execution state.
#pragma once

#include "platform/idleinhibitor.h"

namespace platform {

/// Tells Windows that the system and the display are needed (SetThreadExecutionState) from the
/// request to the release, which it also makes when it goes. The state belongs to the calling
/// thread: the window's, where every game starts and ends.
class ExecutionStateInhibitor final : public IdleInhibitor
{
public:
    ExecutionStateInhibitor() = default;
    ExecutionStateInhibitor(const ExecutionStateInhibitor &) = delete;
    ExecutionStateInhibitor &operator=(const ExecutionStateInhibitor &) = delete;
    ~ExecutionStateInhibitor() override;

    void setInhibited(bool inhibited) override;

private:
    bool m_inhibited = false;
};

} // namespace platform
