// What only the Windows seam decides: how it reads a WAV file into memory for the beeps, what the
// sound output hears from an audio device that is not there, where the drink WAV lives, and the
// thread's execution state while a game runs; and, against a real device (wine's, playing to a
// private sound server: tst_winmm_device), how the beeps and the WAV share it.
#include "platform/drinkwavpath.h"
#include "platform/windows/executionstate.h"
#include "platform/windows/winmmserver.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <vector>

using platform::parseWave;
using platform::WinmmServer;
using platform::soundlink::Meaning;
using platform::soundlink::Request;

namespace {

QByteArray chunk(const char *id, const QByteArray &body)
{
    QByteArray bytes(id, 4);
    const auto size = quint32(body.size());
    bytes.append(reinterpret_cast<const char *>(&size), 4);
    return bytes + body;
}

// A plain PCM format chunk: 16 bytes, without WAVEFORMATEX's cbSize.
QByteArray pcmFormat(quint16 channels = 1, quint32 rate = 44100)
{
    PCMWAVEFORMAT format{};
    format.wf.wFormatTag = WAVE_FORMAT_PCM;
    format.wf.nChannels = channels;
    format.wf.nSamplesPerSec = rate;
    format.wf.nBlockAlign = WORD(2 * channels);
    format.wf.nAvgBytesPerSec = rate * format.wf.nBlockAlign;
    format.wBitsPerSample = 16;
    return {reinterpret_cast<const char *>(&format), sizeof format};
}

QByteArray riff(const QByteArray &chunks)
{
    return chunk("RIFF", QByteArray("WAVE") + chunks);
}

// The WAV's id and the first beep's, as the sound link gives them.
constexpr unsigned kWav = 1;
constexpr unsigned kFirstBeep = 2;

/// Whether a WAV of this process's plays: sndPlaySound with SND_NOSTOP refuses to start while
/// one does, and with no file to play it starts nothing.
bool wavPlaying()
{
    return !sndPlaySoundA(nullptr, SND_NOSTOP);
}

/// A file of \a seconds of 16-bit mono silence at 44.1 kHz, in \a folder, as \a format says
/// (a plain PCM format chunk by default); its path.
QString writeWave(const QTemporaryDir &folder, const char *name, double seconds,
                  const QByteArray &format = pcmFormat())
{
    const QString path = QDir::toNativeSeparators(folder.filePath(QString::fromLatin1(name)));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(riff(chunk("fmt ", format)
                    + chunk("data", QByteArray(qsizetype(seconds * 44100) * 2, '\0'))));
    return path;
}

platform::SoundServer::Sound beep(unsigned id)
{
    return {Request::Beep, {}, id};
}

} // namespace

class WinmmTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aWaveIsReadIntoMemory_data();
    void aWaveIsReadIntoMemory();
    void noDeviceIsAConnectionGone();
    void theDefaultAlertSoundIsFoundAsWindowsNamesIt();
    void cancellingABeepOrDroppingTheDeviceLeavesTheWavPlaying();
    void cancellingTheWavStopsOnlyIt();
    void aBellTheDeviceCannotPlayLeavesTheDeviceToTheWav();
    void everyBeepOfAPatternSoundsItsWholeBell();
    void aBeepPastTheHandlesStopsTheOldest();
    void theDrinkWavLivesAtTheRootOfDriveC();
    void theSystemAndTheDisplayAreNeededExactlyWhileInhibited();
};

void WinmmTest::aWaveIsReadIntoMemory_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QByteArray>("samples");
    const QByteArray samples("\x01\x02\x03\x04", 4);
    QTest::newRow("format, then samples")
        << riff(chunk("fmt ", pcmFormat()) + chunk("data", samples)) << true << samples;
    QTest::newRow("a chunk of another kind between")
        << riff(chunk("fmt ", pcmFormat()) + chunk("LIST", "abcd") + chunk("data", samples)) << true
        << samples;
    // A chunk of odd size is followed by a pad byte.
    QTest::newRow("an odd chunk padded") << riff(chunk("fmt ", pcmFormat()) + chunk("note", "abc")
                                                 + QByteArray(1, '\0') + chunk("data", samples))
                                         << true << samples;
    QTest::newRow("samples cut short: what is there")
        << riff(chunk("fmt ", pcmFormat()) + chunk("data", samples)).chopped(1) << true
        << samples.chopped(1);
    QTest::newRow("no samples") << riff(chunk("fmt ", pcmFormat()) + chunk("data", {})) << false
                                << QByteArray();
    QTest::newRow("no format") << riff(chunk("data", samples)) << false << QByteArray();
    QTest::newRow("a format too short")
        << riff(chunk("fmt ", pcmFormat().left(10)) + chunk("data", samples)) << false
        << QByteArray();
    QTest::newRow("not RIFF") << QByteArray("OggS").append(samples) << false << QByteArray();
    QTest::newRow("RIFF, not WAVE")
        << chunk("RIFF", QByteArray("AVI ") + chunk("data", samples)) << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void WinmmTest::aWaveIsReadIntoMemory()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, read);
    QFETCH(QByteArray, samples);
    const auto wave = parseWave(file);
    QCOMPARE(wave.has_value(), read);
    if (!read)
        return;
    QCOMPARE(wave->samples, samples);
    // waveOut takes a WAVEFORMATEX: a plain PCM chunk gets its cbSize, 0.
    QVERIFY(wave->format.size() >= sizeof(WAVEFORMATEX));
    WAVEFORMATEX format{};
    std::memcpy(&format, wave->format.data(), sizeof format);
    QCOMPARE(format.wFormatTag, WORD(WAVE_FORMAT_PCM));
    QCOMPARE(format.nSamplesPerSec, DWORD(44100));
    QCOMPARE(format.cbSize, WORD(0));
}

// Whether this run was given an audio device: tst_winmm runs without a sound server, as a machine
// without one does, and tst_winmm_device against a private one (under_wine --sound says which).
// Each run requires what it was given, so that a device that went missing, or one found where
// none was given, fails rather than skips.
namespace {
bool deviceGiven()
{
    return qEnvironmentVariable("BRIMTIDE_AUDIO_DEVICE") == QLatin1String("1");
}
} // namespace

// Without a device the sound output falls back and says so, as for a server that is gone.
void WinmmTest::noDeviceIsAConnectionGone()
{
    if (deviceGiven())
        QSKIP("this run has an audio device: tst_winmm runs this without one");
    QVERIFY2(waveOutGetNumDevs() == 0, "wine found an audio device where none was given");
    platform::WinmmServer server;
    const auto answer = server.open();
    QCOMPARE(answer.meaning, Meaning::ConnectionGone);
    QVERIFY(!answer.why.isEmpty());
    QVERIFY(!server.isOpen());
}

// The rest needs an audio device: tst_winmm_device gives wine one.
#define REQUIRE_DEVICE()                                                                           \
    do {                                                                                           \
        if (!deviceGiven())                                                                        \
            QSKIP("no audio device: tst_winmm_device runs this against a private sound server");   \
        QVERIFY2(waveOutGetNumDevs() > 0, "wine found no audio device on the private server");     \
    } while (false)

// The registry names the prefix's bell as Windows names its own sounds, "%SystemRoot%\media\...",
// a REG_EXPAND_SZ: read with its variable expanded, it plays.
void WinmmTest::theDefaultAlertSoundIsFoundAsWindowsNamesIt()
{
    REQUIRE_DEVICE();
    WinmmServer server;
    QCOMPARE(server.open().meaning, Meaning::None);
    const auto answer = server.play(beep(kFirstBeep));
    QVERIFY2(answer.meaning == Meaning::None, qPrintable(answer.why));
}

// A beep never stops the WAV, nor does the device going away: the sound link drops the device
// (close) whenever a call says it is gone. Only the program's end stops it.
void WinmmTest::cancellingABeepOrDroppingTheDeviceLeavesTheWavPlaying()
{
    REQUIRE_DEVICE();
    const QTemporaryDir folder;
    const QString wav = writeWave(folder, "drink.wav", 3.0);
    {
        WinmmServer server(writeWave(folder, "bell.wav", 1.0));
        QCOMPARE(server.open().meaning, Meaning::None);
        QCOMPARE(server.play({Request::Wav, wav, kWav}).meaning, Meaning::None);
        QCOMPARE(server.play(beep(kFirstBeep)).meaning, Meaning::None);
        QVERIFY(server.beepPlaying(kFirstBeep));
        server.cancel(kFirstBeep);
        QVERIFY(!server.beepPlaying(kFirstBeep));
        QVERIFY(wavPlaying());
        server.close();
        QVERIFY(!server.isOpen());
        QVERIFY(wavPlaying());
        // Found again, the device plays beeps beside it.
        QCOMPARE(server.open().meaning, Meaning::None);
        QCOMPARE(server.play(beep(kFirstBeep + 1)).meaning, Meaning::None);
        QVERIFY(wavPlaying());
    }
    QVERIFY(!wavPlaying());
}

void WinmmTest::cancellingTheWavStopsOnlyIt()
{
    REQUIRE_DEVICE();
    const QTemporaryDir folder;
    WinmmServer server(writeWave(folder, "bell.wav", 1.0));
    QCOMPARE(server.open().meaning, Meaning::None);
    QCOMPARE(server.play({Request::Wav, writeWave(folder, "drink.wav", 3.0), kWav}).meaning,
             Meaning::None);
    QCOMPARE(server.play(beep(kFirstBeep)).meaning, Meaning::None);
    server.cancel(kWav);
    QVERIFY(!wavPlaying());
    QVERIFY(server.beepPlaying(kFirstBeep));
}

// A bell the device cannot play still leaves the device open for the WAV; each beep answers
// that the bell cannot be played, so the desktop's bell stands in for it.
void WinmmTest::aBellTheDeviceCannotPlayLeavesTheDeviceToTheWav()
{
    REQUIRE_DEVICE();
    const QTemporaryDir folder;
    QByteArray unknown = pcmFormat();
    const WORD tag = 0x7fff; // no codec's
    std::memcpy(unknown.data(), &tag, sizeof tag);
    WinmmServer server(writeWave(folder, "bell.wav", 0.2, unknown));
    QCOMPARE(server.open().meaning, Meaning::None);
    QVERIFY(server.isOpen());
    const auto answer = server.play(beep(kFirstBeep));
    QCOMPARE(answer.meaning, Meaning::Unplayable);
    QVERIFY(!answer.why.isEmpty());
    QCOMPARE(server.play({Request::Wav, writeWave(folder, "drink.wav", 2.0), kWav}).meaning,
             Meaning::None);
    QVERIFY(wavPlaying());
}

// The end alarm's beeps come every 0.2 s, and a bell may last a second or more: each beep plays
// its whole bell while the next ones start, none taking the handle of one still sounding.
void WinmmTest::everyBeepOfAPatternSoundsItsWholeBell()
{
    REQUIRE_DEVICE();
    const QTemporaryDir folder;
    constexpr double kBell = 1.5;
    // Well inside the bell's length: the device gives a header back once its last samples are
    // on their way to the speakers, a little before they are heard.
    constexpr qint64 kSurelyPlayingMs = 1000;
    WinmmServer server(writeWave(folder, "bell.wav", kBell));
    QCOMPARE(server.open().meaning, Meaning::None);
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> started;
    for (unsigned i = 0; i < 12; ++i) {
        QCOMPARE(server.play(beep(kFirstBeep + i)).meaning, Meaning::None);
        started.push_back(clock.elapsed());
        const qint64 now = clock.elapsed();
        for (unsigned j = 0; j <= i; ++j) {
            if (now - started[j] <= kSurelyPlayingMs)
                QVERIFY2(server.beepPlaying(kFirstBeep + j),
                         qPrintable(QStringLiteral("beep %1 of %2, %3 ms after it started")
                                        .arg(j + 1)
                                        .arg(i + 1)
                                        .arg(now - started[j])));
        }
        QTest::qSleep(200);
    }
}

// A bell longer than the handles cover under the end alarm (a dozen, over two seconds): the
// beep that finds every handle sounding stops the oldest beep and plays in its place.
void WinmmTest::aBeepPastTheHandlesStopsTheOldest()
{
    REQUIRE_DEVICE();
    const QTemporaryDir folder;
    WinmmServer server(writeWave(folder, "bell.wav", 4.0));
    QCOMPARE(server.open().meaning, Meaning::None);
    constexpr unsigned kBeeps = 13;
    for (unsigned i = 0; i < kBeeps; ++i)
        QCOMPARE(server.play(beep(kFirstBeep + i)).meaning, Meaning::None);
    QVERIFY(!server.beepPlaying(kFirstBeep));
    for (unsigned i = 1; i < kBeeps; ++i)
        QVERIFY2(server.beepPlaying(kFirstBeep + i), qPrintable(QString::number(i + 1)));
}

void WinmmTest::theDrinkWavLivesAtTheRootOfDriveC()
{
    QCOMPARE(platform::drinkWavPath(), QStringLiteral("C:\\drink.wav"));
}

// Each call of SetThreadExecutionState gives back the state before it: a call that asks for the
// same again reads what the inhibitor left.
void WinmmTest::theSystemAndTheDisplayAreNeededExactlyWhileInhibited()
{
    constexpr EXECUTION_STATE kept = ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
    const auto stateLeft = [](EXECUTION_STATE same) {
        return SetThreadExecutionState(same) & (ES_CONTINUOUS | kept);
    };
    {
        platform::ExecutionStateInhibitor inhibitor;
        inhibitor.setInhibited(true);
        QCOMPARE(stateLeft(kept), kept);
        inhibitor.setInhibited(true); // twice changes nothing
        inhibitor.setInhibited(false);
        QCOMPARE(stateLeft(ES_CONTINUOUS), EXECUTION_STATE(ES_CONTINUOUS));
        inhibitor.setInhibited(true);
    }
    // Released as it goes, at the program's end.
    QCOMPARE(stateLeft(ES_CONTINUOUS), EXECUTION_STATE(ES_CONTINUOUS));
}

QTEST_GUILESS_MAIN(WinmmTest)
#include "tst_winmm.moc"
