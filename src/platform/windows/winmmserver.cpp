#include "winmmserver.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>

namespace platform {

using soundlink::Meaning;
using soundlink::Request;

namespace {

// Beeps that may sound at once: far more than a pattern's overlap (an alert sound of a second
// under beeps 0.2 s apart); past it, a beep waits for one to come free.
constexpr std::size_t kMostVoices = 12;
// Opened with the device: enough for the beeps that overlap in a pattern, a bell of up to half a
// second under beeps 0.2 s apart.
constexpr std::size_t kVoicesAhead = 4;

// Where the registry names the user's default alert sound ("Default Beep").
constexpr wchar_t kAlertSoundKey[] = L"AppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current";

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

std::optional<Wave> readBell()
{
    const QString path = alertSoundPath();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseWave(file.readAll());
}

QString errorText(MMRESULT error)
{
    wchar_t text[MAXERRORLENGTH];
    if (waveOutGetErrorTextW(error, text, MAXERRORLENGTH) != MMSYSERR_NOERROR)
        return QStringLiteral("waveOut error %1").arg(error);
    return QString::fromWCharArray(text);
}

/// What a waveOut error says: no device (any more), or this sound cannot be played on it.
Meaning meaningOf(MMRESULT error)
{
    return error == WAVERR_BADFORMAT ? Meaning::Unplayable : Meaning::ConnectionGone;
}

} // namespace

std::optional<Wave> parseWave(const QByteArray &data)
{
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return std::nullopt;
    Wave wave;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        quint32 size = 0;
        std::memcpy(&size, data.constData() + at + 4, 4);
        const qsizetype body = at + 8;
        size = quint32(std::min<qsizetype>(size, data.size() - body));
        if (id == "fmt ")
            wave.format.assign(data.constData() + body, data.constData() + body + size);
        else if (id == "data")
            wave.samples = data.mid(body, size);
        at = body + size + (size & 1);
    }
    if (wave.format.size() < sizeof(PCMWAVEFORMAT) || wave.samples.isEmpty())
        return std::nullopt;
    // WAVEFORMATEX's cbSize, which a plain PCM format chunk leaves out, is then 0.
    wave.format.resize(std::max(wave.format.size(), sizeof(WAVEFORMATEX)));
    return wave;
}

WinmmServer::~WinmmServer()
{
    close();
}

const WAVEFORMATEX *WinmmServer::format() const
{
    return reinterpret_cast<const WAVEFORMATEX *>(m_bell ? m_bell->format.data()
                                                         : m_probeFormat.data());
}

SoundServer::Answer WinmmServer::open()
{
    // The scheme's sound as it is now: a change in the Sound control panel counts from the next
    // opening.
    m_bell = readBell();
    if (!m_bell) {
        // No alert sound to hold: the device is still opened, as for a 16-bit mono sound.
        WAVEFORMATEX probe{};
        probe.wFormatTag = WAVE_FORMAT_PCM;
        probe.nChannels = 1;
        probe.nSamplesPerSec = 44100;
        probe.wBitsPerSample = 16;
        probe.nBlockAlign = 2;
        probe.nAvgBytesPerSec = probe.nSamplesPerSec * probe.nBlockAlign;
        m_probeFormat.assign(reinterpret_cast<const char *>(&probe),
                             reinterpret_cast<const char *>(&probe) + sizeof probe);
    }
    // Handles for a pattern's overlapping beeps, opened and prepared ahead.
    for (std::size_t i = 0; i < (m_bell ? kVoicesAhead : 1); ++i) {
        if (const auto error = openVoice()) {
            close();
            return {Meaning::ConnectionGone, errorText(*error)};
        }
    }
    m_open = true;
    return {};
}

std::optional<MMRESULT> WinmmServer::openVoice()
{
    if (m_voices.size() >= kMostVoices)
        return MMSYSERR_ALLOCATED;
    HWAVEOUT handle = nullptr;
    if (const MMRESULT error = waveOutOpen(&handle, WAVE_MAPPER, format(), 0, 0, CALLBACK_NULL))
        return error;
    m_voices.push_back({handle});
    Voice &added = m_voices.back();
    // Each handle's header is prepared once, with the bell: a beep is then one call, a write.
    if (m_bell) {
        added.header.lpData = m_bell->samples.data();
        added.header.dwBufferLength = DWORD(m_bell->samples.size());
        if (const MMRESULT error
            = waveOutPrepareHeader(handle, &added.header, sizeof added.header)) {
            waveOutClose(handle);
            m_voices.pop_back();
            return error;
        }
        added.prepared = true;
    }
    return std::nullopt;
}

std::optional<MMRESULT> WinmmServer::freeVoice(Voice *&voice)
{
    // In turn, from the one after the last beep's: a handle whose beep has only just left it
    // for the device is given time to go quiet (wine let a beep written to it at once go unheard
    // now and then).
    for (std::size_t i = 0; i < m_voices.size(); ++i) {
        Voice &each = m_voices[(m_nextVoice + i) % m_voices.size()];
        // A header the device gave back (or never had) plays nothing.
        if (!each.playing || (each.header.dwFlags & WHDR_DONE)) {
            each.playing = false;
            voice = &each;
            m_nextVoice = (m_nextVoice + i + 1) % m_voices.size();
            return std::nullopt;
        }
    }
    if (const auto error = openVoice())
        return error;
    voice = &m_voices.back();
    return std::nullopt;
}

SoundServer::Answer WinmmServer::play(const Sound &sound)
{
    if (sound.kind == Request::Wav) {
        // In the system's ANSI code page, as the original call took it; its result says only
        // whether there was something to play.
        m_wav = sound.id;
        if (sndPlaySoundA(sound.path.toLocal8Bit().constData(), SND_ASYNC | SND_NODEFAULT))
            return {};
        return {Meaning::Nothing, {}};
    }
    if (!m_bell)
        return {Meaning::Unplayable, QStringLiteral("no default alert sound is set")};
    Voice *voice = nullptr;
    if (const auto error = freeVoice(voice)) {
        if (*error == MMSYSERR_ALLOCATED)
            return {Meaning::Unplayable, errorText(*error)};
        close();
        return {meaningOf(*error), errorText(*error)};
    }
    voice->id = sound.id;
    if (const MMRESULT error = waveOutWrite(voice->handle, &voice->header, sizeof voice->header)) {
        // The device went away under it (unplugged, or the audio service stopped).
        close();
        return {meaningOf(error), errorText(error)};
    }
    voice->playing = true;
    return {};
}

void WinmmServer::cancel(unsigned id)
{
    if (m_wav == id) {
        sndPlaySoundA(nullptr, 0);
        m_wav.reset();
        return;
    }
    for (Voice &voice : m_voices) {
        if (voice.playing && voice.id == id)
            waveOutReset(voice.handle); // the header comes back done
    }
}

void WinmmServer::close()
{
    for (Voice &voice : m_voices) {
        waveOutReset(voice.handle);
        if (voice.prepared)
            waveOutUnprepareHeader(voice.handle, &voice.header, sizeof voice.header);
        waveOutClose(voice.handle);
    }
    m_voices.clear();
    if (m_wav) {
        sndPlaySoundA(nullptr, 0);
        m_wav.reset();
    }
    m_open = false;
}

} // namespace platform
