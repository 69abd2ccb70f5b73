#!/usr/bin/env python3
"""Records what the program really sounds like and checks it.

Each case starts a private sound server with a null sink (no hardware, a socket in a temporary
folder): PulseAudio, or PipeWire with its PulseAudio-compatible server. It records the sink's
monitor with parec, runs a program that sounds through libcanberra, and finds the sound onsets in
the recording: the level rising above -45 dBFS after at least 50 ms of quiet.

    soundcheck.py CASE --probe PATH --game PATH --reference PATH [--server pulseaudio|pipewire]

Each case is a function of this file, named as the case is, and declared with what CTest needs
(harness/cases.py): most run against PulseAudio and against PipeWire's PulseAudio-compatible
server, as Debian 12's desktops run it.
"""

import itertools
import math
import os
import re
import shutil
import statistics
import sys
import time
import typing

from harness import machine
from harness.audio import RATE, Recording, dominant_frequency, energy, peak, spans, write_tone
from harness.cases import Cases, Void
from harness.checks import (ALLOWANCE, EARLY, SAID_BACK, SAID_LOST, SAID_NO_BELL, SAID_NONE, check,
                            check_minute_end_and_alarm, check_said, expect_pattern, expect_return,
                            expect_start, gaps, sleep_until)
from harness.mocks import portal, screen_saver
from harness.process import Program, program_env
from harness.recorded import (EVERY_SERVER, PULSEAUDIO, add_server_argument, check_server,
                              private_env, recorded, restart_during)
from harness.sandbox import SessionBus, SoundServer, XServer, XSettingsManager

cases = Cases("sound", timeout=90)

# The servers a case runs against (harness/recorded.py): PulseAudio alone, or both.
BOTH = EVERY_SERVER
# The sanitizer pass repeats a case against PulseAudio alone: the program's code is the same
# against either server. It leaves out the long games (sanitizer=False) but the restart, which
# tears a connection down and makes a new one mid-game: the short cases take the sound thread
# through a stalled server, and the exit cases (inhibit_check.py) take the program's end from
# inside a pattern and past a hung server or a slow screen saver. That is where memory errors
# would be.
SANITIZED = ("",)


def describe(onsets, call):
    """The onsets, in ms after call."""
    return ", ".join(f"{(t - call) * 1000:.0f}" for t in onsets) + " ms after the call"


def check_said_once(stderr, label):
    """The server was lost once and answered again, and the program said each, once."""
    check_said(stderr, [SAID_LOST, SAID_BACK], label)


def check_live_window(events, label, until):
    """The window's thread was never held up more than 50 ms, whether it read its own code back
    from the disk meanwhile or not, and the seconds label counted on throughout. Each hold over
    the bound is judged over its own stretch: the machine's stalls can only lengthen a hold."""
    holds = [(float(ms), t, kind) for kind in ("held", "paged") for ms, t in events.get(kind, [])]
    start = events["start"][0]
    # Waits of 20 ms or less go unnoted, and the longest wait is one of them when none was noted.
    longest = max([min(float(events["blocked"][0]), 20.0)] + [ms for ms, _, _ in holds])
    changes = [t for _, t in events["seconds"] if t <= until]
    stood = max(gaps(changes), default=math.inf)
    print(f"{label}: the window's thread was held up {longest:.0f} ms at most; the seconds label "
          f"changed {len(changes)} times, at most {stood:.2f} s apart; "
          + (", ".join(f"{kind} {ms:.0f} ms at {t - start:+.2f} s" for ms, t, kind in holds)
             or "no wait past 20 ms"))
    for ms, t, kind in holds:
        if ms > 50:
            machine.judged(t - ms / 1000, t, f"{label}: the window's thread {kind} {ms:.0f} ms")
    check(longest <= 50, f"{label}: the window's thread was held up {longest:.0f} ms")
    # A minute's signal shows "0" for its 1.5 s; anything longer is a frozen window.
    check(stood <= 1.6, f"{label}: the seconds label stood still for {stood:.2f} s")


# The most processor time the program may take over a pattern of beeps, as a share of the
# pattern's length: its beeps are the server's work, and its waits sleep. A wait that spins
# takes the whole of a core.
PATTERN_CPU = 0.15
# And over a minute of counting: a label redrawn once a second.
MINUTE_CPU = 0.05


def expect_cpu(used, seconds, most, label):
    share = used / seconds
    print(f"{label}: the program used {used * 1000:.0f} ms of processor time in {seconds:.1f} s "
          f"({share * 100:.1f} %)")
    check(share <= most, f"{label}: the program used {share * 100:.0f} % of a core, not at "
                         f"most {most * 100:.0f} %")


def pattern(args, folder, mode, count, gap, length):
    events, found, _, delay = recorded(args, folder, [args.probe, mode])
    call, back = events["call"][0], events["return"][0]
    onsets = [s for s, _ in found]
    print(f"{mode}: onsets {describe(onsets, call)}; returned after {(back - call) * 1000:.0f} ms; "
          f"each beep sounds for {max(e - s for s, e in found) * 1000:.0f} ms at most")
    expect_pattern(onsets, count, gap, call, delay, mode, args.server)
    expect_return(call, back, length, mode, "the pattern")
    before, after = events["cpu"]
    expect_cpu(after - before, back - call, PATTERN_CPU, mode)


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def five(args, folder):
    pattern(args, folder, "five", 5, 0.3, 1.5)


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def ten(args, folder):
    pattern(args, folder, "ten", 10, 0.2, 2.0)


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def alarm(args, folder):
    pattern(args, folder, "alarm", 20, 0.2, 4.0)


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def overlap(args, folder):
    events, found, _, _ = recorded(args, folder, [args.probe, "overlap"])
    call = events["call"][0]
    # A stall can split a sound or hold one back: judged from the call to the last sound's end.
    machine.judged(call - EARLY, max([end for _, end in found] + [call + 0.3]), "overlap")
    check(len(found) == 1, f"overlap: one stretch of sound expected, {len(found)} recorded")
    start, end = found[0]
    print(f"overlap: sound from {(start - call) * 1000:.0f} to {(end - call) * 1000:.0f} ms")
    # One bell stays above the threshold for about 0.11 s. The second, 50 ms later, mixes in and
    # the sound ends at about 0.16 s; queued behind the first it would end after 0.21 s, and with
    # one of them lost at 0.11 s.
    check(end - start < 0.2, "overlap: the second beep waited for the first")
    check(end - start > 0.13, "overlap: a beep was lost")


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def wav(args, folder):
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 0.5)
    events, found, _, delay = recorded(args, folder, [args.probe, "wav", path])
    call, back = events["call"][0], events["return"][0]
    machine.judged(call - EARLY, max([end for _, end in found] + [call + 0.6]), "wav: the sound")
    check(len(found) == 1, f"wav: one stretch of sound expected, {len(found)} recorded")
    start, end = found[0]
    print(f"wav: returned after {(back - call) * 1000:.1f} ms; sound from "
          f"{(start - call) * 1000:.0f} ms for {(end - start) * 1000:.0f} ms")
    expect_return(call, back, 0, "wav", "PlaySound")
    expect_start(start, call, delay, "wav: the sound")
    check(abs((end - start) - 0.5) <= 0.06, "wav: the sound did not last about 0.5 s")


def silent(args, folder, path, label):
    """PlaySound of a WAV at path that cannot be played returns at once, and nothing sounds."""
    events, found, _, _ = recorded(args, folder, [args.probe, "wav", path])
    call, back = events["call"][0], events["return"][0]
    print(f"{label}: returned after {(back - call) * 1000:.1f} ms; {len(found)} sounds recorded")
    expect_return(call, back, 0, label, "PlaySound")
    check(not found, f"{label}: something was played")


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def wav_missing(args, folder):
    silent(args, folder, os.path.join(folder, "drink.wav"), "wav-missing")


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def wav_empty(args, folder):
    path = os.path.join(folder, "drink.wav")
    open(path, "wb").close()
    silent(args, folder, path, "wav-empty")


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def wav_not_wav(args, folder):
    path = os.path.join(folder, "drink.wav")
    shutil.copy("/usr/share/sounds/freedesktop/stereo/bell.oga", path)
    silent(args, folder, path, "wav-not-wav")


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def wav_replaced(args, folder):
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 2.0)
    events, found, samples, _ = recorded(args, folder, [args.probe, "wav-twice", path], tail=0.3)
    first, second = events["call"]
    check(len(found) == 1, f"wav-replaced: one stretch of sound expected, {len(found)} recorded")
    start, end = found[0]
    # The reference sounds after it are not the WAV's.
    samples = samples[:int((spans(samples)[0][1] + 0.05) * RATE)]
    print(f"wav-replaced: sound from {(start - first) * 1000:.0f} ms to "
          f"{(end - first) * 1000:.0f} ms after the first call; peak {peak(samples):.2f}")
    # The second play's sound ends 2 s after its call: whatever holds it up from its call on
    # moves its end.
    late = end - (second + 2.0)
    machine.judged(second, end, "wav-replaced: the second play's end")
    check(-0.1 <= late <= 0.1, "wav-replaced: the second play did not replace the first")
    check(peak(samples) < 0.6, "wav-replaced: two plays were layered")


def falls_back(args, env, label, said):
    """A pattern with no server to play it on keeps its time all the same, beeping with the
    desktop's bell, and standard error says exactly `said`."""
    with Program([args.probe, "five"], env) as program:
        events, lines = program.finish(30)
    call, back = events["call"][0], events["return"][0]
    print(f"{label}: returned after {(back - call) * 1000:.0f} ms")
    expect_return(call, back, 1.5, label, "the pattern")
    check_said(lines, said, label)


@cases.case(variants=PULSEAUDIO)
def no_server(args, folder):
    env = program_env(folder, sound=f"unix:{folder}/nothing-here", PULSE_COOKIE="/dev/null")
    falls_back(args, env, "no-server", [SAID_NONE])


@cases.case(variants=PULSEAUDIO, labels=["long"], timeout=400, sanitizer=False)
def game(args, folder):
    events, found, _, delay = recorded(args, folder, [args.game], timeout=120)
    start = events["start"][0]
    check_minute_end_and_alarm([s for s, _ in found], start + 60, delay, "game", args.server)
    check_live_window(events, "game", start + 60)
    before, after = events["cpu"]
    expect_cpu(after - before, 58.0, MINUTE_CPU, "game, a minute of counting")


@cases.case(variants=BOTH, labels=["long"], timeout=400, sanitizer=SANITIZED)
def restart(args, folder):
    """A one-minute game whose sound server stops 10 s after Start and is replaced by a new one
    at 20 s; the desktop's screen saver and its portal take 2 s over every answer. The new server
    must carry the minute's beeps and the end alarm, on their schedule, and the window's thread
    waits for neither service."""
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server:
        check_server(server)
        with screen_saver(bus, delay=2, first_cookie=7, release_delay=2), \
                portal(bus, "freedesktop", version=2, delay=2), \
                Program([args.game, "1"], private_env(server, bus, folder)) as program:
            start, returned, events, stderr, onsets, delay = restart_during(
                program, server, folder, "start", 10, 20, timeout=120, reference=args.reference)
    print(f"restart: the new server answered {returned - start:.1f} s after Start")
    # Nothing sounds between the server's going and the minute's end, so the program finds the
    # connection gone, and makes a new one, at the minute's first beep.
    check_minute_end_and_alarm(onsets, start + 60, delay, "restart", args.server, reconnects=True)
    check_live_window(events, "restart", start + 60)
    check_said_once(stderr, "restart")


@cases.case(variants=PULSEAUDIO, labels=["long"], timeout=500, sanitizer=False)
def stall(args, folder):
    """A two-minute game whose sound server stalls (SIGSTOP) from 50 s to 70 s after Start,
    across the first minute's end: the window stays live, the first signal is silent and out of
    the way, and the second minute's end and the alarm are heard on time."""
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server:
        check_server(server)
        with Program([args.game, "2"], private_env(server, bus, folder)) as program:
            start = program.wait_for("start")
            # One recording over the whole game, to hear everything; the stalled server loses
            # part of its timeline, so a second one, begun after it answers again, times the
            # minute's end.
            with Recording(server, os.path.join(folder, "whole.raw")) as whole:
                sleep_until(start + 50)
                server.pause()
                sleep_until(start + 70)
                server.resume()
                resumed = time.monotonic()
                with Recording(server, os.path.join(folder, "after.raw")) as after:
                    events, stderr = program.finish(timeout=200)
                    ended = time.monotonic()
                    after.play_reference(args.reference)
        # The program's sounds: the reference sounds come after it ended.
        samples = whole.samples()
        heard = [sound for sound in whole.sounds(samples) if sound[0] < ended]
        places = spans(samples)[:len(heard)]
        delay, minute, _ = after.heard()
        # The second recording begins as the server answers again, and can catch the cut-off
        # end of the beep the stall held, in that first second: the whole recording judges it
        # below. Anything later counts against the second minute's end.
        minute = [s for s, _ in minute if s >= resumed + 1]
    # Of the first minute's signal, only the beep whose call the stall held may be heard, when
    # the server answers again, until the program cuts it off: a bell is too short to tell a cut
    # from a whole one by its length (stall-wav shows the cut on a long sound). The four beeps
    # queued behind it, played on, would sound with it as one sound a bell long: that sound is
    # weighed against a single beep of the second minute's end. Everything else is that end.
    early = [i for i, (onset, _) in enumerate(heard) if onset < start + 120 - EARLY]
    lengths = [round(heard[i][1] - heard[i][0], 3) for i in early]
    later = places[len(early):]
    single = statistics.median(energy(samples, place) for place in later) if later else 0.0
    weights = [energy(samples, places[i]) / single for i in early] if single else []
    print(f"stall: {len(heard)} sounds in all; before the second minute's end: {lengths} s long, "
          f"{[round(w, 2) for w in weights]} of a beep's energy")
    # What the program does once the server answers again: judged from then to the last of them.
    machine.judged(resumed - EARLY, max([heard[i][1] for i in early] + [resumed + 0.2]),
                   "stall: the sounds before the second minute's end")
    check(len(early) <= 1 and all(length < 0.13 for length in lengths)
          and all(weight <= 1.5 for weight in weights),
          "stall: a sound out of its place was heard")
    check_minute_end_and_alarm(minute, start + 120, delay, "stall", args.server)
    check_live_window(events, "stall", start + 120)
    check_said_once(stderr, "stall")


class StallHeard(typing.NamedTuple):
    """What one attempt of the stall-pattern case heard: the probe's call, when the server was
    resumed, the onsets and each sound's energy against a single beep's, the server's own delay,
    standard error, and the program's streams, each as the news of its making and of its end
    ((time, order) pairs, None for a news the listener did not hear)."""
    call: float
    resumed: float
    onsets: list
    weights: list
    delay: float
    stderr: list
    streams: list


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def stall_pattern(args, folder):
    """The server stalls (SIGSTOP) over two beeps of a pattern, from 0.2 s to 0.64 s after its
    call. The second beep, held 340 ms, past its place, is cut off: at most its start is heard.
    The third, held 40 ms, plays as soon as the server answers. The others play on their times.
    An attempt in which the harness missed its moments, or the listener of the server's streams
    missed one, cannot be judged: it is made again (cases.Void)."""
    heard = stall_two_beeps(args, folder)
    call, resumed, onsets = heard.call, heard.resumed, heard.onsets
    if len(onsets) != 4:
        machine.judged(call, call + 1.5, "stall-pattern: the count")
    check(len(onsets) == 4, f"stall-pattern: 4 sounds expected, {len(onsets)} recorded: "
                            f"{describe(onsets, call)}")
    for index, due in ((0, 0.0), (2, 0.9), (3, 1.2)):
        expect_start(onsets[index], call + due, heard.delay,
                     f"stall-pattern: the beep due at {due} s")
    # The third beep goes out once the server has answered the second and been told to stop it:
    # not before the resume, and within 110 ms of it with the server's own delay.
    machine.judged(resumed, onsets[1], "stall-pattern: the beep due at 0.6 s")
    check(resumed - 0.02 <= onsets[1] <= call + 0.75 + heard.delay,
          f"stall-pattern: the beep due at 0.6 s started {(onsets[1] - call) * 1000:.0f} ms after "
          f"the call, the server resumed at {(resumed - call) * 1000:.0f} ms; the server's own "
          f"delay is {heard.delay * 1000:.0f} ms")
    # Each beep is a stream of its own, and the held one is cut off before the next is made: the
    # program's requests reach the server, and the server's news reaches the listener, in order.
    # A held beep played on in the third's place, with the third cut off at once, would sound the
    # same.
    check(len(heard.streams) == 5, f"stall-pattern: the listener heard of {len(heard.streams)} "
                                   f"streams for the pattern's 5 beeps")
    (_, held_ended), (next_made, _) = heard.streams[1], heard.streams[2]
    check(held_ended and next_made and held_ended[1] < next_made[1],
          f"stall-pattern: the held beep's stream was not cut off before the next beep's was made "
          f"(news of its end: {held_ended}, of the next one's making: {next_made})")
    # The held beep, had it played on, would sound on top of the third: the sound there is
    # weighed against a single beep of the same recording.
    check(heard.weights[1] <= 1.5, "stall-pattern: the beep the stall held past its place was "
                                   "played")
    check(heard.weights[1] >= 0.6, "stall-pattern: the beep held within its place was not heard "
                                   "whole")
    check_said(heard.stderr, [SAID_LOST, SAID_BACK], "stall-pattern")


def stall_two_beeps(args, folder):
    """One attempt of the stall-pattern case: what it heard (StallHeard)."""
    # When the listener of the harness's own heard the server make and end each playback stream,
    # by its number, with the order of the news: each beep is a stream of its own.
    made, ended = {}, {}
    order = itertools.count()

    def note_stream(line):
        event = re.fullmatch(r"Event '(new|remove)' on sink-input #(\d+)", line)
        if event:
            (made if event[1] == "new" else ended).setdefault(
                int(event[2]), (time.monotonic(), next(order)))

    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server:
        check_server(server)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording, \
                Program(["stdbuf", "-oL", "pactl", "subscribe"], server.tool_env(),
                        on_line=note_stream) as listener:
            with Program([args.probe, "five"], private_env(server, bus, folder)) as program:
                call = program.wait_for("call")
                sleep_until(call + 0.2)
                pausing = time.monotonic()
                server.pause()
                paused = time.monotonic()
                sleep_until(call + 0.64)
                resumed = time.monotonic()
                server.resume()
                on_time = pausing - call <= 0.23 and paused - call <= 0.25 and \
                    resumed - call <= 0.67 and time.monotonic() - call <= 0.67
                events, stderr = program.finish(timeout=30)
                finished = time.monotonic()
            recording.play_reference(args.reference)
        delay, found, samples = recording.heard()
    check(made, f"stall-pattern: the listener of the server's streams heard of none: "
                f"{listener.stderr.strip() or 'nothing on standard error'}")
    # The sounds, as places in the recording, to weigh them; a cut-off start too short to
    # merge with the beep after it is not a sound of its own.
    places = spans(samples)[:len(found)]
    energies = [energy(samples, place) for place in places]
    whole = statistics.median(energies) if energies else 0.0
    kept = [i for i, e in enumerate(energies) if e >= 0.3 * whole]
    onsets = [found[i][0] for i in kept]
    # A single beep: the ones the stall did not touch, or any whole one if the count is off.
    single = statistics.median(energies[kept[i]] for i in (0, 2, 3)) if len(kept) == 4 else whole
    weights = [energies[i] / single for i in kept]
    # The program's streams, in the order the server made them (the reference sounds come after
    # the program ended). On PipeWire the news of a stream comes once the listener's own view of
    # the server has caught up, and a stream cut off that soon can come and go unannounced, or
    # with its end alone.
    def heard_of(number):
        return min(news[0] for news in (made.get(number), ended.get(number)) if news)

    numbers = sorted(number for number in made.keys() | ended.keys()
                     if call - 0.05 <= heard_of(number) <= finished)
    streams = [(made.get(number), ended.get(number)) for number in numbers]
    print(f"stall-pattern: the server was resumed at {(resumed - call) * 1000:.0f} ms; its "
          f"streams, made and ended (ms after the call): "
          + ", ".join("-".join(f"{(news[0] - call) * 1000:.0f} (#{news[1]})" if news
                               else "unheard" for news in stream) for stream in streams) +
          f"; onsets {describe(onsets, call)}; energies {[round(w, 2) for w in weights]} of a "
          f"beep's")
    if not on_time:
        raise Void("the harness stopped or resumed the server off its moment")
    # Four sounds and the news of four streams: the held one's came and went unannounced.
    if len(onsets) == 4 and len(streams) == 4:
        raise Void("4 sounds, and the listener heard of only 4 streams")
    return StallHeard(call, resumed, onsets, weights, delay, stderr, streams)


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def stall_wav(args, folder):
    """A 3 s WAV asked for while the sound server stalls (SIGSTOP); the server answers again a
    second later. The sound is cut off as soon as the server starts it, not played out of its
    place."""
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 3.0)
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server:
        check_server(server)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            with Program([args.probe, "wav-later", path],
                         private_env(server, bus, folder)) as program:
                # The program has connected by then, and plays half a second later.
                sleep_until(program.wait_for("ready") + 0.5)
                server.pause()
                sleep_until(program.wait_for("call") + 1.0)
                server.resume()
                _, stderr = program.finish(timeout=30)
            time.sleep(0.3)
        heard = spans(recording.samples())
    lengths = [round(e - s, 3) for s, e in heard]
    print(f"stall-wav: sounds {lengths} s long; standard error: {stderr}")
    check(len(heard) <= 1 and all(length < 0.5 for length in lengths),
          "stall-wav: the WAV played on when the server answered again")


# The server's hiccups: paused (SIGSTOP) from just before a beep's place. Answering again by the
# gap less this after that place changes nothing that is heard or said: the beep is waited for,
# and sounds late by the pause at most. The margin is the server's own time to answer once it
# runs again (PipeWire's takes tens of milliseconds on a busy machine) and the moment the bell
# needs before the next beep's place.
HICCUP_MARGIN = 0.1
# How much later than its moment the harness may resume the server for an attempt to be judged:
# the margin above less the time a busy server takes to answer again still leaves the beep its
# server's.
HARNESS_LATE = 0.01
# The patterns as the probe plays them: beeps, gap.
PATTERNS = {"five": (5, 0.3), "ten": (10, 0.2), "alarm": (20, 0.2)}


def hiccups(args, folder, mode, pauses):
    """Plays the probe's pattern `mode` on a private X display whose bell is watched, the server
    paused, for each (beep, until) of pauses, from 20 ms before that beep's place (numbered from
    0) to `until` seconds after it; returns the call, the sounds heard (start, end), each one's
    energy against a single beep's, the server's own delay, the bells rung, the probe's events,
    its standard error, and for each pause when the server was resumed. An attempt in which the
    harness paused the server after the beep's place, or resumed it later than HARNESS_LATE
    after its moment, cannot be judged (Void): its beeps were not held as the case says."""
    _, gap = PATTERNS[mode]
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server, \
            XServer("640x480x24") as x:
        check_server(server)
        with Program([args.bell_watch], program_env(display=x.display)) as bells:
            bells.wait_for("ready")
            with Recording(server, os.path.join(folder, "recording.raw")) as recording:
                env = private_env(server, bus, folder, display=x.display)
                with Program([args.probe, mode], env) as program:
                    call = program.wait_for("call")
                    resumed, missed = [], []
                    for beep, until in pauses:
                        place = call + beep * gap
                        sleep_until(place - 0.02)
                        server.pause()
                        paused = time.monotonic()
                        sleep_until(place + until)
                        resuming = time.monotonic()
                        server.resume()
                        resumed.append(time.monotonic())
                        if paused > place or resuming > place + until + HARNESS_LATE:
                            missed.append(f"beep {beep + 1}: paused {(paused - place) * 1000:+.0f}"
                                          f" ms from its place, resumed "
                                          f"{(resuming - place - until) * 1000:+.0f} ms from "
                                          "its moment")
                    events, stderr = program.finish(timeout=30)
                recording.play_reference(args.reference)
            delay, found, samples = recording.heard()
            rung = [float(line.split()[1]) for line in bells.lines if line.startswith("bell ")]
    # The reference sounds come last: each is a single beep, the yardstick of the others.
    places = spans(samples)
    single = statistics.median(energy(samples, place) for place in places[len(found):])
    weights = [energy(samples, place) / single for place in places[:len(found)]]
    if missed:
        raise Void("the harness missed its moment: " + "; ".join(missed))
    return call, found, weights, delay, rung, events, stderr, resumed


def check_hiccups(args, folder, mode, before, until, held):
    """What a player hears and reads when the server is paused before each of the beeps `before`
    until `until` seconds after its place: every beep once, from the server, late by the pause
    at most, except those of `held`, which the pause holds to their stand-in moment: for each of
    those the desktop's bell rings, in its place, and its own sound is not heard beside it."""
    label = f"{mode}, paused until {until * 1000:.0f} ms after beeps {[b + 1 for b in before]}"
    pauses = [(beep, until) for beep in before]
    call, found, weights, delay, rung, events, stderr, resumed = hiccups(args, folder, mode,
                                                                         pauses)
    count, gap = PATTERNS[mode]
    onsets = [s for s, _ in found]
    print(f"{label}: sounds {describe(onsets, call)}, weighing "
          f"{[round(w, 2) for w in weights]} of a beep; bells {describe(rung, call)}")
    # Two late beeps can sound as one: what is heard is counted by its energy. A held beep cut
    # off once the bell rang leaves at most its first milliseconds.
    heard = sum(weights)
    if abs(heard - (count - len(held))) > 0.3:
        machine.judged(call - 0.02, call + count * gap + until, f"{label}: the count")
    check(abs(heard - (count - len(held))) <= 0.3,
          f"{label}: {heard:.2f} beeps' worth of sound heard, {count - len(held)} expected")
    if len(rung) != len(held):
        machine.judged(call - 0.02, call + count * gap + until, f"{label}: the bells")
    check(len(rung) == len(held), f"{label}: the desktop's bell rang {len(rung)} times, "
                                  f"{len(held)} expected")
    for bell, beep in zip(rung, held):
        machine.judged(call + beep * gap, bell, f"{label}: the bell for beep {beep + 1}")
        check(call + beep * gap <= bell <= call + (beep + 1) * gap,
              f"{label}: the bell for beep {beep + 1} rang "
              f"{(bell - call - beep * gap) * 1000:.0f} ms after its place began, not within "
              f"its {gap * 1000:.0f} ms")
    # Each sound starts at its beep's place, or later by no more than the pause that held it, as
    # the harness really resumed the server.
    paused = [(call + beep * gap - 0.02, back) for beep, back in zip(before, resumed)]
    for onset in onsets:
        beep = min(max(int((onset + 0.02 - call) / gap), 0), count - 1)
        place = call + beep * gap
        held_to = max([end for start, end in paused if start <= place <= end], default=place)
        machine.judged(place - 0.02, onset, f"{label}: beep {beep + 1}")
        check(place - 0.02 <= onset <= held_to + delay + ALLOWANCE,
              f"{label}: beep {beep + 1} started {(onset - place) * 1000:.0f} ms after its place"
              f", held to {(held_to - place) * 1000:.0f} ms; the server's own delay is "
              f"{delay * 1000:.0f} ms")
    expect_return(call, events["return"][0], count * gap, label, "the pattern")
    check_said(stderr, [SAID_LOST, SAID_BACK] if held else [], label)


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def hiccup_five(args, folder):
    check_hiccups(args, folder, "five", [1, 3], 0.3 - HICCUP_MARGIN, held=[])


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def hiccup_ten(args, folder):
    check_hiccups(args, folder, "ten", [2, 6], 0.2 - HICCUP_MARGIN, held=[])


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def hiccup_alarm(args, folder):
    # Across the join of its two halves too.
    check_hiccups(args, folder, "alarm", [4, 9, 10, 15], 0.2 - HICCUP_MARGIN, held=[])


# Paused past the held beep's stand-in moment: that beep is the bell's; the next, held less than
# its own gap, plays late.
@cases.case(variants=BOTH, sanitizer=SANITIZED)
def hiccup_five_long(args, folder):
    check_hiccups(args, folder, "five", [1], 0.45, held=[1])


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def hiccup_ten_long(args, folder):
    check_hiccups(args, folder, "ten", [2], 0.3, held=[2])


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def hiccup_alarm_long(args, folder):
    check_hiccups(args, folder, "alarm", [10], 0.3, held=[10])


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def stopped_server(args, folder):
    """The server goes after a pattern, and a new one takes its socket but answers nothing
    (stopped). The next pattern keeps its time, as with no server at all: the new connection
    waits on the sound thread, not on the window's."""
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server:
        check_server(server)
        with Program([args.probe, "late", "8"], private_env(server, bus, folder)) as program:
            program.wait_for("return")
            server.stop()
            server.start()
            server.pause()
            replaced = time.monotonic()
            try:
                events, stderr = program.finish(timeout=30)
            finally:
                server.resume()
    call, back = events["call"][1], events["return"][1]
    print(f"stopped-server: replaced {call - replaced:.1f} s before the second pattern, which "
          f"returned after {(back - call) * 1000:.0f} ms")
    # The harness's own moment: the replacement must come before the second pattern's call.
    if replaced >= call:
        raise Void(f"stopped-server: the harness replaced the server {replaced - call:.2f} s "
                   "after the second pattern's call")
    expect_return(call, back, 1.5, "stopped-server", "the pattern")
    check_said(stderr, [SAID_LOST], "stopped-server")


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def late_server(args, folder):
    """No server at start-up; one appears a second later. The next pattern is heard whole."""
    onsets, events, stderr, delay, _ = with_late_server(args, folder, ["late"])
    second = events["call"][1]
    print(f"late-server: onsets {describe(onsets, second)} of the second pattern")
    # Its first beep also makes the new connection, and looks the bell up in the theme again.
    expect_pattern(onsets, 5, 0.3, second, delay, "late-server", args.server,
                   first_allowance=0.1)
    check_said(stderr, [SAID_NONE, SAID_BACK], "late-server")


@cases.case(variants=BOTH, sanitizer=SANITIZED)
def late_server_wav(args, folder):
    """No server at start-up; one appears a second later. The next WAV is heard."""
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 0.5)
    onsets, events, _, delay, ends = with_late_server(args, folder, ["late-wav", path])
    second = events["call"][1]
    print(f"late-server-wav: sounds {describe(onsets, second)} of the second PlaySound")
    check(onsets, "late-server-wav: the WAV was not heard")
    # Its call also makes the new connection, as a late server's first beep does.
    expect_start(onsets[0], second, delay, "late-server-wav: the WAV", allowance=0.1)
    machine.judged(second - EARLY, max(ends + [second + 0.6]), "late-server-wav: the count")
    check(len(onsets) == 1, f"late-server-wav: one sound expected, {len(onsets)} recorded")


def with_late_server(args, folder, probe):
    """Runs the probe with no server, which appears once the probe's first call was made;
    returns the onsets recorded from it, the probe's events and its standard error, the
    server's own delay, and the sounds' ends."""
    with SessionBus(folder) as bus:
        server = SoundServer(folder, args.server, bus)
        with Program([args.probe, *probe], private_env(server, bus, folder)) as program:
            program.wait_for("call")
            with server:
                check_server(server)
                with Recording(server, os.path.join(folder, "recording.raw")) as recording:
                    events, stderr = program.finish(timeout=30)
                    recording.play_reference(args.reference)
                delay, found, _ = recording.heard()
    return [s for s, _ in found], events, stderr, delay, [e for _, e in found]


THEME = "brimtide-test"
THEME_TONE_HZ = 1000.0
THEME_TONE_SECONDS = 0.15


def make_theme(folder, broken=None, bell="bell"):
    """A sound theme of the test's own in the program's XDG_DATA_HOME, whose bell is a 1 kHz tone
    of 0.15 s: nothing like freedesktop's, which it inherits. The tone is named `bell`; GNOME's
    settings name the alert the user chose "bell-window-system". A broken one's bell is a file
    no decoder takes ("garbled"), one that cannot be read ("unreadable"), or one the theme
    disables ("disabled")."""
    theme = os.path.join(folder, "data", "sounds", THEME)
    os.makedirs(os.path.join(theme, "stereo"))
    with open(os.path.join(theme, "index.theme"), "w") as index:
        index.write(f"[Sound Theme]\nName={THEME}\nInherits=freedesktop\nDirectories=stereo\n\n"
                    "[stereo]\nOutputProfile=stereo\n")
    path = os.path.join(theme, "stereo", f"{bell}.wav")
    if broken == "garbled":
        with open(path, "wb") as out:
            out.write(b"RIFF\xff\xff\xff\xffWAVEnot a sound at all" * 8)
    elif broken == "disabled":
        # The sound theme's way to silence one sound: its name with ".disabled".
        open(os.path.join(theme, "stereo", f"{bell}.disabled"), "w").close()
    else:
        write_tone(path, THEME_TONE_SECONDS, THEME_TONE_HZ)
    if broken == "unreadable":
        # A name that opens but cannot be read from, which libcanberra reports as a system error.
        os.remove(path)
        os.mkdir(path)


def theme_heard(args, folder, label, services=(), extra_env=None, bell="bell"):
    """The desktop names the test's theme, through services on the bus or extra_env: the
    pattern's beeps are the theme's bell, named `bell` there."""
    make_theme(folder, bell=bell)
    events, found, samples, delay = recorded(args, folder, [args.probe, "settled"],
                                             services=services, extra_env=extra_env)
    call = events["call"][0]
    lengths = [e - s for s, e in found]
    # The first beep's first 0.2 s, from the recording itself.
    first_start = spans(samples)[0][0] if found else 0.0
    first = samples[int(first_start * RATE):int((first_start + 0.2) * RATE)]
    frequency = dominant_frequency(first) if found else 0.0
    print(f"theme ({label}): onsets {describe([s for s, _ in found], call)}; "
          f"each {min(lengths or [0]) * 1000:.0f} to {max(lengths or [0]) * 1000:.0f} ms long, "
          f"at {frequency:.0f} Hz")
    expect_pattern([s for s, _ in found], 5, 0.3, call, delay, "theme", args.server)
    # A stall of the server can cut a beep short or split it: each judged over its own sound.
    for number, (start, end) in enumerate(found, 1):
        machine.judged(start, end, f"theme: beep {number}'s length")
    check(all(abs(length - THEME_TONE_SECONDS) <= 0.03 for length in lengths),
          "theme: the beeps are not as long as the theme's bell")
    check(abs(frequency - THEME_TONE_HZ) <= 20, "theme: the beeps are not the theme's bell")


@cases.case(variants=PULSEAUDIO)
def theme_portal_v1(args, folder):
    theme_heard(args, folder, "1", services=[lambda bus: portal(bus, THEME, version=1)])


@cases.case(variants=PULSEAUDIO)
def theme_portal_v2(args, folder):
    theme_heard(args, folder, "2", services=[lambda bus: portal(bus, THEME, version=2)])


@cases.case(variants=PULSEAUDIO)
def theme_gnome_alert(args, folder):
    """The alert a user chose in GNOME's settings, which keeps it, and nothing else, in a theme
    of its own that inherits the rest."""
    theme_heard(args, folder, "GNOME's alert", bell="bell-window-system",
                services=[lambda bus: portal(bus, THEME, version=2)])


def theme_from_xsettings(args, folder, label, msb_first):
    """The theme named by an XSettings manager on a private X server, in the byte order given."""
    with XServer("640x480x24") as x, XSettingsManager(x.display, THEME, msb_first=msb_first):
        theme_heard(args, folder, label, extra_env={"display": x.display})


@cases.case(variants=PULSEAUDIO)
def theme_xsettings(args, folder):
    theme_from_xsettings(args, folder, "xsettings", msb_first=False)


@cases.case(variants=PULSEAUDIO)
def theme_xsettings_msb(args, folder):
    theme_from_xsettings(args, folder, "xsettings-msb", msb_first=True)


def theme_broken(args, folder, broken):
    """The desktop names a theme whose bell cannot be played: the beeps are freedesktop's bell,
    which every theme inherits, on their rhythm, and there is nothing to say."""
    make_theme(folder, broken)
    said = []
    events, found, _, delay = recorded(args, folder, [args.probe, "settled"],
                                       services=[lambda bus: portal(bus, THEME, version=2)],
                                       said=said)
    call = events["call"][0]
    onsets = [s for s, _ in found]
    print(f"theme-broken ({broken}): onsets {describe(onsets, call)}")
    expect_pattern(onsets, 5, 0.3, call, delay, "theme-broken", args.server)
    check_said(said, [], "theme-broken")


@cases.case(variants=PULSEAUDIO)
def theme_garbled(args, folder):
    theme_broken(args, folder, "garbled")


@cases.case(variants=PULSEAUDIO)
def theme_unreadable(args, folder):
    theme_broken(args, folder, "unreadable")


@cases.case(variants=PULSEAUDIO)
def theme_disabled(args, folder):
    theme_broken(args, folder, "disabled")


@cases.case(variants=PULSEAUDIO)
def no_sink(args, folder):
    """A server that answers but has no sink to play on: every beep of the pattern falls back
    to the desktop's bell on its time, and standard error says once that the bell could not be
    played, without calling the server lost."""
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server:
        check_server(server)
        server.pactl("unload-module", "module-null-sink")
        check("rec" not in server.pactl("list", "sinks", "short"), "no-sink: the sink is still there")
        falls_back(args, private_env(server, bus, folder), "no-sink", [SAID_NO_BELL])


@cases.case(variants=PULSEAUDIO)
def beep_first(args, folder):
    """A beep asked for before the program reaches the desktop connects first; the connection
    asked for after it is the same one, not a second one left behind."""
    events, found, _, _ = recorded(args, folder, [args.probe, "beep-first"])
    count = int(events["connections"][0])
    print(f"beep-first: {len(found)} sounds; {count} connections to the server held")
    check(len(found) == 1, "beep-first: the beep was not heard")
    check(count == 1, f"beep-first: the program holds {count} connections to the server")


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("--probe")
    parser.add_argument("--game")
    parser.add_argument("--reference", required=True)
    parser.add_argument("--bell-watch")
    add_server_argument(parser)
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
