// The sound server on Windows: winmm, with the default alert sound through waveOut and the drink
// WAV through sndPlaySound.
#pragma once

#include "platform/soundserverlink.h"

#include <QByteArray>
#include <QString>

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

/// How many waveOut handles hold the bell: one for each beep that may still sound when another
/// starts, beeps coming at most every 0.2 s (the end alarm's), and one more, so that the handle a
/// beep takes has been quiet for a gap at least; never more than a dozen.
std::size_t voicesFor(const Wave &bell);

/// The audio device as winmm reaches it.
///
/// A beep is the user's default alert sound ("Default Beep" of the sound scheme), read when the
/// device is opened and held in memory. Each beep plays on a waveOut handle of its own, so that
/// overlapping beeps mix, and so that none cuts off the WAV: sndPlaySound plays one sound at a
/// time per process, and a beep through it would stop the WAV still playing. The handles are
/// opened with the device, as many as the bell's length needs (voicesFor()), and the beeps take
/// them in turn; a beep that finds the next handle still sounding (a bell of more than two
/// seconds) stops the oldest beep there and takes its place. A device that cannot play the bell's
/// format is still opened, for the WAV: the beeps then answer that the bell cannot be played.
///
/// The WAV goes through sndPlaySound, asynchronously and without a default sound: a file that
/// cannot be found or played plays nothing, and the next WAV replaces the one still playing.
/// Losing the device leaves the WAV playing; it stops with the server, at the program's end.
/// Opening the device opens every handle, so that the first beep finds the audio driver loaded
/// (it takes a few hundred milliseconds the first time) and no beep waits for a handle.
class WinmmServer final : public SoundServer
{
public:
    /// Beeps with the WAV file at \a alertSound; by default, the user's default alert sound.
    explicit WinmmServer(QString alertSound = {});
    WinmmServer(const WinmmServer &) = delete;
    WinmmServer &operator=(const WinmmServer &) = delete;
    ~WinmmServer() override;

    bool isOpen() const override { return m_open; }
    Answer open() override;
    Answer play(const Sound &sound) override;
    void cancel(unsigned id) override;
    /// Drops the audio device; the WAV plays on.
    void close() override;

    /// Whether the beep started with \a id is still playing.
    bool beepPlaying(unsigned id) const;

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
    const WAVEFORMATEX *format() const;

    QString m_alertSound;
    bool m_open = false;
    std::optional<Wave> m_bell;
    QString m_noBell;                // why there is no bell to play
    std::vector<char> m_probeFormat; // the device's check when there is no bell to hold
    std::deque<Voice> m_voices;      // a deque: a header stays where waveOut was told it is
    std::size_t m_nextVoice = 0;     // the handle the next beep takes
    std::optional<unsigned> m_wav;   // the id of the WAV sndPlaySound plays, if any
};

} // namespace platform
