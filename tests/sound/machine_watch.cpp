// The machine's own stalls, for as long as it runs: a thread on each core the harness may use
// asks to run every 5 ms, and each time it runs more than 10 ms late it prints
//
//   machine MS T
//
// MS the milliseconds it ran late, T the monotonic time it ran again. Nothing in the program can
// cause such a wait: a virtual machine's host that takes a core away, or is slow to wake it,
// holds every thread on that core, and a thread that has just woken is handed a core within a
// few milliseconds by a healthy scheduler, however busy the core. A host's stall shows up in
// the guest either way: as a late wake-up, or as time a woken thread spent queued for its
// core, so both count here. The harness takes these stalls off the program's waits and
// timings.
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

[[noreturn]] void watchCore(int core)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(core, &only);
    pthread_setaffinity_np(pthread_self(), sizeof only, &only);
    constexpr double kPeriod = 0.005;
    double asked = monotonicSeconds();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kPeriod));
        const double ran = monotonicSeconds();
        const double lateMs = (ran - asked - kPeriod) * 1000;
        if (lateMs > 10) {
            // One call, so that the lines of two cores never mix.
            std::printf("machine %.0f %.6f\n", lateMs, ran);
            std::fflush(stdout);
        }
        asked = ran;
    }
}

} // namespace

int main()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    std::vector<std::thread> watchers;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &cores))
            watchers.emplace_back(watchCore, core);
    }
    // Until the harness ends it.
    for (std::thread &watcher : watchers)
        watcher.join();
}
