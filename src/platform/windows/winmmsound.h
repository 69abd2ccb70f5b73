// The real sound output on Windows: the default alert sound through waveOut, the drink WAV through
// sndPlaySound, on a thread of their own.
#pragma once

#include "platform/sound.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class AlertVoices;

/// Beeps with the user's default alert sound ("Default Beep"), each beep on a waveOut handle of
/// its own so that overlapping beeps mix and none cuts off the WAV; plays WAV files with
/// sndPlaySound, which plays one file at a time and so replaces the one still playing.
///
/// Every call to the system's sound is made on a thread of its own, so a slow device never holds
/// the windows: beep() and play() only hand the request over and return. A request the thread
/// reaches more than 150 ms after it was made no longer belongs to its place in a pattern and is
/// dropped. Where no alert sound is registered, or no device plays it, the system's message beep
/// stands in.
class WinmmSound final : public AlertSound, public WavPlayer
{
public:
    WinmmSound();
    /// Stops what still plays and ends the sound thread.
    ~WinmmSound() override;
    WinmmSound(const WinmmSound &) = delete;
    WinmmSound &operator=(const WinmmSound &) = delete;

    /// Reads the alert sound and opens the audio device ahead, so that the first beep starts as
    /// promptly as the others: the device's first opening takes a few hundred milliseconds.
    void openDevice();
    void beep() override;
    void play(const QString &path) override;

private:
    using Clock = std::chrono::steady_clock;

    void post(std::function<void()> request);
    void run(const std::stop_token &stop);

    std::unique_ptr<AlertVoices> m_voices; // used on the sound thread only
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<std::function<void()>> m_requests;
    std::jthread m_thread; // last: it starts once the rest is there, and ends first
};

} // namespace platform
