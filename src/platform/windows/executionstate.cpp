#include "executionstate.h"

#include <windows.h>

namespace platform {

ExecutionStateInhibitor::~ExecutionStateInhibitor()
{
    setInhibited(false);
}

void ExecutionStateInhibitor::setInhibited(bool inhibited)
{
    if (inhibited == m_inhibited)
        return;
    m_inhibited = inhibited;
    // ES_CONTINUOUS keeps the state until the next call; alone, it ends the request.
    SetThreadExecutionState(inhibited ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED
                                      : ES_CONTINUOUS);
}

} // namespace platform
