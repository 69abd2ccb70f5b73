"""What a failed check says, and the checks the drivers share: waits with a bound, the lines the
program may say on standard error, and the beep patterns' rhythm and timing against the sound
server's own delay and the machine's own stalls."""

import re
import time

from harness import machine


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# The checks made once the case's own have passed (check_after): (condition, message).
_after = []


def check_after(condition, message):
    """A check whose verdict waits until the case's own checks have passed (cases.run_case
    makes it then): what it found is kept now, while what it looks at is still there."""
    _after.append((condition, message))


def checks_after():
    """The checks kept for after the case's own, taken: each attempt starts with none."""
    taken = list(_after)
    _after.clear()
    return taken


def wait_until(condition, timeout, message):
    """Polls condition until it gives a true value, which it returns; fails with message once
    timeout seconds have passed without one."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        check(time.monotonic() < deadline, message)
        time.sleep(0.05)
    return value


def sleep_until(moment):
    """Sleeps until the monotonic clock reads moment (at once if it is past)."""
    time.sleep(max(0.0, moment - time.monotonic()))


# The program's lines on standard error: the server gone (or never there), back, and unable to
# play the bell.
SAID_LOST = r"brimtide: lost the sound server \(.+\); beeping with the desktop's bell until it " \
            r"answers again"
SAID_NONE = r"brimtide: no sound server \(.+\); beeping with the desktop's bell"
SAID_BACK = r"brimtide: the sound server answers again; beeps play through it"
SAID_NO_BELL = r"brimtide: the sound server could not play the bell \(.+\); beeping with the " \
               r"desktop's bell"


def check_said(stderr, expected, label):
    """Standard error holds exactly the expected lines (patterns), in that order."""
    print(f"{label}: standard error: {stderr}")
    check(len(stderr) == len(expected)
          and all(re.fullmatch(pattern, line) for pattern, line in zip(expected, stderr)),
          f"{label}: standard error is not the {len(expected)} lines expected")


# How far a beep may stray from its pattern's rhythm, by the kind of sound server. PulseAudio
# starts a beep within a few milliseconds of the request. PipeWire's compatible server starts
# each one about 25 to 80 ms after it, through a new stream of its graph, and on a busy two-core
# machine one beep now and then starts up to 45 ms later or sooner than its neighbours.
RHYTHM_TOLERANCE = {"pulseaudio": 0.030, "pipewire": 0.050}

# The most the server's own delay (the reference sounds', audio.Recording.server_delay) may be,
# by the kind of server, for an attempt to be judged: every start's bound is that delay and
# ALLOWANCE. PulseAudio's was -4 to 1 ms on a quiet machine, PipeWire's 8 to 14 ms, and 25 to
# 80 ms on a busy two-core machine. Above these figures the server was held up by the machine,
# and a start bound widened by it could let a beep the program made that much late pass.
SERVER_DELAY_MOST = {"pulseaudio": 0.030, "pipewire": 0.100}

# What the program may add to the server's own delay before a sound starts: its hand-over to
# the sound thread, and how much one request of the server's may take longer than another's
# (PipeWire's vary by 20 ms and more on a busy machine). A sound the program starts 100 ms late
# is well past it.
ALLOWANCE = 0.05
# How much sooner than it was asked for a sound may seem to start: the recording's timeline is
# that exact.
EARLY = 0.02


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def stalls_said(first, last):
    """The machine's stalls from first to last, as a failure's message ends with them."""
    seen = machine.stalls(first, last)
    return f"; the machine's stalls meanwhile: {', '.join(seen)}" if seen else ""


def starts_on_time(onset, due, delay, allowance=ALLOWANCE):
    """Whether a sound due at `due` starts no sooner than it can, and no later than the server's
    own delay, measured in the same run, and what the program may add to it."""
    return -EARLY <= onset - due <= delay + allowance


def expect_start(onset, due, delay, label, allowance=ALLOWANCE):
    """A sound due at `due` starts on time (starts_on_time). Judged from a little before it was
    due to its start."""
    machine.judged(due - EARLY, onset, label)
    check(starts_on_time(onset, due, delay, allowance),
          f"{label} started {(onset - due) * 1000:.0f} ms after it was due; the server's own "
          f"delay is {delay * 1000:.0f} ms")


def expect_return(call, back, length, label, what):
    """A call at call that waits for length seconds (none: returns at once) returned at back:
    no sooner, and within 50 ms of it. Judged from when it was due to return."""
    machine.judged(call + length, back, f"{label}: {what}'s return")
    check(length <= back - call <= length + 0.05,
          f"{label}: {what}: returned {(back - call):.3f} s after the call, not {length} s")


def expect_pattern(onsets, count, gap, start, delay, label, server, first_allowance=ALLOWANCE):
    """count beeps, the pattern started at `start`: each on its own place on the grid (start
    plus i gaps, the first allowed first_allowance), each gap within what the kind of server
    allows, and no more and no fewer. The beeps are judged in order, so a beep that is late, or
    missing in the middle, fails as the first beep off its place; a wrong count is judged over
    the whole pattern."""
    recorded = f" ({len(onsets)} beeps recorded of {count})" if len(onsets) != count else ""
    for i, onset in enumerate(onsets[:count]):
        expect_start(onset, start + i * gap, delay, f"{label}: beep {i + 1}{recorded}",
                     allowance=first_allowance if i == 0 else ALLOWANCE)
        if i:
            between = onset - onsets[i - 1]
            check(abs(between - gap) <= RHYTHM_TOLERANCE[server],
                  f"{label}: gap {i} is {between * 1000:.0f} ms, not {gap * 1000:.0f}")
    if len(onsets) != count:
        machine.judged(start - EARLY, max(onsets[-1:] + [start + count * gap]), f"{label}'s count")
        check(False, f"{label}: {count} beeps expected, {len(onsets)} recorded: "
                     + ", ".join(f"{(t - start) * 1000:.0f}" for t in onsets)
                     + " ms after its start"
                     + stalls_said(start - EARLY, start + count * gap))


def check_minute_end_and_alarm(onsets, minute_end, delay, label, server, reconnects=False):
    """The last minute's five beeps from its end, then the end alarm's twenty, each on its place,
    in order (as expect_pattern judges one pattern). With reconnects, the minute's first beep is
    the first sound since the server was replaced, which makes a new connection and looks the
    bell up in the theme again: tens of milliseconds more (more in the sanitizer build), and at
    most 100 ms against the server's own delay."""
    print(f"{label}: {len(onsets)} beeps; the first {onsets[0] - minute_end:+.3f} s off the "
          f"minute's end" if onsets else f"{label}: silence")
    places = [(minute_end + 0.3 * i, f"{label}, the minute's signal: beep {i + 1}")
              for i in range(5)]
    places += [(minute_end + 1.5 + 0.2 * i, f"{label}, the end alarm: beep {i + 1}")
               for i in range(20)]
    recorded = f" ({len(onsets)} beeps recorded of 25)" if len(onsets) != 25 else ""
    for k, onset in enumerate(onsets[:25]):
        due, name = places[k]
        expect_start(onset, due, delay, name + recorded,
                     allowance=0.1 if reconnects and k == 0 else ALLOWANCE)
        if k:
            gap, between = due - places[k - 1][0], onset - onsets[k - 1]
            check(abs(between - gap) <= RHYTHM_TOLERANCE[server],
                  f"{name}: {between * 1000:.0f} ms after the beep before it, not "
                  f"{gap * 1000:.0f}")
    if len(onsets) != 25:
        machine.judged(minute_end - EARLY, minute_end + 5.5, f"{label}: the count")
        check(False, f"{label}: 25 beeps expected, {len(onsets)} recorded: "
              + ", ".join(f"{t - minute_end:+.3f}" for t in onsets) + " s off the minute's end"
              + stalls_said(minute_end - 1, minute_end + 7))
