#!/usr/bin/env python3
"""The Windows build's program as a player meets it, under wine: started on a private X display
with a window manager (Xvfb and openbox), sounding through a private PulseAudio that is recorded
(wine's audio driver plays to the server PULSE_SERVER names), and driven from outside by mouse
clicks, as live_patterns.py drives the Linux build. The program is the one that says when it took
a click (sound/noted_program.cpp, built for Windows), on wine's clock, which is set beside the
harness's before the program and after it (harness/wine.py: WineClock). Wine's own delay from a
request to its sound is measured in the same run by wine_reference, which plays the prefix's alert
sound straight through waveOut.

    wine_game.py CASE --program PATH --installer PATH --reference PATH --probe PATH \
        --qt QT_PREFIX --prefix WINE_PREFIX

Each case is a function of this file, named as the case is: `--help` lists them.
"""

import os
import re
import shutil
import subprocess
import sys
import time
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sound"))

from live_patterns import Desktop  # noqa: E402

from harness.audio import RATE, Recording, write_tone  # noqa: E402
from harness import machine  # noqa: E402
from harness.cases import Cases  # noqa: E402
from harness.checks import (check, check_minute_end_and_alarm, expect_pattern,  # noqa: E402
                            expect_start, sleep_until)
from brimtide_identity import (APP_ID, INTERNAL_NAME, NAME, PRODUCT_NAME,  # noqa: E402
                               VERSION_TEXT)
from harness.process import NO_SOUND, Program, parse_events  # noqa: E402
from harness.sandbox import SoundServer, xprop  # noqa: E402
from harness.windows import MAIN, MINI_BAR as MINI  # noqa: E402
from harness.wine import (BELL_FREQUENCY, WINE, Wine, WineClock, play_reference,  # noqa: E402
                          windows_path)

SERVER = "pulseaudio"

cases = Cases("wine", timeout=360, setting=lambda folder: Desktop())

# Wine notes each call of SetThreadExecutionState among its warnings, "(0xFLAGS, ...)", begun
# with the moment of the call on wine's own clock (+timestamp: its tick count, in seconds).
EXECUTION_STATE = re.compile(r"^ *(\d+\.\d+):.*NtSetThreadExecutionState \((0x[0-9a-f]+),")
KEEP_AWAKE = 0x80000003  # ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED
RELEASED = 0x80000000  # ES_CONTINUOUS alone


def note(text):
    print(f"  {time.monotonic():.3f} {text}", flush=True)


# How soon after the program took the click on Start it asks to keep the system awake, and
# after the game's end it lets go: the same handler of the count does both, in the same moment
# (a call that came a tenth of a second late, or early, would be one the count does not make).
STATE_WITHIN = 0.1
# How soon after the program took the click on EXIT its main window is gone from the screen: the
# program's own end, before the sound thread's last wait (up to 0.5 s) and wine's teardown of the
# process, which take seconds and are not the program's.
UNMAPPED_WITHIN = 0.5


def start_game(desktop, minutes):
    """Chooses a custom game of minutes and clicks Start; returns the times around the click."""
    desktop.click(MAIN, "Minutes of Stupidity")
    desktop.click(MAIN, "Custom minutes")
    desktop.type(str(minutes))
    return desktop.click(MAIN, "Start NOW")


class Run:
    """What a run of the program under wine left: its noted moments (start, stop, end: the clicks
    it took on Start, Stop and EXIT, each list in order), each call of SetThreadExecutionState as
    (moment, flags), and the moments its main window was gone from the screen, all on this
    clock."""

    def __init__(self, program, states, unmapped, clock):
        self.noted = {what: [clock(t) for t in moments]
                      for what, moments in parse_events(program.lines).items()
                      if what in ("start", "stop", "end")}
        self.states = [(clock(clock.unwrap_ticks(t)), flags) for t, flags in states]
        self.unmapped = unmapped


def program_env(desktop, server=None):
    env = dict(os.environ, DISPLAY=desktop.name, WINEDEBUG="-all,warn+ntdll,+timestamp",
               **(server.client_env() if server else {"PULSE_SERVER": NO_SOUND}))
    # Qt's own platform: real windows on wine's X11 driver.
    for variable in ("QT_QPA_PLATFORM", "WINEQT_QPA_PLATFORM"):
        env.pop(variable, None)
    return env


def run_program(args, desktop, env, script):
    """Runs the program under wine while script(program, unmapped) acts on it, wine's clock set
    beside this one before it; returns what the script returned, the run (Run, its moments not yet
    on this clock) and the clock, which play_reference, or done(), completes."""
    wine = Wine(args.prefix, args.qt)
    wine.ensure()
    states, unmapped = [], []

    def on_error(line):
        found = EXECUTION_STATE.search(line)
        if found:
            states.append((float(found[1]), int(found[2], 16)))

    clock = WineClock(wine, args.reference, env)
    program = Program(wine.command(args.program), wine.env(env), on_error=on_error)
    try:
        desktop.window(MAIN, timeout=30)
        # The device is opened once the window is up; the first beep needs no more.
        time.sleep(1.0)
        result = script(program, unmapped)
    finally:
        program.stop()
        wine.end_all(wine.env(env))
    said = [line.rstrip() for line in program.errors if line.startswith("brimtide:")]
    print(f"  the program said: {said or 'nothing'}")
    return result, lambda: Run(program, states, unmapped, clock), clock


def played(args, folder, desktop, script):
    """run_program, recording, then wine's reference sounds; returns the recording's onsets, the
    samples, the recording itself, what the script returned, the run, and wine's own delay."""
    with SoundServer(folder, SERVER) as server:
        env = program_env(desktop, server)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            result, run, clock = run_program(args, desktop, env, script)
            play_reference(Wine(args.prefix, args.qt), recording, args.reference, env, clock,
                           quiet=0.5)
        delay, found, samples = recording.heard()
    return [s for s, _ in found], samples, recording, result, run(), delay


def net_wm_state(desktop, caption):
    window = desktop.window(caption)
    return xprop(desktop.name, "-id", str(window.id), "_NET_WM_STATE").get("_NET_WM_STATE", [])


def check_off_taskbar(desktop):
    """The main window, and the mini-bar, have no taskbar button; the mini-bar stays above."""
    main = net_wm_state(desktop, MAIN)
    desktop.click(MAIN, "Mini-Bar")
    check(desktop.swapped(MINI, MAIN, within=5), "Mini-Bar did not show the mini-bar")
    mini = net_wm_state(desktop, MINI)
    desktop.click(MINI, "Full")
    check(desktop.swapped(MAIN, MINI, within=5), "Full did not bring the main window back")
    print(f"  main window: {main}; mini-bar: {mini}")
    check("_NET_WM_STATE_SKIP_TASKBAR" in main, "the main window has a taskbar button")
    check("_NET_WM_STATE_SKIP_TASKBAR" in mini, "the mini-bar has a taskbar button")
    check("_NET_WM_STATE_ABOVE" in mini, "the mini-bar is not kept above other windows")


def expect_state(states, index, flags, due, what):
    """The index-th call of SetThreadExecutionState asks for flags within STATE_WITHIN of due."""
    check(len(states) > index and states[index][1] == flags,
          f"{what}: no call of SetThreadExecutionState({flags:#x}) where it was due")
    at = states[index][0]
    machine.judged(due, at, what)
    check(abs(at - due) <= STATE_WITHIN,
          f"{what}: {(at - due) * 1000:+.0f} ms off where it was due, more than "
          f"{STATE_WITHIN * 1000:.0f}")


def check_kept_awake(run, released_after):
    """Kept awake from the moment the program took Start, and released once, released_after
    seconds after the minute's end (the signal's length: the game ends once it has sounded)."""
    start = run.noted["start"][0]
    print("  execution states: "
          + ", ".join(f"{flags:#x} at {t - start:+.3f} s" for t, flags in run.states))
    check([flags for _, flags in run.states] == [KEEP_AWAKE, RELEASED],
          "the system was not kept awake once and released once")
    expect_state(run.states, 0, KEEP_AWAKE, start, "keeping awake at Start")
    expect_state(run.states, 1, RELEASED, start + 60 + released_after,
                 "the release at the game's end")


def exit_program(desktop, program, unmapped):
    """Clicks EXIT: the main window goes from the screen (its moment kept in unmapped), and the
    program ends with status 0."""
    desktop.click(MAIN, "EXIT")
    deadline = time.monotonic() + 10
    while desktop.shown(MAIN) is not None and time.monotonic() < deadline:
        time.sleep(0.005)
    unmapped.append(time.monotonic())
    status = program.ended_within(10)
    print(f"  EXIT: ended with status {status}")
    check(status == 0, f"the program did not end with status 0 on EXIT:\n{program.stderr[-2000:]}")


def check_exit(run):
    """The main window was gone from the screen within UNMAPPED_WITHIN of the program taking
    EXIT."""
    took = run.unmapped[-1] - run.noted["end"][-1]
    print(f"  EXIT: the main window gone {took * 1000:.0f} ms after the program took the click")
    machine.judged(run.noted["end"][-1], run.unmapped[-1], "the end after EXIT")
    check(0 <= took <= UNMAPPED_WITHIN,
          f"the main window was gone {took * 1000:.0f} ms after the program took EXIT, not "
          f"within {UNMAPPED_WITHIN * 1000:.0f}")


@cases.case
def game(args, folder, desktop):
    """A one-minute "Beep 5 Times" game: five beeps 0.3 s apart from the minute's end, then the
    end alarm's twenty 0.2 s apart, on time against wine's own delay. Before it, the main window
    has no taskbar button as wine maps it for the window manager, and the mini-bar neither, kept
    above; the system and the display are kept awake from the moment the program takes Start,
    and released once the minute's signal has sounded; EXIT then takes the main window away at
    once and ends the program with status 0."""
    def script(program, unmapped):
        check_off_taskbar(desktop)
        start = start_game(desktop, 1)
        sleep_until(start[1] + 60 + 6.0)  # the minute's five beeps and the 4 s alarm
        exit_program(desktop, program, unmapped)
    onsets, _, _, _, run, delay = played(args, folder, desktop, script)
    check_kept_awake(run, 1.5)
    check_exit(run)
    check_minute_end_and_alarm(onsets, run.noted["start"][0] + 60, delay, "wine game", SERVER)


@cases.case
def keep_awake(args, folder, desktop):
    """Keeping awake let go at Stop, and at the program's end during a game: a game started and
    stopped, then another started and the program left with EXIT while it runs; each call of
    SetThreadExecutionState within a tenth of a second of the click the program took."""
    def script(program, unmapped):
        start_game(desktop, 5)
        time.sleep(1.5)
        desktop.click(MAIN, "Stop NOW")
        time.sleep(1.0)
        desktop.click(MAIN, "Start NOW")
        time.sleep(1.5)
        exit_program(desktop, program, unmapped)
    with SoundServer(folder, SERVER) as server:
        env = program_env(desktop, server)
        _, run, clock = run_program(args, desktop, env, script)
        clock.done(Wine(args.prefix, args.qt), args.reference, env)
    run = run()
    check(len(run.noted.get("stop", [])) == 1 and len(run.noted.get("end", [])) == 1,
          f"the program did not take Stop once and EXIT once: {run.noted}")
    starts, (stop,), (end,) = run.noted.get("start", []), run.noted["stop"], run.noted["end"]
    print("  execution states: " + ", ".join(f"{flags:#x} at {t - starts[0]:+.3f} s"
                                              for t, flags in run.states))
    check([flags for _, flags in run.states] == [KEEP_AWAKE, RELEASED] * 2,
          "the system was not kept awake and released twice")
    check(len(starts) == 2, f"the program took Start {len(starts)} times, not twice")
    expect_state(run.states, 0, KEEP_AWAKE, starts[0], "keeping awake at the first Start")
    expect_state(run.states, 1, RELEASED, stop, "the release at Stop")
    expect_state(run.states, 2, KEEP_AWAKE, starts[1], "keeping awake at the second Start")
    check_exit(run)
    expect_state(run.states, 3, RELEASED, end, "the release at EXIT")


def band(samples, frequency, width=150.0):
    """The part of samples within about width Hz either side of frequency. The band's edges are
    soft (a Gaussian): a sharp-edged band rings in time, and would spread each sound's start some
    milliseconds before its onset."""
    spectrum = np.fft.rfft(samples)
    frequencies = np.fft.rfftfreq(len(samples), 1 / RATE)
    spectrum *= np.exp(-((frequencies - frequency) / width) ** 2)
    return np.fft.irfft(spectrum, len(samples))


WAV_SECONDS = 2.0
WAV_FREQUENCY = 440.0


def write_soft_tone(path, seconds, frequency, fade=0.03):
    """A tone that fades in and out, so that its ends click in no other band than its own."""
    write_tone(path, seconds, frequency)
    with wave.open(path, "rb") as tone:
        rate, frames = tone.getframerate(), tone.readframes(tone.getnframes())
    samples = np.frombuffer(frames, dtype="<i2").astype(np.float64)
    ramp = int(rate * fade)
    envelope = np.ones(len(samples))
    envelope[:ramp] = np.sin(np.linspace(0, np.pi / 2, ramp)) ** 2
    envelope[-ramp:] = envelope[:ramp][::-1]
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes((samples * envelope).astype("<i2").tobytes())


@cases.case
def drink_wav(args, folder, desktop):
    """A one-minute "Drink WAV" game with C:\\drink.wav on wine's drive: the WAV from the minute's
    end and whole, though the end alarm's beeps sound over it."""
    wine = Wine(args.prefix, args.qt)
    wine.ensure()
    drink = os.path.join(wine.drive_c, "drink.wav")
    write_soft_tone(drink, WAV_SECONDS, WAV_FREQUENCY)
    try:
        def script(program, unmapped):
            desktop.click(MAIN, "Drink WAV")
            start = start_game(desktop, 1)
            sleep_until(start[1] + 60 + 5.0)
            exited = time.monotonic()
            exit_program(desktop, program, unmapped)
            return exited
        _, samples, recording, exited, run, delay = played(args, folder, desktop, script)
    finally:
        os.remove(drink)
    # The WAV plays on its own: the game ends at once.
    check_kept_awake(run, 0.0)
    check_exit(run)
    minute_end = run.noted["start"][0] + 60
    # The WAV's tone and the beeps' bell, each heard apart from the other: the bell's sharp
    # attack reaches into the tone's band for a moment, the WAV lasts seconds. The reference
    # sounds come after EXIT.
    wav = [(s, e) for s, e in recording.sounds(band(samples, WAV_FREQUENCY))
           if e - s > 0.3 and s < exited]
    beeps = [s for s, _ in recording.sounds(band(samples, BELL_FREQUENCY))
             if minute_end - 1 < s < exited]
    print(f"drink-wav: the WAV from {wav[0][0] - minute_end:+.3f} s to "
          f"{wav[0][1] - minute_end:+.3f} s off the minute's end; {len(beeps)} beeps, the first "
          f"{beeps[0] - minute_end:+.3f} s" if wav and beeps else
          f"drink-wav: {len(wav)} WAV sounds, {len(beeps)} beeps")
    print("  the beeps: " + ", ".join(f"{t - minute_end:+.3f}" for t in beeps) + " s")
    machine.judged(minute_end - 1, exited, "drink-wav: the sounds' count")
    check(len(wav) == 1, f"drink-wav: one WAV sound expected, {len(wav)} recorded")
    expect_start(wav[0][0], minute_end, delay, "drink-wav: the WAV")
    # A beep must not cut it off: it plays its whole length under the end alarm, which follows
    # it at once.
    length = wav[0][1] - wav[0][0]
    machine.judged(wav[0][0], wav[0][1], "drink-wav: the WAV's length")
    check(abs(length - WAV_SECONDS) <= 0.1, f"drink-wav: the WAV lasted {length:.2f} s, not "
                                            f"{WAV_SECONDS} s")
    expect_pattern(beeps, 20, 0.2, minute_end, delay, "drink-wav, the end alarm", SERVER)


# A default alert sound as long as the systems' own: at most five of its beeps sound at once
# under the end alarm.
LONG_BELL_SECONDS = 1.0


@cases.case
def long_bell(args, folder, desktop):
    """The end alarm's twenty beeps 0.2 s apart, through the program's sound output (the probe,
    sound/sound_probe.cpp), with a default alert sound that lasts a second: each beep keeps its
    waveOut handle for the whole of it, so that five or six play at once, and every one of them
    still starts on its place against wine's own delay."""
    wine = Wine(args.prefix, args.qt)
    with wine.bell(LONG_BELL_SECONDS), SoundServer(folder, SERVER) as server:
        env = dict(os.environ, DISPLAY=desktop.name, **server.client_env())
        clock = WineClock(wine, args.reference, env)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            with Program(wine.command(args.probe, ["alarm"]), wine.env(env)) as probe:
                status = probe.ended_within(30)
            wine.end_all(wine.env(env))
            check(status == 0, f"the probe ended with status {status}: {probe.stderr[-2000:]}")
            play_reference(wine, recording, args.reference, env, clock)
        delay, found, _ = recording.heard()
    call = clock(parse_events(probe.lines)["call"][0])
    onsets = [s for s, _ in found]
    print("long bell: onsets " + ", ".join(f"{(t - call) * 1000:.0f}" for t in onsets)
          + " ms after the call")
    expect_pattern(onsets, 20, 0.2, call, delay, "long bell, the end alarm", SERVER)


def version_strings(program):
    """The strings of the program's version resource (wrestool reads it from the file)."""
    resource = subprocess.run(["wrestool", "-x", "--raw", "-t", "16", program],
                              stdout=subprocess.PIPE,
                              check=True).stdout
    return resource.decode("utf-16-le", errors="replace")


UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + APP_ID


def uninstall_entry(wine, env):
    """The values of the program's entry among the installed programs, {} when there is none."""
    listed = subprocess.run([WINE, "reg", "query", UNINSTALL_KEY], env=env, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    wine.end_all(env)
    values = {}
    for line in listed.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2].strip()
    return values


def shortcuts(wine):
    """The Start menu entries named after the program anywhere in the prefix, relative to its
    drive C."""
    return sorted(os.path.relpath(os.path.join(root, name), wine.drive_c)
                  for root, _, names in os.walk(wine.drive_c) for name in names
                  if name == NAME + ".lnk")


# The Start menu of every user, where an installer run with administrator rights puts its entry.
ALL_USERS_PROGRAMS = os.path.join("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")


@cases.case(timeout=240)
def installer(args, folder, desktop):
    """The installer run silently: the program it installs carries its version resource and
    icon, starts with nothing but what was installed beside it, and ends with status 0 on EXIT;
    it has an entry among the installed programs and a Start menu entry for every user; the
    uninstaller takes it all away again."""
    wine = Wine(args.prefix, args.qt)
    wine.ensure()
    place = os.path.join(wine.drive_c, "brimtide-installed")
    # Nothing but what the installer brings: no Qt of the build's on the program's path.
    env = wine.env(dict(os.environ, DISPLAY=desktop.name, PULSE_SERVER=NO_SOUND), qt_dlls=False)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WINEQT_QPA_PLATFORM", None)
    check(not shortcuts(wine) and not uninstall_entry(wine, env),
          "the prefix has the program's Start menu entry or its uninstall entry before the "
          "installer ran")
    try:
        status = subprocess.run(wine.command(args.installer, ["/S", "/D=" + windows_path(place)]),
                                env=env).returncode
        wine.end_all(env)
        check(status == 0, f"the installer ended with status {status}")
        program = os.path.join(place, INTERNAL_NAME + ".exe")
        check(os.path.exists(program), f"the installer did not install {program}")
        strings = version_strings(program)
        for expected in (PRODUCT_NAME, INTERNAL_NAME, INTERNAL_NAME + ".exe", VERSION_TEXT):
            check(expected in strings, f"the version resource does not say {expected!r}")
        icons = subprocess.run(["wrestool", "-l", "-t", "14", program], stdout=subprocess.PIPE,
                               text=True).stdout
        check(icons.strip(), "the program carries no icon")
        entry = uninstall_entry(wine, env)
        links = shortcuts(wine)
        print(f"  installed: Start menu {links}; uninstall entry {entry}")
        check(links == [os.path.join(ALL_USERS_PROGRAMS, NAME + ".lnk")],
              f"the Start menu entry is not in every user's Start menu: {links}")
        uninstaller = windows_path(place) + "\\Uninstall.exe"
        check(entry.get("DisplayName") == PRODUCT_NAME
              and entry.get("DisplayVersion") == VERSION_TEXT
              and entry.get("UninstallString", "").strip('"').lower() == uninstaller.lower(),
              f"the uninstall entry is not the program's: {entry}")
        with Program(wine.command(program), env) as running:
            desktop.window(MAIN, timeout=30)
            exit_program(desktop, running, [])
        wine.end_all(env)
        # In place, so that it ends before it is looked at (it otherwise runs from a copy).
        status = subprocess.run(wine.command(os.path.join(place, "Uninstall.exe"),
                                             ["/S", "_?=" + windows_path(place)]),
                                env=env).returncode
        wine.end_all(env)
        left = sorted(os.path.relpath(os.path.join(root, name), place)
                      for root, _, names in os.walk(place) for name in names)
        print(f"  uninstalled with status {status}; left: {left}")
        check(status == 0 and left == ["Uninstall.exe"],
              "the uninstaller did not take the program away")
        check(not shortcuts(wine), f"the uninstaller left the Start menu entry: {shortcuts(wine)}")
        check(not uninstall_entry(wine, env), "the uninstaller left the uninstall entry")
    finally:
        # Whatever a run cut short left, for the next one to start from none.
        shutil.rmtree(place, ignore_errors=True)
        for link in shortcuts(wine):
            os.remove(os.path.join(wine.drive_c, link))
        subprocess.run([WINE, "reg", "delete", UNINSTALL_KEY, "/f"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wine.end_all(env)


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--qt", required=True)
    parser.add_argument("--prefix", required=True)
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
