// Sound outputs the game uses: the user's alert sound and a WAV file player.
#pragma once

#include "monotonicclock.h"

#include <QString>

namespace platform {

/// The user's configured alert sound ("bell"), used for every beep of a pattern.
class AlertSound
{
public:
    virtual ~AlertSound() = default;
    /// Starts the sound and returns without waiting for it to end. A beep that is still
    /// sounding is neither cut off nor delayed by the next one.
    ///
    /// The beep belongs to its place in a pattern until \a until on the monotonic clock, where
    /// the next beep of the pattern (or what follows it) sounds: late by less than that, it is
    /// still heard as itself. A beep that could only start at or past \a until is not played.
    virtual void beep(Instant until) = 0;
};

/// Plays WAV files asynchronously.
class WavPlayer
{
public:
    virtual ~WavPlayer() = default;
    /// Starts playing the WAV file at \a path and returns at once, replacing a file this player
    /// is still playing. A missing, empty or unplayable file plays nothing; no error is reported.
    /// Like a beep, the file belongs to its moment until \a until on the monotonic clock, and is
    /// not played if it could only start then or later.
    virtual void play(const QString &path, Instant until) = 0;
};

} // namespace platform
