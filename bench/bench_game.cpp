// A short real game, measured: a custom game of 2 minutes with "Beep 10 Times" on the real
// timers, clock and event pump, with the sound output replaced by a recorder.
//
// Prints how long the game lasted against its nominal length, how late the ticks came against
// their one-second grid, and the processor time spent per second of beep pattern.
#include "app/program.h"
#include "platform/gridtimer.h"
#include "platform/qtclocks.h"
#include "platform/qteventpump.h"
#include "platform/services.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

using Seconds = std::chrono::duration<double>;

class SilentRecorder final : public platform::AlertSound, public platform::WavPlayer
{
public:
    void beep(platform::Instant) override { ++beeps; }
    void play(const QString &, platform::Instant) override { }
    int beeps = 0;
};

class NoInhibitor final : public platform::IdleInhibitor
{
public:
    void setInhibited(bool) override { }
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    platform::QtMonotonicClock clock;
    platform::QtTimeOfDay timeOfDay;
    platform::QtEventPump pump(clock);
    SilentRecorder sound;
    NoInhibitor inhibitor;
    platform::install({&sound, &sound, &clock, &timeOfDay, &pump, &inhibitor});

    app::Program program;
    program.start();
    windows::Form1 &form = *program.windows().form1();

    // Probes around every tick: the countdown's own reaction runs between them.
    platform::Instant gridOrigin{};
    int ticks = 0;
    double worstLateness = 0;     // over every tick
    double worstFreeLateness = 0; // over the ticks that fell due while no pattern played
    double patternEnd = 0;        // seconds after Start at which the last pattern ended
    double patternCpu = 0;
    double patternWall = 0;
    double tickCpu = 0;
    platform::Instant tickStart{};
    platform::Instant lastTick{};
    QObject::disconnect(form.Timer1, &platform::GridTimer::timeout, &program.countdown(),
                        &game::Countdown::Tick);
    QObject::connect(form.Timer1, &platform::GridTimer::timeout, [&] {
        ++ticks;
        tickStart = clock.now();
        lastTick = tickStart;
        tickCpu = cpuSeconds();
        const double lateness = Seconds(tickStart - gridOrigin).count() - ticks;
        worstLateness = std::max(worstLateness, lateness);
        if (ticks > patternEnd)
            worstFreeLateness = std::max(worstFreeLateness, lateness);
    });
    QObject::connect(form.Timer1, &platform::GridTimer::timeout, &program.countdown(),
                     &game::Countdown::Tick);
    QObject::connect(form.Timer1, &platform::GridTimer::timeout, [&] {
        const double wall = Seconds(clock.now() - tickStart).count();
        if (wall > 0.5) { // a tick that sounded a pattern
            patternWall += wall;
            patternCpu += cpuSeconds() - tickCpu;
            patternEnd = Seconds(clock.now() - gridOrigin).count();
        }
        if (!form.Timer1->isEnabled())
            QApplication::quit();
    });

    QTest::mouseClick(form.Option8, Qt::LeftButton);
    QTest::keyClicks(form.Text1, QStringLiteral("2"));
    QTest::mouseClick(form.Option6, Qt::LeftButton);
    std::printf("Playing a custom game of 2 minutes with \"Beep 10 Times\" in real time...\n");
    std::fflush(stdout);
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    gridOrigin = clock.now();
    application.exec();

    const double length = Seconds(lastTick - gridOrigin).count();
    std::printf("game length:            %.4f s (nominal 120 s, off by %+.1f ms)\n", length,
                (length - 120) * 1000);
    std::printf("ticks delivered:        %d (nominal 120)\n", ticks);
    std::printf("worst tick lateness:    %.2f ms behind its grid while no pattern played\n",
                worstFreeLateness * 1000);
    std::printf("                        %.1f ms for a tick that fell due during a pattern\n",
                worstLateness * 1000);
    std::printf("beeps:                  %d (nominal 40)\n", sound.beeps);
    std::printf("CPU during patterns:    %.2f %% of a core (%.3f s CPU over %.2f s of patterns)\n",
                patternWall > 0 ? 100 * patternCpu / patternWall : 0.0, patternCpu, patternWall);
    platform::install({});
    return 0;
}
