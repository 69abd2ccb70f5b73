// The machine's own stalls, for as long as it runs: a thread on each core the harness may use
// asks to run every millisecond, and each time it runs at least MS_AT_LEAST (2) milliseconds
// late it prints
//
//   machine MS T CORE
//
// MS the milliseconds it ran late, T the monotonic time it ran again, CORE its core. As root the
// threads run at real-time priority (SCHED_FIFO): a woken watcher takes its core from any other
// thread at once, so a load of ordinary programs on that core does not delay it, and what it
// sees late is the machine itself: the host that runs this virtual machine holding the core, or
// the kernel. Without root they run at the least niceness allowed and say so on standard error
// ("machine_watch: not at real-time priority"); the load then delays them too.
//
// It ends with the process that started it (the harness), however that one ends.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

[[noreturn]] void watchCore(int core, double atLeastMs)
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
    constexpr long kPeriodNs = 1000000;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (;;) {
        due.tv_nsec += kPeriodNs;
        if (due.tv_nsec >= 1000000000) {
            due.tv_nsec -= 1000000000;
            ++due.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) { }
        const double ran = monotonicSeconds();
        const double lateMs = (ran - double(due.tv_sec) - double(due.tv_nsec) / 1e9) * 1000;
        if (lateMs >= atLeastMs) {
            // One call, so that the lines of two cores never mix.
            std::printf("machine %.1f %.6f %d\n", lateMs, ran, core);
            std::fflush(stdout);
            // The next turn is a period from now: a stall is reported once, not as the turns it
            // swallowed.
            clock_gettime(CLOCK_MONOTONIC, &due);
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Ends with the harness, should the harness be killed before it can end this.
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        return 1;
    const double atLeastMs = argc > 1 ? std::atof(argv[1]) : 2.0;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
        std::perror("machine_watch: sched_getaffinity");
        return 1;
    }
    // Every thread made after this inherits the priority.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) {
        std::fprintf(stderr, "machine_watch: not at real-time priority (%s)\n",
                     std::strerror(errno));
        std::fflush(stderr);
    }
    std::vector<std::thread> watchers;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &cores))
            watchers.emplace_back(watchCore, core, atLeastMs);
    }
    // Until the harness ends it.
    for (std::thread &watcher : watchers)
        watcher.join();
}
