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

# What the program may add to the server's own delay before a sound starts: its hand-over to
# the sound thread, and how much one request of the server's may take longer than another's
# (PipeWire's vary by 20 ms and more on a busy machine). A sound the program starts 100 ms late
# is well past it.
ALLOWANCE = 0.05


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def stalls_in_gap(earlier, later, gap):
    """The stretch whose stalls of the machine can explain two beeps meant to sound gap
    seconds apart, at earlier and later, being further apart or closer: a stall holds back the
    beep after it. So a gap too long is the later beep's, held in the gap, and a gap too short
    the earlier one's, held in the gap before it."""
    return (earlier, later) if later - earlier > gap else (earlier - gap, earlier)


def off_rhythm(earlier, later, gap, server):
    """Whether two beeps meant to sound gap seconds apart, at earlier and later, are further
    from it than the kind of server allows and the machine's stalls explain (stalls_in_gap)."""
    stalled = machine.excused(*stalls_in_gap(earlier, later, gap))
    return abs(later - earlier - gap) > RHYTHM_TOLERANCE[server] + stalled


def stalls_said(first, last):
    """The machine's stalls from first to last, as a failure's message ends with them."""
    stalled = machine.stalled(first, last)
    if not stalled:
        return ""
    capped = f" (at most {machine.MOST_EXCUSED * 1000:.0f} ms is taken off)" \
        if stalled > machine.MOST_EXCUSED else ""
    return f"; the machine stalled {stalled * 1000:.0f} ms meanwhile{capped}"


def expect_pattern(onsets, count, gap, label, server):
    """count beeps, gap seconds apart within what the kind of server allows."""
    check(len(onsets) == count, f"{label}: {count} beeps expected, {len(onsets)} recorded")
    for i, g in enumerate(gaps(onsets)):
        check(not off_rhythm(onsets[i], onsets[i + 1], gap, server),
              f"{label}: gap {i + 1} is {g * 1000:.0f} ms, not {gap * 1000:.0f}"
              + stalls_said(*stalls_in_gap(onsets[i], onsets[i + 1], gap)))


def starts_on_time(onset, call, delay, allowance=ALLOWANCE):
    """Whether a sound asked for at call starts no sooner than it can, and no later than the
    server's own delay, measured in the same run, what the program may add to it, and the
    machine's stalls in between."""
    return -0.02 <= onset - call <= delay + allowance + machine.excused(call, onset)


def expect_return(call, back, length, label, what):
    """A call at call that waits for length seconds (none: returns at once) returned at back:
    no sooner, and within 50 ms of it, and of the machine's stalls after it was due."""
    check(length <= back - call <= length + 0.05 + machine.excused(call + length, back),
          f"{label}: {what}: returned {(back - call):.3f} s after the call, not {length} s"
          + stalls_said(call + length, back))


def expect_start(onset, call, delay, label, allowance=ALLOWANCE):
    """A sound asked for at call starts on time (starts_on_time)."""
    late = onset - call
    check(starts_on_time(onset, call, delay, allowance),
          f"{label} started {late * 1000:.0f} ms after it was due; the server's own delay is "
          f"{delay * 1000:.0f} ms" + stalls_said(call, onset))


def expect_pattern_after_reconnect(onsets, start, gap, delay, label, server):
    """A pattern started at `start` whose first beep also makes a new connection to the server
    and looks the bell up in the theme again, which takes tens of milliseconds (more in the
    sanitizer build).
    Against the server's own delay that beep may come at most 100 ms late: the program drops a
    sound only past 150 ms. The others keep the pattern's rhythm, each on its time as the
    server allows: a connection that plays every beep late fails here."""
    expect_pattern(onsets[1:], len(onsets) - 1, gap, label, server)
    expect_start(onsets[0], start, delay, f"{label}: the first beep", allowance=0.1)
    for i in range(1, len(onsets)):
        expect_start(onsets[i], start + gap * i, delay, f"{label}: beep {i + 1}")


def check_minute_end_and_alarm(onsets, minute_end, delay, label, server, reconnects=False,
                               spread=0.0):
    """The last minute's five beeps from its end, then the end alarm. With reconnects, the
    minute's first beep is the first sound since the server was replaced. Where the minute's end
    is known only to lie between minute_end and spread seconds later, the first beep is allowed
    that much more."""
    print(f"{label}: {len(onsets)} beeps; the first {onsets[0] - minute_end:+.3f} s off the "
          f"minute's end" if onsets else f"{label}: silence")
    if len(onsets) != 25:
        heard = ", ".join(f"{t - minute_end:+.3f}" for t in onsets)
        stalls = ", ".join(f"{ms:.0f} ms until {t - minute_end:+.3f} s"
                           for ms, t in machine.stalls(minute_end - 1, minute_end + 7))
        check(False, f"{label}: 25 beeps expected, {len(onsets)} recorded"
              + (f", {heard} s off the minute's end" if heard else "")
              + f"; the machine's stalls meanwhile: {stalls or 'none'}")
    if reconnects:
        expect_pattern_after_reconnect(onsets[:5], minute_end, 0.3, delay,
                                       f"{label}, the minute's signal", server)
    else:
        expect_pattern(onsets[:5], 5, 0.3, f"{label}, the minute's signal", server)
        expect_start(onsets[0], minute_end, delay, f"{label}: the minute's first beep",
                     allowance=ALLOWANCE + spread)
    expect_pattern(onsets[5:], 20, 0.2, f"{label}, the end alarm", server)
    check(not off_rhythm(onsets[4], onsets[5], 0.3, server),
          f"{label}: the end alarm came {(onsets[5] - onsets[4]) * 1000:.0f} ms after the last "
          f"minute beep, not 300 ms" + stalls_said(*stalls_in_gap(onsets[4], onsets[5], 0.3)))
