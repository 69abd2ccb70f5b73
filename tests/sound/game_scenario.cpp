// A whole custom game with "Beep 5 Times", played as a user would on the real program through
// its own start-up function: type the minutes into the custom box, click Start, and click "EXIT"
// once the end alarm is over.
//
//   game_scenario [MINUTES]    a game of MINUTES minutes, 1 by default
//
// Prints, in monotonic seconds, the Start click ("start T") and every change of the seconds
// label ("seconds TEXT T"); each wait of the window's thread past 20 ms ("held MS T", or "paged
// MS T" when the thread had to read its own code back from the disk meanwhile), and at the end
// the longest ("blocked MS"): how long a timer that asks every 5 ms waited past its time. And the
// processor time the process has used ("cpu S") a second into the first minute and a second
// before its end: a minute of counting. The machine's own stalls are the harness's to watch
// (machine_watch.cpp): an attempt in which one met a hold over its bound is made again.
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 1;

    // The watch: how long the window's thread goes without handling its timers, and the seconds
    // label as a player sees it.
    QTimer watch;
    QElapsedTimer sinceLastLook;
    qint64 faultsBefore = 0;
    qint64 longestGapMs = 0;
    QString shownSeconds;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 faults = majorFaults();
        if (sinceLastLook.isValid()) {
            const qint64 gapMs = sinceLastLook.elapsed() - 5;
            longestGapMs = std::max(longestGapMs, gapMs);
            if (gapMs > 20) { // worth a look: when it happened
                const std::string kind = faults != faultsBefore ? "paged " : "held ";
                live::noteTime((kind + std::to_string(gapMs)).c_str());
            }
        }
        sinceLastLook.start();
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
        faultsBefore = majorFaults();
        watch.start(5);
    });
    QTimer::singleShot(500, qApp, [&] {
        live::click("Form1", "Option8");
        QTest::keyClicks(live::control<QLineEdit>("Form1", "Text1"), QString::number(minutes));
        live::noteTime("start");
        live::click("Form1", "Command1");
        QTimer::singleShot(1000, qApp, [] { live::noteCpu(); });
        QTimer::singleShot(59000, qApp, [] { live::noteCpu(); });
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
