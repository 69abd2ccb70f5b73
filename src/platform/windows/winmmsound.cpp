// waveOut and sndPlaySound behind the alert sound and the WAV player, on a thread of their own.
#include "winmmsound.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace platform {

namespace {

// A sound the thread reaches this late no longer belongs to its place in a pattern.
constexpr std::chrono::milliseconds kTooLate{150};

// Beeps that may sound at once: a pattern's overlap by far (an alert sound of a second, beeps
// 0.2 s apart); past it, a beep waits for a voice to come free rather than open more devices.
constexpr std::size_t kMostVoices = 12;

// Where the registry names the user's default alert sound ("Default Beep").
constexpr wchar_t kAlertSoundKey[] = L"AppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current";

/// A PCM WAV file's format and samples, read whole.
struct Wave
{
    std::vector<char> format; // WAVEFORMATEX, or a longer structure that starts with one
    QByteArray samples;
};

std::optional<Wave> readWave(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return std::nullopt;
    Wave wave;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        quint32 size = 0;
        std::memcpy(&size, data.constData() + at + 4, 4);
        const qsizetype body = at + 8;
        if (size > quint32(data.size() - body))
            size = quint32(data.size() - body);
        if (id == "fmt ")
            wave.format.assign(data.constData() + body, data.constData() + body + size);
        else if (id == "data")
            wave.samples = data.mid(body, size);
        at = body + size + (size & 1);
    }
    if (wave.format.size() < sizeof(PCMWAVEFORMAT) || wave.samples.isEmpty())
        return std::nullopt;
    // WAVEFORMATEX's cbSize, which a plain PCM format chunk leaves out.
    wave.format.resize(std::max(wave.format.size(), sizeof(WAVEFORMATEX)));
    return wave;
}

/// The file the registry names as the default alert sound, its variables expanded.
QString alertSoundPath()
{
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kAlertSoundKey, nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size)
        != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(value);
}

} // namespace

/// The alert sound's voices: waveOut handles, each playing one beep of the sound held in memory.
/// Used on the sound thread only.
class AlertVoices
{
public:
    AlertVoices() = default;
    AlertVoices(const AlertVoices &) = delete;
    AlertVoices &operator=(const AlertVoices &) = delete;
    ~AlertVoices() { close(); }

    /// Reads the sound and opens the first voice.
    void open()
    {
        if (m_read)
            return;
        m_read = true;
        m_wave = readWave(alertSoundPath());
        if (m_wave)
            voice();
    }

    void beep()
    {
        open();
        Voice *free = m_wave ? voice() : nullptr;
        if (!free) {
            // No sound registered, or no device plays it: the system's own beep.
            MessageBeep(MB_OK);
            return;
        }
        free->header = {};
        free->header.lpData = m_wave->samples.data();
        free->header.dwBufferLength = DWORD(m_wave->samples.size());
        if (waveOutPrepareHeader(free->handle, &free->header, sizeof free->header)
                != MMSYSERR_NOERROR
            || waveOutWrite(free->handle, &free->header, sizeof free->header) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(free->handle, &free->header, sizeof free->header);
            MessageBeep(MB_OK);
            return;
        }
        free->playing = true;
    }

    void close()
    {
        for (Voice &voice : m_voices) {
            waveOutReset(voice.handle);
            if (voice.playing)
                waveOutUnprepareHeader(voice.handle, &voice.header, sizeof voice.header);
            waveOutClose(voice.handle);
        }
        m_voices.clear();
    }

private:
    struct Voice
    {
        HWAVEOUT handle = nullptr;
        WAVEHDR header{};
        bool playing = false;
    };

    /// A voice that plays nothing: one whose beep is over, else a new one.
    Voice *voice()
    {
        for (Voice &voice : m_voices) {
            if (voice.playing && (voice.header.dwFlags & WHDR_DONE)) {
                waveOutUnprepareHeader(voice.handle, &voice.header, sizeof voice.header);
                voice.playing = false;
            }
            if (!voice.playing)
                return &voice;
        }
        if (m_voices.size() >= kMostVoices)
            return nullptr;
        HWAVEOUT handle = nullptr;
        if (waveOutOpen(&handle, WAVE_MAPPER,
                        reinterpret_cast<const WAVEFORMATEX *>(m_wave->format.data()), 0, 0,
                        CALLBACK_NULL)
            != MMSYSERR_NOERROR)
            return nullptr;
        m_voices.push_back({handle});
        return &m_voices.back();
    }

    bool m_read = false;
    std::optional<Wave> m_wave;
    std::deque<Voice> m_voices; // a deque: a voice's header stays where waveOut was told it is
};

WinmmSound::WinmmSound()
    : m_voices(std::make_unique<AlertVoices>())
    , m_thread([this](const std::stop_token &stop) { run(stop); })
{
}

WinmmSound::~WinmmSound()
{
    post([this] {
        m_voices->close();
        sndPlaySoundA(nullptr, 0);
    });
    m_thread.request_stop();
    m_thread.join();
}

void WinmmSound::openDevice()
{
    post([this] { m_voices->open(); });
}

void WinmmSound::beep()
{
    post([this, requested = Clock::now()] {
        if (Clock::now() - requested <= kTooLate)
            m_voices->beep();
    });
}

void WinmmSound::play(const QString &path)
{
    // In the system's ANSI code page, as the original call took it; every error is swallowed.
    post([file = path.toLocal8Bit(), requested = Clock::now()] {
        if (Clock::now() - requested <= kTooLate)
            sndPlaySoundA(file.constData(), SND_ASYNC | SND_NODEFAULT);
    });
}

void WinmmSound::post(std::function<void()> request)
{
    {
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
    }
    m_wake.notify_one();
}

void WinmmSound::run(const std::stop_token &stop)
{
    std::unique_lock lock(m_mutex);
    while (true) {
        // The requests still queued run before the thread ends: the last closes the device.
        m_wake.wait(lock, stop, [this] { return !m_requests.empty(); });
        if (m_requests.empty())
            return;
        const std::function<void()> request = std::move(m_requests.front());
        m_requests.pop_front();
        lock.unlock();
        request();
        lock.lock();
    }
}

} // namespace platform
