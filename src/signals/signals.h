// The beep patterns that call a drink and end a game, and the timed wait between beeps.
#pragma once

namespace Signals {

/// Returns once at least \a seconds have passed on the monotonic clock, handling window events
/// meanwhile. Returns at once when the program is quitting.
void Pause(double seconds);

/// Five beeps, 0.3 s apart; returns after the last wait, about 1.5 s after the call.
void BeepFiveTimes();

/// Ten beeps, 0.2 s apart; returns after the last wait, about 2 s after the call. Two in a row
/// keep the same rhythm across the join.
void BeepTenTimes();

} // namespace Signals
