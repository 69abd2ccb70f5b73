// A whole custom game with "Beep 5 Times", played as a user would on the real program through
// its own start-up function: type the minutes into the custom box, click Start, and click "EXIT"
// once the end alarm is over.
//
//   game_scenario [MINUTES]    a game of MINUTES minutes, 1 by default
//
// Prints, in monotonic seconds, the Start click ("start T") and every change of the seconds
// label ("seconds TEXT T"); each wait of the window's thread past 20 ms ("held MS T"), and at the
// end the longest ("blocked MS"): how long a timer that asks every 5 ms waited past its time,
// less the time the kernel kept the thread waiting for a core. A wait in which the thread had to
// read its own code back from the disk is the machine's, not the program's: it is left out, and
// noted ("paged MS T"). Each wait is timed when its thread could run again. The machine's own
// stalls, which hold the window's thread with every other, are the harness's to watch
// (machine_watch.cpp), and it takes them off these waits.
#include "support/liveprogram.h"

#include "app/program.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Nanoseconds the calling thread has spent runnable but waiting for a core.
qint64 waitedForACore()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    qint64 onCore = 0;
    qint64 waiting = 0;
    schedstat >> onCore >> waiting;
    return waiting;
}

// The page faults of the calling thread that had to wait for the disk.
qint64 majorFaults()
{
    std::ifstream stat("/proc/thread-self/stat");
    std::string line;
    std::getline(stat, line);
    // After the command's name in parentheses: state, then the counters; majflt is the tenth.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 10; ++i)
        fields >> field;
    return std::atoll(field.c_str());
}

// Notes `what`, timed when the calling thread could run again: now, less the time it has just
// spent waiting for a core, so that the waits of two threads held up together line up.
void noteRunnable(const std::string &what, qint64 waitedNs)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("%s %.6f\n", what.c_str(),
                double(now.tv_sec) + double(now.tv_nsec - waitedNs) / 1e9);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 1;

    // The watch: how long the window's thread goes without handling its timers, and the seconds
    // label as a player sees it.
    QTimer watch;
    QElapsedTimer sinceLastLook;
    qint64 waitedBefore = 0;
    qint64 faultsBefore = 0;
    qint64 longestGapMs = 0;
    QString shownSeconds;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 waited = waitedForACore();
        const qint64 faults = majorFaults();
        if (sinceLastLook.isValid()) {
            const qint64 gapMs = sinceLastLook.elapsed() - 5 - (waited - waitedBefore) / 1000000;
            if (faults != faultsBefore) {
                if (gapMs > 20)
                    noteRunnable("paged " + std::to_string(gapMs), waited - waitedBefore);
            } else {
                longestGapMs = std::max(longestGapMs, gapMs);
                if (gapMs > 20) // worth a look: when it happened
                    noteRunnable("held " + std::to_string(gapMs), waited - waitedBefore);
            }
        }
        sinceLastLook.start();
        waitedBefore = waited;
        faultsBefore = faults;
        const QString seconds = live::control<QLabel>("Form1", "Label4")->text();
        if (seconds != shownSeconds) {
            shownSeconds = seconds;
            live::noteTime(qPrintable(QStringLiteral("seconds ") + seconds));
        }
    });

    // Watched from the first turn of the event loop on, before the program reaches the desktop's
    // services: their first calls, and the Start click's, are the window's thread's too.
    QTimer::singleShot(0, qApp, [&] {
        sinceLastLook.start();
        waitedBefore = waitedForACore();
        faultsBefore = majorFaults();
        watch.start(5);
    });
    QTimer::singleShot(500, qApp, [&] {
        live::click("Form1", "Option8");
        QTest::keyClicks(live::control<QLineEdit>("Form1", "Text1"), QString::number(minutes));
        live::noteTime("start");
        live::click("Form1", "Command1");
        // The end alarm follows the last minute's five beeps and lasts four seconds.
        QTimer::singleShot(minutes * 60000 + 1500 + 4000 + 1000, qApp, [&] {
            watch.stop();
            std::printf("blocked %lld\n", static_cast<long long>(longestGapMs));
            std::fflush(stdout);
            live::click("Form1", "Command2");
        });
    });
    return app::run(application);
}
