#!/usr/bin/env python3
"""The Windows build's program as a player meets it, under wine: started on a private X display
with a window manager (Xvfb and openbox), sounding through a private PulseAudio that is recorded
(wine's audio driver plays to the server PULSE_SERVER names), and driven from outside by mouse
clicks, as live_patterns.py drives the Linux build. Wine's own delay from a request to its sound is
measured in the same run by wine_reference, which plays the prefix's alert sound straight through
waveOut.

    wine_game.py CASE --program PATH --installer PATH --reference PATH --qt QT_PREFIX \
        --prefix WINE_PREFIX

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
from brimtide_identity import INTERNAL_NAME, PRODUCT_NAME  # noqa: E402
from harness.process import NO_SOUND, Program  # noqa: E402
from harness.sandbox import SoundServer, xprop  # noqa: E402
from harness.windows import MAIN, MINI_BAR as MINI  # noqa: E402
from harness.wine import BELL_FREQUENCY, Wine, play_reference, windows_path  # noqa: E402

SERVER = "pulseaudio"

cases = Cases("wine", timeout=360, setting=lambda folder: Desktop())

# Wine notes each call of SetThreadExecutionState among its warnings, "(0xFLAGS, ...)", begun
# with the moment of the call on wine's own clock (+timestamp: its tick count, in seconds).
EXECUTION_STATE = re.compile(r"^ *(\d+\.\d+):.*NtSetThreadExecutionState \((0x[0-9a-f]+),")
KEEP_AWAKE = 0x80000003  # ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED
RELEASED = 0x80000000  # ES_CONTINUOUS alone


def note(text):
    print(f"  {time.monotonic():.3f} {text}", flush=True)


def start_game(desktop, minutes):
    """Chooses a custom game of minutes and clicks Start; returns the times around the click.
    Under wine the program's own lines are not seen: the countdown's start is the moment wine
    notes the keep-awake call it makes (check_kept_awake)."""
    desktop.click(MAIN, "Minutes of Stupidity")
    desktop.click(MAIN, "Custom minutes")
    desktop.type(str(minutes))
    return desktop.click(MAIN, "Start NOW")


def played(args, folder, desktop, script):
    """Runs the program under wine while script(program, states) acts on it, recording, then
    wine's reference sounds; returns the recording's onsets, the samples, the recording itself,
    what the script returned, each call of SetThreadExecutionState the program made as (the
    monotonic time of the call, flags), and wine's own delay. states gets each call as it is
    seen, on wine's clock."""
    wine = Wine(args.prefix, args.qt)
    wine.ensure()
    states = []

    def on_error(line):
        found = EXECUTION_STATE.search(line)
        if found:
            states.append((float(found[1]), int(found[2], 16)))

    with SoundServer(folder, SERVER) as server:
        env = dict(os.environ, DISPLAY=desktop.name, WINEDEBUG="-all,warn+ntdll,+timestamp",
                   **server.client_env())
        # Qt's own platform: real windows on wine's X11 driver.
        for variable in ("QT_QPA_PLATFORM", "WINEQT_QPA_PLATFORM"):
            env.pop(variable, None)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            program = Program(wine.command(args.program), wine.env(env), on_error=on_error)
            try:
                desktop.window(MAIN, timeout=30)
                # The device is opened once the window is up; the first beep needs no more.
                time.sleep(1.0)
                result = script(program, states)
            finally:
                program.stop()
                wine.end_all(wine.env(env))
            said = [line.rstrip() for line in program.errors if line.startswith("brimtide:")]
            print(f"  the program said: {said or 'nothing'}")
            # Wine's clock set beside this one, for the moments wine noted.
            offset = play_reference(wine, recording, args.reference, env, quiet=0.5)
            states[:] = [(at + offset, flags) for at, flags in states]
        delay, found, samples = recording.heard()
    return [s for s, _ in found], samples, recording, result, states, delay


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


def check_kept_awake(states, start, minute_end):
    """Kept awake from Start, and released at the game's end, once."""
    print("  execution states: "
          + ", ".join(f"{flags:#x} at {t - start[1]:+.2f} s" for t, flags in states))
    check([flags for _, flags in states] == [KEEP_AWAKE, RELEASED],
          "the system was not kept awake once and released once")
    (asked, _), (released, _) = states
    check(start[0] <= asked <= start[1] + 1.0, "keeping awake was not asked for at Start")
    check(minute_end - 0.1 <= released <= minute_end + 2.0,
          "keeping awake was not released at the game's end")


def ends_on_exit(desktop, program):
    """EXIT ends the program with status 0; how long it took."""
    _, clicked = desktop.click(MAIN, "EXIT")
    status = program.ended_within(10)
    took = time.monotonic() - clicked
    print(f"  EXIT: ended with status {status} {took:.2f} s after the click")
    check(status == 0, f"the program did not end with status 0 on EXIT:\n{program.stderr[-2000:]}")
    return took


@cases.case
def game(args, folder, desktop):
    """A one-minute "Beep 5 Times" game: five beeps 0.3 s apart from the minute's end, then the
    end alarm's twenty 0.2 s apart, on time against wine's own delay. Before it, the main window
    has no taskbar button as wine maps it for the window manager, and the mini-bar neither, kept
    above; while it runs the system and the display are kept awake, and released at its end;
    EXIT then ends the program with status 0."""
    def script(program, states):
        check_off_taskbar(desktop)
        start = start_game(desktop, 1)
        sleep_until(start[1] + 60 + 6.0)  # the minute's five beeps and the 4 s alarm
        ends_on_exit(desktop, program)
        return start
    onsets, _, _, start, states, delay = played(args, folder, desktop, script)
    check_kept_awake(states, start, start[0] + 60)
    # The game starts when the click lands, within the click's 100 ms; wine says the moment
    # itself, on its own clock, as the countdown starts and asks to keep the system awake.
    minute_end = states[0][0] + 60
    print(f"  the countdown started {states[0][0] - start[0]:.3f} s into the click")
    check_minute_end_and_alarm(onsets, minute_end, delay, "wine game", SERVER)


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
        def script(program, states):
            desktop.click(MAIN, "Drink WAV")
            start = start_game(desktop, 1)
            sleep_until(start[1] + 60 + 5.0)
            exited = time.monotonic()
            ends_on_exit(desktop, program)
            return start, exited
        _, samples, recording, (start, exited), states, delay = played(args, folder, desktop,
                                                                         script)
    finally:
        os.remove(drink)
    check_kept_awake(states, start, start[0] + 60)
    minute_end = states[0][0] + 60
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


def version_strings(program):
    """The strings of the program's version resource (wrestool reads it from the file)."""
    resource = subprocess.run(["wrestool", "-x", "--raw", "-t", "16", program], stdout=subprocess.PIPE,
                              check=True).stdout
    return resource.decode("utf-16-le", errors="replace")


@cases.case(timeout=240)
def installer(args, folder, desktop):
    """The installer run silently: the program it installs carries its version resource and
    icon, starts with nothing but what was installed beside it, and ends with status 0 on EXIT;
    the uninstaller takes it all away again."""
    wine = Wine(args.prefix, args.qt)
    wine.ensure()
    place = os.path.join(wine.drive_c, "brimtide-installed")
    # Nothing but what the installer brings: no Qt of the build's on the program's path.
    env = wine.env(dict(os.environ, DISPLAY=desktop.name, PULSE_SERVER=NO_SOUND), qt_dlls=False)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WINEQT_QPA_PLATFORM", None)
    try:
        status = subprocess.run(wine.command(args.installer, ["/S", "/D=" + windows_path(place)]),
                                env=env).returncode
        wine.end_all(env)
        check(status == 0, f"the installer ended with status {status}")
        program = os.path.join(place, INTERNAL_NAME + ".exe")
        check(os.path.exists(program), f"the installer did not install {program}")
        strings = version_strings(program)
        for expected in (PRODUCT_NAME, INTERNAL_NAME, INTERNAL_NAME + ".exe", "1.01.0004"):
            check(expected in strings, f"the version resource does not say {expected!r}")
        icons = subprocess.run(["wrestool", "-l", "-t", "14", program], stdout=subprocess.PIPE,
                               text=True).stdout
        check(icons.strip(), "the program carries no icon")
        with Program(wine.command(program), env) as running:
            desktop.window(MAIN, timeout=30)
            ends_on_exit(desktop, running)
        wine.end_all(env)
        uninstaller = os.path.join(place, "Uninstall.exe")
        # In place, so that it ends before it is looked at (it otherwise runs from a copy).
        status = subprocess.run(wine.command(uninstaller, ["/S", "_?=" + windows_path(place)]),
                                env=env).returncode
        wine.end_all(env)
        left = sorted(os.path.relpath(os.path.join(root, name), place)
                      for root, _, names in os.walk(place) for name in names)
        print(f"  uninstalled with status {status}; left: {left}")
        check(status == 0 and left == ["Uninstall.exe"],
              "the uninstaller did not take the program away")
    finally:
        shutil.rmtree(place, ignore_errors=True)


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--qt", required=True)
    parser.add_argument("--prefix", required=True)
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
