// Keeping the screen from locking and the machine from sleeping while a game runs.
#pragma once

namespace platform {

/// While inhibited, the desktop neither blanks nor locks the screen nor suspends for idleness:
/// nobody touches the computer during a game, and a locked laptop would stop the signals.
class IdleInhibitor
{
public:
    virtual ~IdleInhibitor() = default;
    /// Takes or releases the inhibition; calling it twice with the same value changes nothing.
    /// Where the desktop offers no way to inhibit, it does nothing and says nothing.
    virtual void setInhibited(bool inhibited) = 0;
};

} // namespace platform
