// The machine's own stalls, for as long as it runs: a thread on each core the harness may use
// asks to run every 5 ms, and each time it runs more than 10 ms late it prints
//
//   machine MS T
//
// MS the milliseconds it ran late, T the monotonic time it ran again. A thread that asks for so
// little is handed its core within a few milliseconds of waking, on a machine as busy as the
// tests' (a core kept busy by another program, and the case's few processes, the program's
// among them): one held 10 ms and more was held by the machine. A virtual machine's host that
// takes a core away, or the whole machine, for tens of milliseconds holds every thread there,
// and shows up in the guest either as a late wake-up or as time a woken thread spent queued for
// its core; so both count here. The harness takes these stalls off the program's waits and
// timings.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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
    if (const int error = pthread_setaffinity_np(pthread_self(), sizeof only, &only)) {
        std::fprintf(stderr, "machine_watch: cannot keep a thread on core %d: %s\n", core,
                     std::strerror(error));
        std::fflush(stderr);
        _exit(1);
    }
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
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
        std::perror("machine_watch: sched_getaffinity");
        return 1;
    }
    std::vector<std::thread> watchers;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &cores))
            watchers.emplace_back(watchCore, core);
    }
    // Until the harness ends it.
    for (std::thread &watcher : watchers)
        watcher.join();
}
