// libcanberra behind the sound link: what each of its errors means, and what the link makes of
// it at the call, through libcanberra's results in virtual time: which bell is tried, whether the
// connection is kept, and what becomes of the sound.
#include "support/fakeplatform.h"

#include "platform/linux/canberraserver.h"
#include "platform/soundserverlink.h"

#include <QtTest>

#include <canberra.h>

#include <deque>

using namespace std::chrono_literals;
using namespace platform::soundlink;
using platform::CanberraCalls;
using platform::CanberraServer;
using platform::SoundJob;
using platform::SoundServerLink;

Q_DECLARE_METATYPE(Request)
Q_DECLARE_METATYPE(Meaning)
Q_DECLARE_METATYPE(Outcome)

namespace {

/// libcanberra's results as the test gives them, each call noted; files are as the test says.
class FakeCanberra final : public CanberraCalls
{
public:
    explicit FakeCanberra(fake::FakePlatform &clock)
        : m_clock(clock)
    {
    }

    /// The results of the next play calls, in turn; once none is left, they play.
    std::deque<int> results;
    bool wavHeaderReads = true; // the file starts as a WAV does
    bool wavReadsWhole = true;  // and reads to its end
    QStringList calls;

    int open(const QByteArray &theme) override
    {
        calls << QStringLiteral("open %1").arg(QString::fromUtf8(theme));
        m_open = true;
        return CA_SUCCESS;
    }
    bool isOpen() const override { return m_open; }
    void close() override
    {
        calls << QStringLiteral("close");
        m_open = false;
    }
    int changeTheme(const QByteArray &) override { return CA_SUCCESS; }
    int playEvent(unsigned, const char *event, const char *theme) override
    {
        calls << QStringLiteral("play %1 from %2")
                     .arg(QString::fromUtf8(event),
                          theme ? QString::fromUtf8(theme) : QStringLiteral("the user's theme"));
        return next();
    }
    int playFile(unsigned, const QByteArray &file) override
    {
        calls << QStringLiteral("play %1").arg(QString::fromUtf8(file));
        return next();
    }
    int cancel(unsigned) override { return CA_SUCCESS; }
    bool looksLikeWav(const QString &) override { return wavHeaderReads; }
    bool readsWhole(const QString &) override { return wavReadsWhole; }

private:
    int next()
    {
        m_clock.advance(5ms);
        if (results.empty())
            return CA_SUCCESS;
        const int result = results.front();
        results.pop_front();
        return result;
    }

    fake::FakePlatform &m_clock;
    bool m_open = false;
};

} // namespace

class CanberraTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { platform.reset(); }

    void errorsMeanWhatTheySay_data();
    void errorsMeanWhatTheySay();
    void aBellTheThemeCannotGiveComesFromFreedesktopOnTheSameConnection_data();
    void aBellTheThemeCannotGiveComesFromFreedesktopOnTheSameConnection();
    void aWavThatCannotBeReadKeepsTheConnection_data();
    void aWavThatCannotBeReadKeepsTheConnection();

private:
    struct Ran
    {
        Report report;
        QStringList calls; // libcanberra's, after the connection
    };

    /// Runs one request on a connected link whose user's theme is \a theme, with libcanberra
    /// as \a canberra has it (which the link owns).
    Ran runOnce(FakeCanberra *canberra, const QByteArray &theme, Request request)
    {
        CanberraServer server{std::unique_ptr<CanberraCalls>(canberra)};
        server.setTheme(theme);
        QList<Report> reports;
        SoundServerLink link(server, platform,
                             [&reports](const Report &report, quint64) { reports << report; });
        link.connect();
        canberra->calls.clear();
        const SoundJob job{1, request, QStringLiteral("/home/player/drink.wav"),
                           platform.now() + 300ms, std::make_shared<Claim>()};
        link.run(job);
        return {reports.value(1), canberra->calls};
    }

    fake::FakePlatform platform;
};

void CanberraTest::errorsMeanWhatTheySay_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<Request>("request");
    QTest::addColumn<bool>("fileReadable");
    QTest::addColumn<Meaning>("expected");
    const auto row
        = [](const char *name, int error, Request request, bool readable, Meaning meaning) {
              QTest::newRow(name) << error << request << readable << meaning;
          };
    row("played", CA_SUCCESS, Request::Beep, true, Meaning::None);
    // The server answers, but this sound cannot play: no sink, a theme without the bell or one
    // that disables it, a file it cannot decode or may not read, libcanberra's own failure.
    row("not found", CA_ERROR_NOTFOUND, Request::Beep, true, Meaning::Unplayable);
    row("not supported", CA_ERROR_NOTSUPPORTED, Request::Beep, true, Meaning::Unplayable);
    row("corrupt", CA_ERROR_CORRUPT, Request::Wav, true, Meaning::Unplayable);
    row("access", CA_ERROR_ACCESS, Request::Wav, true, Meaning::Unplayable);
    row("too big", CA_ERROR_TOOBIG, Request::Wav, true, Meaning::Unplayable);
    row("invalid", CA_ERROR_INVALID, Request::Beep, true, Meaning::Unplayable);
    row("canceled", CA_ERROR_CANCELED, Request::Wav, true, Meaning::Unplayable);
    row("disabled", CA_ERROR_DISABLED, Request::Beep, true, Meaning::Unplayable);
    row("internal", CA_ERROR_INTERNAL, Request::Beep, true, Meaning::Unplayable);
    row("out of memory", CA_ERROR_OOM, Request::Beep, true, Meaning::Unplayable);
    // The connection's own failures.
    row("disconnected", CA_ERROR_DISCONNECTED, Request::Beep, true, Meaning::ConnectionGone);
    row("not available", CA_ERROR_NOTAVAILABLE, Request::Beep, true, Meaning::ConnectionGone);
    row("destroyed", CA_ERROR_DESTROYED, Request::Wav, true, Meaning::ConnectionGone);
    row("state", CA_ERROR_STATE, Request::Beep, true, Meaning::ConnectionGone);
    // An I/O or system error is the server's unless it was the WAV's file that failed.
    row("I/O, beep", CA_ERROR_IO, Request::Beep, true, Meaning::ConnectionGone);
    row("I/O, WAV still readable", CA_ERROR_IO, Request::Wav, true, Meaning::ConnectionGone);
    row("I/O, WAV unreadable", CA_ERROR_IO, Request::Wav, false, Meaning::Unplayable);
    row("system, WAV unreadable", CA_ERROR_SYSTEM, Request::Wav, false, Meaning::Unplayable);
    row("system, WAV readable", CA_ERROR_SYSTEM, Request::Wav, true, Meaning::ConnectionGone);
    row("system, beep", CA_ERROR_SYSTEM, Request::Beep, true, Meaning::ConnectionGone);
}

void CanberraTest::errorsMeanWhatTheySay()
{
    QFETCH(int, error);
    QFETCH(Request, request);
    QFETCH(bool, fileReadable);
    QFETCH(Meaning, expected);
    QCOMPARE(platform::meaning(error, request, fileReadable), expected);
}

void CanberraTest::aBellTheThemeCannotGiveComesFromFreedesktopOnTheSameConnection_data()
{
    QTest::addColumn<QByteArray>("theme");
    QTest::addColumn<int>("userThemesResult");
    QTest::addColumn<int>("freedesktopsResult");
    QTest::addColumn<Outcome>("outcome");
    const QByteArray user("brimtide-test");
    // The sound theme's bell.disabled, a bell no decoder takes or that cannot be read, or
    // libcanberra failing over it: the players chose beeps, so freedesktop's plays instead.
    QTest::newRow("disabled") << user << int(CA_ERROR_DISABLED) << int(CA_SUCCESS)
                              << Outcome::Heard;
    QTest::newRow("corrupt") << user << int(CA_ERROR_CORRUPT) << int(CA_SUCCESS) << Outcome::Heard;
    QTest::newRow("unreadable") << user << int(CA_ERROR_SYSTEM) << int(CA_SUCCESS)
                                << Outcome::Heard;
    QTest::newRow("internal") << user << int(CA_ERROR_INTERNAL) << int(CA_SUCCESS)
                              << Outcome::Heard;
    QTest::newRow("out of memory")
        << user << int(CA_ERROR_OOM) << int(CA_SUCCESS) << Outcome::Heard;
    // Freedesktop's own bell disabled too: the desktop's bell stands in, and the server is not
    // called lost.
    QTest::newRow("disabled in both")
        << user << int(CA_ERROR_DISABLED) << int(CA_ERROR_DISABLED) << Outcome::NotPlayed;
    QTest::newRow("freedesktop's own, disabled")
        << QByteArray("freedesktop") << int(CA_ERROR_DISABLED) << -1 << Outcome::NotPlayed;
}

void CanberraTest::aBellTheThemeCannotGiveComesFromFreedesktopOnTheSameConnection()
{
    QFETCH(QByteArray, theme);
    QFETCH(int, userThemesResult);
    QFETCH(int, freedesktopsResult);
    QFETCH(Outcome, outcome);
    auto canberra = new FakeCanberra(platform);
    canberra->results = {userThemesResult};
    if (freedesktopsResult != -1)
        canberra->results.push_back(freedesktopsResult);
    const auto [report, calls] = runOnce(canberra, theme, Request::Beep);
    QCOMPARE(report.outcome, outcome);
    QVERIFY(report.lostBecause.isEmpty());
    // The alert GNOME's settings keep, which every other theme's bell answers to; no connection
    // closed or made again.
    QStringList expected{QStringLiteral("play bell-window-system from the user's theme")};
    if (freedesktopsResult != -1)
        expected << QStringLiteral("play bell-window-system from freedesktop");
    QCOMPARE(calls, expected);
}

void CanberraTest::aWavThatCannotBeReadKeepsTheConnection_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("headerReads");
    QTest::addColumn<bool>("readsWhole");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<bool>("connectionKept");
    QTest::newRow("played") << int(CA_SUCCESS) << true << true << Outcome::Heard << true;
    // Not a WAV, or missing: nothing is asked of the server.
    QTest::newRow("no WAV header") << int(CA_SUCCESS) << false << true << Outcome::Nothing << true;
    // A read error past the header comes back as an I/O error, as a lost server's does.
    QTest::newRow("a read error past the header")
        << int(CA_ERROR_IO) << true << false << Outcome::Nothing << true;
    QTest::newRow("a system error past the header")
        << int(CA_ERROR_SYSTEM) << true << false << Outcome::Nothing << true;
    // A file that reads whole: the server's I/O failed, and the connection is dropped.
    QTest::newRow("an I/O error of the server")
        << int(CA_ERROR_IO) << true << true << Outcome::NotHeard << false;
}

void CanberraTest::aWavThatCannotBeReadKeepsTheConnection()
{
    QFETCH(int, result);
    QFETCH(bool, headerReads);
    QFETCH(bool, readsWhole);
    QFETCH(Outcome, outcome);
    QFETCH(bool, connectionKept);
    platform.advance(10s); // a new connection is due if one is needed
    auto canberra = new FakeCanberra(platform);
    canberra->results = {result};
    canberra->wavHeaderReads = headerReads;
    canberra->wavReadsWhole = readsWhole;
    const auto [report, calls] = runOnce(canberra, {}, Request::Wav);
    QCOMPARE(report.outcome, outcome);
    QCOMPARE(report.lostBecause.isEmpty(), connectionKept);
    QCOMPARE(calls.contains(QStringLiteral("close")), !connectionKept);
}

QTEST_GUILESS_MAIN(CanberraTest)
#include "tst_canberra.moc"
