"""The machine's own stalls over a case, as machine_watch sees them on every core (see
tests/sound/machine_watch.cpp): stretches in which no thread on a core could run, whatever it
was, because the host that runs this virtual machine held that core. A timed check takes the
stalls that fall in what it times off the program's part: they are nobody's in the program.

A case is watched when BRIMTIDE_MACHINE_WATCH names the watcher (CMake sets it for the sound
cases); with none, no stall is known and nothing is taken off."""

import contextlib
import os

# (start, end) in monotonic seconds, in the order they were seen.
_stalls = []


def _note(line):
    parts = line.split()
    if len(parts) == 3 and parts[0] == "machine":
        end = float(parts[2])
        _stalls.append((end - float(parts[1]) / 1000, end))


@contextlib.contextmanager
def watching():
    """Watches the machine while the block runs, when the environment names the watcher."""
    # Here, not above: the checks consult this module, and the process module uses the checks.
    from harness.process import Program
    watch = os.environ.get("BRIMTIDE_MACHINE_WATCH")
    if not watch:
        yield
        return
    with Program([watch], dict(os.environ), on_line=_note):
        yield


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


def stalls(first, last):
    """The stalls that overlap the stretch from first to last: (milliseconds, end)."""
    return [((end - start) * 1000, end) for start, end in sorted(_stalls)
            if end > first and start < last]
