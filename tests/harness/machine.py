"""The machine's own stalls over a case, as machine_watch sees them on every core (see
tests/sound/machine_watch.cpp): stretches in which a thread that asks for almost nothing could
not run on its core, held there by the host that runs this virtual machine, or by the kernel.
A timed check takes the stalls that fall in what it times off the program's part. They are
pooled over the cores: the program's threads move between them.

A case is watched when BRIMTIDE_MACHINE_WATCH names the watcher (CMake, the bench and the
package checks set it for the sound cases); with none, no stall is known, nothing is taken off,
and a failed case says the machine was not watched."""

import contextlib
import os

# (start, end) in monotonic seconds, in the order they were seen.
_stalls = []
# Whether a watcher ran, and how it ended if it ended before the case did.
_watched = False
_ended_early = None


def _note(line):
    parts = line.split()
    if len(parts) == 3 and parts[0] == "machine":
        end = float(parts[2])
        _stalls.append((end - float(parts[1]) / 1000, end))


@contextlib.contextmanager
def watching():
    """Watches the machine while the block runs, when the environment names the watcher."""
    # Here, not above: the checks consult this module, and the process module uses the checks.
    from harness.checks import Failure, check
    from harness.process import Program
    global _watched, _ended_early
    watch = os.environ.get("BRIMTIDE_MACHINE_WATCH")
    if not watch:
        yield
        return
    try:
        watcher = Program([watch], dict(os.environ), on_line=_note)
    except OSError as error:
        raise Failure(f"the machine's watcher {watch} cannot run: {error}") from None
    _watched = True
    with watcher:
        try:
            yield
        finally:
            # A watcher that ended early saw only part of the case, whether it passed or not.
            status = watcher.process.poll()
            if status is not None:
                _ended_early = " ".join(filter(None, [f"status {status}",
                                                      watcher.stderr.strip()]))
        check(_ended_early is None, f"the machine's watcher ended early, with {_ended_early}")


def stalled(first, last):
    """Seconds of the stretch from first to last that the machine's stalls cover, on whichever
    core they were seen; a stretch covered twice counts once."""
    covered, reach = 0.0, first
    for start, end in sorted(_stalls):
        start, end = max(start, reach), min(end, last)
        if end > start:
            covered += end - start
            reach = end
    return covered


# The most of the machine's stalls one timed check takes off: the longest stalls seen on the
# 2-core machines the tests were tried on lasted 90 ms. Past that the machine is too busy to
# judge the program on, and it is judged all the same.
MOST_EXCUSED = 0.1


def excused(first, last):
    """What a timed check of the stretch from first to last takes off for the machine's
    stalls: the seconds they cover (stalled), up to MOST_EXCUSED."""
    return min(stalled(first, last), MOST_EXCUSED)


def stalls(first, last):
    """The stalls that overlap the stretch from first to last: (milliseconds, end)."""
    return [((end - start) * 1000, end) for start, end in sorted(_stalls)
            if end > first and start < last]


def said(every=False):
    """What the watch saw: how many stalls and the longest, or with every, each of them (for
    a failed case's record)."""
    if not _watched:
        return "the machine was not watched"
    if _ended_early is not None:
        return f"the machine's watcher ended early, with {_ended_early}"
    seen = sorted(_stalls)
    if not seen:
        return "the machine's stalls: none seen"
    if not every:
        longest = max(end - start for start, end in seen)
        return f"the machine's stalls: {len(seen)}, the longest {longest * 1000:.0f} ms"
    return "the machine's stalls (ms until monotonic s): " + ", ".join(
        f"{(end - start) * 1000:.0f} until {end:.2f}" for start, end in seen)
