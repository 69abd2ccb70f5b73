// What only the Windows seam decides: how it reads a WAV file into memory for the beeps, what the
// sound output hears from an audio device that is not there, where the drink WAV lives, and the
// thread's execution state while a game runs.
#include "platform/drinkwavpath.h"
#include "platform/windows/executionstate.h"
#include "platform/windows/winmmserver.h"

#include <QtTest>

#include <cstring>

using platform::parseWave;
using platform::soundlink::Meaning;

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

} // namespace

class WinmmTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aWaveIsReadIntoMemory_data();
    void aWaveIsReadIntoMemory();
    void noDeviceIsAConnectionGone();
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

// The tests run without a sound server: wine's audio driver finds no device, as a machine
// without one does. The sound output then falls back and says so, as for a server that is gone.
void WinmmTest::noDeviceIsAConnectionGone()
{
    if (waveOutGetNumDevs() > 0)
        QSKIP("this machine has an audio device");
    platform::WinmmServer server;
    const auto answer = server.open();
    QCOMPARE(answer.meaning, Meaning::ConnectionGone);
    QVERIFY(!answer.why.isEmpty());
    QVERIFY(!server.isOpen());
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
