#include "winmmserver.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace platform {

using soundlink::Meaning;
using soundlink::Request;

namespace {

// The closest two beeps of a pattern come: the end alarm's.
constexpr double kClosestBeeps = 0.2;
// The most handles the bell is held on: enough for a bell of over two seconds under the end
// alarm. A longer one loses its tail to the beep a dozen after it.
constexpr std::size_t kMostVoices = 12;

// Where the registry names the user's default alert sound ("Default Beep").
constexpr wchar_t kAlertSoundKey[] = L"AppEvents\\Schemes\\Apps\\.Default\\.Default\\.Current";

/// The file the registry names as the default alert sound, its variables expanded (Windows
/// names its own sounds by "%SystemRoot%\media\...", as REG_EXPAND_SZ).
QString defaultAlertSound()
{
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kAlertSoundKey, nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size)
        != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(value);
}

/// The bell at path, or why there is none.
std::optional<Wave> readBell(const QString &path, QString &why)
{
    if (path.isEmpty()) {
        why = QStringLiteral("no default alert sound is set");
        return std::nullopt;
    }
    QFile file(path);
    std::optional<Wave> bell;
    if (file.open(QIODevice::ReadOnly))
        bell = parseWave(file.readAll());
    if (!bell)
        why = QStringLiteral("the default alert sound %1 is not a WAV file that can be read")
                  .arg(path);
    return bell;
}

QString errorText(MMRESULT error)
{
    wchar_t text[MAXERRORLENGTH];
    if (waveOutGetErrorTextW(error, text, MAXERRORLENGTH) != MMSYSERR_NOERROR)
        return QStringLiteral("waveOut error %1").arg(error);
    return QString::fromWCharArray(text);
}

/// The device's check when there is no bell to hold: a 16-bit mono sound.
std::vector<char> probeFormat()
{
    WAVEFORMATEX probe{};
    probe.wFormatTag = WAVE_FORMAT_PCM;
    probe.nChannels = 1;
    probe.nSamplesPerSec = 44100;
    probe.wBitsPerSample = 16;
    probe.nBlockAlign = 2;
    probe.nAvgBytesPerSec = probe.nSamplesPerSec * probe.nBlockAlign;
    return {reinterpret_cast<const char *>(&probe),
            reinterpret_cast<const char *>(&probe) + sizeof probe};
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

std::size_t voicesFor(const Wave &bell)
{
    WAVEFORMATEX format{};
    std::memcpy(&format, bell.format.data(), sizeof format);
    if (format.nAvgBytesPerSec == 0)
        return 1; // no length to go by: a format no device plays
    // The gaps the bell lasts: as many beeps sound when the next one starts.
    const double gaps = double(bell.samples.size()) / (format.nAvgBytesPerSec * kClosestBeeps);
    return std::min(std::size_t(std::ceil(gaps)) + 1, kMostVoices);
}

WinmmServer::WinmmServer(QString alertSound)
    : m_alertSound(std::move(alertSound))
{
}

WinmmServer::~WinmmServer()
{
    close();
    // The program's end: its WAV ends with it.
    if (m_wav)
        sndPlaySoundA(nullptr, 0);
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
    m_noBell.clear();
    m_bell = readBell(m_alertSound.isEmpty() ? defaultAlertSound() : m_alertSound, m_noBell);
    m_probeFormat = probeFormat();
    std::optional<MMRESULT> error = openVoice();
    if (m_bell && error == WAVERR_BADFORMAT) {
        // A device that plays sound, but not the bell's: it is still there for the WAV.
        m_noBell = QStringLiteral("the default alert sound's format cannot be played: %1")
                       .arg(errorText(*error));
        m_bell.reset();
        error = openVoice();
    }
    // Handles for a pattern's overlapping beeps, all opened and prepared ahead.
    for (std::size_t i = 1; !error && m_bell && i < voicesFor(*m_bell); ++i)
        error = openVoice();
    if (error) {
        close();
        return {Meaning::ConnectionGone, errorText(*error)};
    }
    m_open = true;
    return {};
}

std::optional<MMRESULT> WinmmServer::openVoice()
{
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

SoundServer::Answer WinmmServer::play(const Sound &sound)
{
    if (sound.kind == Request::Wav) {
        // In the system's ANSI code page, as the drink WAV's name always was; the call stops
        // whatever WAV played before it, and its result says only whether there was something
        // to play.
        m_wav.reset();
        if (!sndPlaySoundA(sound.path.toLocal8Bit().constData(), SND_ASYNC | SND_NODEFAULT))
            return {Meaning::Nothing, {}};
        m_wav = sound.id;
        return {};
    }
    if (!m_bell)
        return {Meaning::Unplayable, m_noBell};
    // In turn: the handle whose beep is the oldest, which has been quiet for a gap at least unless
    // the bell is longer than the handles cover; then that beep's tail gives way.
    Voice &voice = m_voices[m_nextVoice];
    m_nextVoice = (m_nextVoice + 1) % m_voices.size();
    if (voice.playing && !(voice.header.dwFlags & WHDR_DONE))
        waveOutReset(voice.handle);
    voice.playing = false;
    voice.id = sound.id;
    if (const MMRESULT error = waveOutWrite(voice.handle, &voice.header, sizeof voice.header)) {
        // The device went away under it (unplugged, or the audio service stopped).
        return {Meaning::ConnectionGone, errorText(error)};
    }
    voice.playing = true;
    return {};
}

bool WinmmServer::beepPlaying(unsigned id) const
{
    return std::any_of(m_voices.begin(), m_voices.end(), [id](const Voice &voice) {
        return voice.playing && voice.id == id && !(voice.header.dwFlags & WHDR_DONE);
    });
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
    m_nextVoice = 0;
    m_open = false;
}

} // namespace platform
