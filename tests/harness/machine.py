"""How a real-time check is judged: by its plain bound, in an attempt the machine did not disturb.

Every timed check says which stretch of time its verdict depends on (judged(): a beep from its
place on the grid to its onset, a gap's two beeps, a hold of the window's thread past its bound,
an exit from the click to the end). A case keeps to two cores (keep_to_cores), and machine_watch
(tests/support/machine_watch.cpp) watches them at real-time priority, so that a load does not
delay it: a core held DISTURBANCE or longer is a stall of the machine, the host's or the
kernel's. An attempt whose judged stretches met such a stall is void, passed or failed, and the
case runs again (cases.run_case); a failure in an attempt that met none is final. Nothing is ever
taken off a bound.

A case is watched when BRIMTIDE_MACHINE_WATCH names the watcher, as CTest does for every driver;
with none, no stall is known and every attempt is judged."""

import contextlib
import os

# A core held this long or longer disturbs a check. machine_watch, at real-time priority, was
# measured running late by less than 2 ms on two idle cores (twice in 3 minutes), never by 1 ms
# or more with `yes` keeping one of the two busy, and by at most 4.3 ms beside a two-core build
# at nice 19; the host held other cores of the same machine for 5 to 16 ms four times a minute,
# and for 20 to 90 ms on the two-core machines of earlier runs. So 5 ms is above the watcher's
# own noise, and well below what the tightest bound (30 ms) leaves a right program.
DISTURBANCE = 0.005

# The most cores a case runs on: as many as the machines the program is tried on have.
CORES = 2

# (start, end, core) in monotonic seconds, as the watcher saw them.
_stalls = []
# This attempt's judged stretches: (first, last, what).
_stretches = []
# The watcher, while it runs, and how it ended if it ended before the case did.
_watcher = None
_ended_early = None


class Disturbance:
    """A stall of the machine in a judged stretch: what voids an attempt."""

    def __init__(self, ms, at, core, what):
        self.ms, self.at, self.core, self.what = ms, at, core, what

    def __str__(self):
        return (f"the machine stalled {self.ms:.0f} ms (core {self.core}, until {self.at:.3f}) "
                f"in {self.what}")


def _note(line):
    parts = line.split()
    if len(parts) == 4 and parts[0] == "machine":
        end = float(parts[2])
        _stalls.append((end - float(parts[1]) / 1000, end, int(parts[3])))


def keep_to_cores():
    """Keeps this process, and so the whole case (the program, the servers, the harness and the
    watcher), to the CORES cores that were the least busy a moment ago: the cores the watcher
    watches are the ones that matter, and a bigger machine is judged as the two-core machines the
    program is tried on. The others' load is another run's, or a build's. BRIMTIDE_CORES
    ("0,1") chooses them instead."""
    import time
    allowed = sorted(os.sched_getaffinity(0))
    chosen = os.environ.get("BRIMTIDE_CORES")
    if chosen:
        # Chosen by hand, to try a case beside a load of one's own on those cores.
        os.sched_setaffinity(0, [int(core) for core in chosen.split(",")])
        return
    if len(allowed) <= CORES:
        return

    def busy():
        with open("/proc/stat") as stat:
            rows = [line.split() for line in stat if line.startswith("cpu")
                    and line[3].isdigit()]
        # user, nice, system, irq, softirq, steal: everything but idle and iowait.
        return {int(row[0][3:]): sum(int(row[i]) for i in (1, 2, 3, 6, 7, 8)) for row in rows}
    before = busy()
    time.sleep(0.2)
    after = busy()
    quiet = sorted(allowed, key=lambda core: (after.get(core, 0) - before.get(core, 0), core))
    os.sched_setaffinity(0, quiet[:CORES])


def watcher_pid():
    return _watcher.process.pid if _watcher else None


@contextlib.contextmanager
def watching():
    """Watches the machine while the block runs, when the environment names the watcher."""
    # Here, not above: the checks consult this module, and the process module uses the checks.
    from harness.checks import Failure, check
    from harness.process import Program, tool_env
    global _watcher, _ended_early
    watch = os.environ.get("BRIMTIDE_MACHINE_WATCH")
    if not watch:
        yield
        return
    try:
        _watcher = Program([watch, f"{DISTURBANCE * 1000:g}"], tool_env(), on_line=_note)
    except OSError as error:
        raise Failure(f"the machine's watcher {watch} cannot run: {error}") from None
    with _watcher:
        try:
            yield
        finally:
            # A watcher that ended early saw only part of the case, whether it passed or not.
            status = _watcher.process.poll()
            if status is not None:
                _ended_early = " ".join(filter(None, [f"status {status}",
                                                      _watcher.stderr.strip()]))
        check(_ended_early is None, f"the machine's watcher ended early, with {_ended_early}")


def begin_attempt():
    _stretches.clear()


def judged(first, last, what):
    """The verdict of the check being made depends on the machine from first to last (monotonic
    seconds): a stall there voids the attempt."""
    _stretches.append((min(first, last), max(first, last), what))


def disturbance():
    """The longest stall that met one of this attempt's judged stretches, or None."""
    import time
    # A stall is said once the watcher runs again: one that was still going on as the last
    # stretch ended is in by a tenth of a second after it, and one in the last 50 ms too.
    last = max((end for _, end, _ in _stretches), default=0.0)
    time.sleep(max(0.05, last + 0.1 - time.monotonic()))
    met = [Disturbance((end - start) * 1000, end, core, what)
           for start, end, core in list(_stalls) for first, last, what in _stretches
           if start < last and end > first]
    return max(met, key=lambda found: found.ms, default=None)


def stalls(first, last):
    """The stalls that overlap the stretch from first to last, as a failure's message lists
    them: "MS ms at T" each."""
    return [f"{(end - start) * 1000:.0f} ms until {end:.3f} (core {core})"
            for start, end, core in sorted(_stalls) if end > first and start < last]


def not_real_time():
    """What the watcher said when it could not run at real-time priority, else None: a load
    delays it then, and it sees the load's stalls as the machine's (see machine_watch.cpp)."""
    said = _watcher.stderr.strip() if _watcher else ""
    return said if "not at real-time priority" in said else None


def said(every=False):
    """What the watch saw: how many stalls and the longest, or with every, each of them (for
    a failed case's record)."""
    if _watcher is None:
        return "the machine was not watched"
    if _ended_early is not None:
        return f"the machine's watcher ended early, with {_ended_early}"
    seen = sorted(_stalls)
    # Without root the watcher runs at an ordinary priority, and a load delays it too.
    priority = "; " + _watcher.stderr.strip() if _watcher.stderr.strip() else ""
    if not seen:
        return "the machine's stalls: none seen" + priority
    longest = max(end - start for start, end, _ in seen)
    if not every:
        return f"the machine's stalls: {len(seen)}, the longest {longest * 1000:.0f} ms" + priority
    return "the machine's stalls (ms until monotonic s, core): " + ", ".join(
        f"{(end - start) * 1000:.0f} until {end:.3f} ({core})" for start, end, core in seen) \
        + priority
