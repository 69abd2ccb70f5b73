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
// the kernel. Without root they take the highest real-time priority RLIMIT_RTPRIO allows, and
// where it allows none, the least niceness RLIMIT_NICE allows, and say so on standard error
// ("machine_watch: not at real-time priority (...), at niceness N"); the load then delays them
// too.
//
// It ends with the process that started it (the harness), however that one ends.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
    // Every thread made after this inherits the priority: the highest, or the highest that
    // RLIMIT_RTPRIO allows a process without the privilege to ignore it.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_max(SCHED_FIFO);
    int refused = sched_setscheduler(0, SCHED_FIFO, &priority) == 0 ? 0 : errno;
    rlimit limit{};
    if (refused == EPERM && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        priority.sched_priority
            = int(std::min<rlim_t>(limit.rlim_cur, rlim_t(priority.sched_priority)));
        refused = sched_setscheduler(0, SCHED_FIFO, &priority) == 0 ? 0 : errno;
        if (!refused) {
            std::fprintf(stderr, "machine_watch: at real-time priority %d, the most allowed\n",
                         priority.sched_priority);
        }
    }
    if (refused) {
        // The least niceness allowed: 20 less RLIMIT_NICE, and never more than now.
        int nice = getpriority(PRIO_PROCESS, 0);
        if (getrlimit(RLIMIT_NICE, &limit) == 0) {
            const rlim_t allowed = limit.rlim_cur == RLIM_INFINITY ? 40 : limit.rlim_cur;
            const int least = std::max(-20, 20 - int(std::min<rlim_t>(allowed, 40)));
            if (least < nice && setpriority(PRIO_PROCESS, 0, least) == 0)
                nice = least;
        }
        std::fprintf(stderr, "machine_watch: not at real-time priority (%s), at niceness %d\n",
                     std::strerror(refused), nice);
    }
    std::fflush(stderr);
    std::vector<std::thread> watchers;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &cores))
            watchers.emplace_back(watchCore, core, atLeastMs);
    }
    // Until the harness ends it.
    for (std::thread &watcher : watchers)
        watcher.join();
}
