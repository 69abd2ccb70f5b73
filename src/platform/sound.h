// Sound outputs the game uses: the user's alert sound and a WAV file player.
#pragma once

#include <QString>

namespace platform {

/// The user's configured alert sound ("bell"), used for every beep of a pattern.
class AlertSound
{
public:
    virtual ~AlertSound() = default;
    /// Starts the sound and returns without waiting for it to end. A beep that is still
    /// sounding is neither cut off nor delayed by the next one.
    virtual void beep() = 0;
};

/// Plays WAV files asynchronously.
class WavPlayer
{
public:
    virtual ~WavPlayer() = default;
    /// Starts playing the WAV file at \a path and returns at once, replacing a file this player
    /// is still playing. A missing, empty or unplayable file plays nothing; no error is reported.
    virtual void play(const QString &path) = 0;
};

} // namespace platform
