// The sound server on Windows: winmm, with the default alert sound through waveOut and the drink
// WAV through sndPlaySound.
#pragma once

#include "platform/soundserverlink.h"

#include <QByteArray>

#include <deque>
#include <optional>
#include <vector>

#include <windows.h>

#include <mmsystem.h>

namespace platform {

/// A PCM WAV file's format and samples, read whole.
struct Wave
{
    std::vector<char> format; // WAVEFORMATEX, or a longer structure that starts with one
    QByteArray samples;
};

/// \a data as a RIFF WAVE file: its format and samples, or none when it is not one or holds no
/// samples.
std::optional<Wave> parseWave(const QByteArray &data);

/// The audio device as winmm reaches it.
///
/// A beep is the user's default alert sound ("Default Beep" of the sound scheme), read when the
/// device is opened and held in memory. Each beep plays on a waveOut handle of its own, so that
/// overlapping beeps mix, and so that none cuts off the WAV: sndPlaySound plays one sound at a
/// time per process, and a beep through it would stop the WAV still playing. The WAV goes
/// through sndPlaySound, asynchronously and without a default sound, as the original program
/// played it: a file that cannot be found or played plays nothing, and the next WAV replaces the
/// one still playing. Opening the device opens the first handle, so that the first beep finds
/// the audio driver loaded (it takes a few hundred milliseconds the first time).
class WinmmServer final : public SoundServer
{
public:
    WinmmServer() = default;
    WinmmServer(const WinmmServer &) = delete;
    WinmmServer &operator=(const WinmmServer &) = delete;
    ~WinmmServer() override;

    bool isOpen() const override { return m_open; }
    Answer open() override;
    Answer play(const Sound &sound) override;
    void cancel(unsigned id) override;
    void close() override;

private:
    struct Voice
    {
        HWAVEOUT handle = nullptr;
        WAVEHDR header{};
        bool prepared = false; // its header holds the bell
        bool playing = false;
        unsigned id = 0; // the beep it plays
    };

    /// Opens one more handle, its header prepared with the bell; the error, if it gave one.
    std::optional<MMRESULT> openVoice();
    /// A handle that plays nothing (one whose beep is over, else a new one), or the error that
    /// opening one gave.
    std::optional<MMRESULT> freeVoice(Voice *&voice);
    const WAVEFORMATEX *format() const;

    bool m_open = false;
    std::optional<Wave> m_bell;
    std::vector<char> m_probeFormat; // the device's check when no alert sound is registered
    std::deque<Voice> m_voices;      // a deque: a header stays where waveOut was told it is
    std::size_t m_nextVoice = 0;     // where the search for a free handle starts
    std::optional<unsigned> m_wav;   // the id of the WAV sndPlaySound plays, if any
};

} // namespace platform
