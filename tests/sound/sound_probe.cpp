// Drives the program's real signal routines on the real sound output, for recordings of what a
// player hears. Prints the monotonic time of each call and return, in seconds:
//
//   sound_probe five|ten|alarm [REPEAT]   after 1 s of handling events, BeepFiveTimes,
//                                         BeepTenTimes, or the end alarm (two BeepTenTimes in a
//                                         row), REPEAT times over
//   sound_probe wav PATH [SECONDS]        PlaySound(PATH), then SECONDS of handling events
//   sound_probe wav-twice PATH            PlaySound(PATH), 0.5 s later again, then 3 s
//   sound_probe overlap                   after 1 s of handling events, two beeps 50 ms apart
//   sound_probe late [SECONDS]            BeepFiveTimes, SECONDS (5) of handling events,
//                                         BeepFiveTimes
//   sound_probe late-wav PATH             PlaySound(PATH), 5 s of handling events, PlaySound(PATH),
//                                         then 1 s
//   sound_probe settled                   1 s of handling events (the desktop's settings answer
//                                         meanwhile), then BeepFiveTimes
//   sound_probe wav-later PATH            1 s of handling events, PlaySound(PATH), then 4 s
//   sound_probe beep-first                a beep before the program reaches the desktop, 1 s of
//                                         handling events, then how many connections it holds
#include "support/liveprogram.h"

#include "platform/realplatform.h"
#include "signals/signals.h"
#include "signals/sound_engine.h"

#include "platform/services.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How many connections to the sound server the program holds: libpulse runs one thread of its
// own, called "threaded-ml", for each.
int connectionThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "threaded-ml")
            ++count;
    }
    return count;
}

// A beep of its own, which belongs to its moment as long as one of "Beep 5 Times" does.
void beepAlone()
{
    using namespace std::chrono_literals;
    platform::alertSound().beep(platform::monotonicClock().now() + 300ms);
}

template<typename Routine> void timed(Routine routine)
{
    live::noteTime("call");
    routine();
    live::noteTime("return");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const char *mode = argv[1];
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 1;

    const auto platform = platform::installRealPlatform();
    // A beep asked for before the program reaches the desktop connects first.
    if (!std::strcmp(mode, "beep-first"))
        beepAlone();
    platform->reachDesktop();
    live::noteTime("ready");
    // A game's signals come a minute after Start at the soonest, long after the program has
    // connected to the sound server; the patterns are played as late, not while it connects.
    const auto settle = [] { Signals::Pause(1.0); };
    if (!std::strcmp(mode, "five")) {
        settle();
        for (int i = 0; i < repeat; ++i)
            timed(Signals::BeepFiveTimes);
    } else if (!std::strcmp(mode, "ten")) {
        settle();
        for (int i = 0; i < repeat; ++i)
            timed(Signals::BeepTenTimes);
    } else if (!std::strcmp(mode, "alarm")) {
        settle();
        timed([] {
            Signals::BeepTenTimes();
            Signals::BeepTenTimes();
        });
    } else if (!std::strcmp(mode, "wav") && argc > 2) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        timed([&] { Sound_Engine::PlaySound(path); });
        Signals::Pause(argc > 3 ? std::atof(argv[3]) : 1.0);
    } else if (!std::strcmp(mode, "wav-twice") && argc > 2) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        timed([&] { Sound_Engine::PlaySound(path); });
        Signals::Pause(0.5);
        timed([&] { Sound_Engine::PlaySound(path); });
        Signals::Pause(3.0);
    } else if (!std::strcmp(mode, "late")) {
        timed(Signals::BeepFiveTimes);
        Signals::Pause(argc > 2 ? std::atof(argv[2]) : 5.0);
        timed(Signals::BeepFiveTimes);
    } else if (!std::strcmp(mode, "late-wav") && argc > 2) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        timed([&] { Sound_Engine::PlaySound(path); });
        Signals::Pause(5.0);
        timed([&] { Sound_Engine::PlaySound(path); });
        Signals::Pause(1.0);
    } else if (!std::strcmp(mode, "wav-later") && argc > 2) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        Signals::Pause(1.0);
        timed([&] { Sound_Engine::PlaySound(path); });
        Signals::Pause(4.0);
    } else if (!std::strcmp(mode, "settled")) {
        Signals::Pause(1.0);
        timed(Signals::BeepFiveTimes);
    } else if (!std::strcmp(mode, "beep-first")) {
        Signals::Pause(1.0);
        std::printf("connections %d\n", connectionThreads());
    } else if (!std::strcmp(mode, "overlap")) {
        settle();
        timed([] {
            beepAlone();
            Signals::Pause(0.05);
            beepAlone();
        });
        Signals::Pause(0.5);
    } else {
        return 2;
    }
    return 0;
}
