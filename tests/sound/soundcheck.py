#!/usr/bin/env python3
"""Records what the program really sounds like and checks it.

Each case starts a private PulseAudio daemon with a null sink (no hardware, an anonymous socket in
a temporary folder), records the sink's monitor with parec, runs a program that sounds through
libcanberra, and finds the sound onsets in the recording: the level rising above -45 dBFS after at
least 50 ms of quiet.

    soundcheck.py CASE --probe PATH [--game PATH]

Cases: five, ten, alarm, overlap, wav, wav-missing, wav-empty, wav-not-wav, wav-replaced,
no-server, game (a whole one-minute game, about 70 s), bench (50 beeps, prints figures only).
"""

import argparse
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

RATE = 48000
BYTES_PER_SECOND = RATE * 2  # mono, 16 bit
THRESHOLD_DB = -45.0
QUIET_SECONDS = 0.05
WINDOW = int(RATE * 0.002)  # level measured over 2 ms


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class SoundServer:
    """A private PulseAudio daemon whose only sink is a null sink called "rec"."""

    def __init__(self, folder):
        self.folder = folder
        self.socket = os.path.join(folder, "native")
        self.process = None

    def __enter__(self):
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.folder,
                   XDG_CONFIG_HOME=self.folder)
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
             "-L", f"module-null-sink sink_name=rec rate={RATE} channels=1 norewinds=1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not self.ready():
            check(self.process.poll() is None, "the sound server did not start")
            check(time.monotonic() < deadline, "the sound server did not come up in 10 s")
            time.sleep(0.05)
        return self

    def ready(self):
        if not os.path.exists(self.socket):
            return False
        result = subprocess.run(["pactl", "info"], env=self.client_env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return result.returncode == 0

    def client_env(self):
        return dict(os.environ, PULSE_SERVER=f"unix:{self.socket}", PULSE_COOKIE="/dev/null")

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Recording:
    """The sink's monitor, recorded to a raw file, with the file's growth timed so that a
    moment in the recording can be set against the monotonic clock."""

    def __init__(self, server, path):
        self.server = server
        self.path = path
        self.polls = []
        self.stop = threading.Event()

    def __enter__(self):
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["parec", "--device=rec.monitor", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--latency-msec=5", "--raw"],
            env=self.server.client_env(), stdout=self.file, stderr=subprocess.DEVNULL)
        self.watcher = threading.Thread(target=self.watch, daemon=True)
        self.watcher.start()
        # Play nothing before audio reaches the file: the first tens of milliseconds get lost.
        deadline = time.monotonic() + 10
        while os.path.getsize(self.path) < BYTES_PER_SECOND // 10:
            check(time.monotonic() < deadline, "no audio reached the recording in 10 s")
            time.sleep(0.01)
        return self

    def watch(self):
        while not self.stop.is_set():
            self.polls.append((time.monotonic(), os.path.getsize(self.path)))
            time.sleep(0.002)

    def __exit__(self, *exc):
        self.stop.set()
        self.watcher.join()
        self.process.send_signal(signal.SIGINT)
        self.process.wait(5)
        self.file.close()

    def start_time(self):
        """Monotonic time of the recording's first sample. Data reaches the file a little after
        it was captured, so the earliest estimate over all polls is the best."""
        return min(t - size / BYTES_PER_SECOND for t, size in self.polls if size > 0)

    def samples(self):
        data = np.fromfile(self.path, dtype="<i2").astype(np.float64) / 32768.0
        return data


def levels_db(samples):
    count = len(samples) // WINDOW
    frames = samples[: count * WINDOW].reshape(count, WINDOW)
    rms = np.sqrt(np.mean(frames ** 2, axis=1))
    with np.errstate(divide="ignore"):
        return 20 * np.log10(np.maximum(rms, 1e-12))


def spans(samples):
    """(start, end) in seconds of every stretch of sound, where a stretch starts after at least
    50 ms of quiet."""
    loud = levels_db(samples) > THRESHOLD_DB
    quiet_windows = int(QUIET_SECONDS * RATE / WINDOW)
    result = []
    quiet_run = quiet_windows
    for i, is_loud in enumerate(loud):
        if is_loud:
            if quiet_run >= quiet_windows:
                result.append([i, i + 1])
            elif result:
                result[-1][1] = i + 1
            quiet_run = 0
        else:
            quiet_run += 1
    return [(s * WINDOW / RATE, e * WINDOW / RATE) for s, e in result]


def peak(samples):
    return float(np.max(np.abs(samples))) if len(samples) else 0.0


def run(command, env, timeout):
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=timeout)
    check(result.returncode == 0,
          f"{' '.join(command)} failed with {result.returncode}:\n{result.stderr}")
    events = {}
    for line in result.stdout.splitlines():
        what, _, value = line.partition(" ")
        events.setdefault(what, []).append(float(value))
    return events, result.stderr


def write_tone(path, seconds, frequency=440.0):
    frames = int(44100 * seconds)
    tone = (0.5 * 32767 * np.sin(2 * math.pi * frequency * np.arange(frames) / 44100)).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(tone.tobytes())


def recorded(folder, command, timeout=30, tail=0.6):
    """Runs command while recording; returns its events, the onsets and spans in monotonic
    seconds, and the samples."""
    with SoundServer(folder) as server:
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            env = dict(server.client_env(), QT_QPA_PLATFORM="offscreen",
                       XDG_RUNTIME_DIR=folder)
            events, _ = run(command, env, timeout)
            time.sleep(tail)
        origin = recording.start_time()
        samples = recording.samples()
    found = [(origin + s, origin + e) for s, e in spans(samples)]
    return events, found, samples


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def expect_pattern(onsets, count, gap, label):
    check(len(onsets) == count, f"{label}: {count} beeps expected, {len(onsets)} recorded")
    for i, g in enumerate(gaps(onsets)):
        check(abs(g - gap) <= 0.030, f"{label}: gap {i + 1} is {g * 1000:.0f} ms, not {gap * 1000:.0f}")


def describe(onsets, call):
    return ", ".join(f"{(t - call) * 1000:.0f}" for t in onsets) + " ms after the call"


def case_pattern(args, folder, mode, count, gap, length):
    events, found, _ = recorded(folder, [args.probe, mode])
    call, back = events["call"][0], events["return"][0]
    onsets = [s for s, _ in found]
    print(f"{mode}: onsets {describe(onsets, call)}; returned after {(back - call) * 1000:.0f} ms; "
          f"each beep sounds for {max(e - s for s, e in found) * 1000:.0f} ms at most")
    expect_pattern(onsets, count, gap, mode)
    check(abs(onsets[0] - call) <= 0.05, f"{mode}: the first beep started {(onsets[0] - call) * 1000:.0f} ms after the call")
    check(length <= back - call <= length + 0.05,
          f"{mode}: returned {(back - call):.3f} s after the call, not {length} s")


def case_overlap(args, folder):
    events, found, _ = recorded(folder, [args.probe, "overlap"])
    call = events["call"][0]
    check(len(found) == 1, f"overlap: one stretch of sound expected, {len(found)} recorded")
    start, end = found[0]
    print(f"overlap: sound from {(start - call) * 1000:.0f} to {(end - call) * 1000:.0f} ms")
    # One bell stays above the threshold for about 0.11 s. The second, 50 ms later, mixes in and
    # the sound ends at about 0.16 s; queued behind the first it would end after 0.21 s, and with
    # one of them lost at 0.11 s.
    check(end - start < 0.2, "overlap: the second beep waited for the first")
    check(end - start > 0.13, "overlap: a beep was lost")


def case_wav(args, folder):
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 0.5)
    events, found, _ = recorded(folder, [args.probe, "wav", path])
    call, back = events["call"][0], events["return"][0]
    check(len(found) == 1, f"wav: one stretch of sound expected, {len(found)} recorded")
    start, end = found[0]
    print(f"wav: returned after {(back - call) * 1000:.1f} ms; sound from "
          f"{(start - call) * 1000:.0f} ms for {(end - start) * 1000:.0f} ms")
    check(back - call < 0.05, "wav: PlaySound did not return at once")
    check(-0.02 <= start - call <= 0.1, "wav: the sound did not start within 100 ms of the call")
    check(abs((end - start) - 0.5) <= 0.06, "wav: the sound did not last about 0.5 s")


def case_silent(args, folder, make_file, label):
    path = os.path.join(folder, "drink.wav")
    make_file(path)
    events, found, _ = recorded(folder, [args.probe, "wav", path])
    call, back = events["call"][0], events["return"][0]
    print(f"{label}: returned after {(back - call) * 1000:.1f} ms; {len(found)} sounds recorded")
    check(back - call < 0.05, f"{label}: PlaySound did not return at once")
    check(not found, f"{label}: something was played")


def case_wav_replaced(args, folder):
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 2.0)
    events, found, samples = recorded(folder, [args.probe, "wav-twice", path], tail=0.3)
    first, second = events["call"]
    check(len(found) == 1, f"wav-replaced: one stretch of sound expected, {len(found)} recorded")
    start, end = found[0]
    print(f"wav-replaced: sound from {(start - first) * 1000:.0f} ms to "
          f"{(end - first) * 1000:.0f} ms after the first call; peak {peak(samples):.2f}")
    check(abs(end - (second + 2.0)) <= 0.1, "wav-replaced: the second play did not replace the first")
    check(peak(samples) < 0.6, "wav-replaced: two plays were layered")


def case_no_server(args, folder):
    env = dict(os.environ, PULSE_SERVER=f"unix:{folder}/nothing-here", QT_QPA_PLATFORM="offscreen",
               XDG_RUNTIME_DIR=folder, PULSE_COOKIE="/dev/null")
    events, stderr = run([args.probe, "five"], env, 30)
    call, back = events["call"][0], events["return"][0]
    # The offscreen platform's own notes are the test set-up's, not the program's.
    lines = [l for l in stderr.splitlines() if l.strip() and "This plugin does not support" not in l]
    print(f"no-server: returned after {(back - call) * 1000:.0f} ms; standard error: {lines}")
    check(1.5 <= back - call <= 1.55, "no-server: the pattern did not keep its time")
    check(len(lines) <= 1, "no-server: more than one line on standard error")


def case_game(args, folder):
    events, found, _ = recorded(folder, [args.game], timeout=120)
    start = events["start"][0]
    onsets = [s for s, _ in found]
    print(f"game: {len(onsets)} beeps; first {(onsets[0] - start):.3f} s after Start" if onsets else "game: silence")
    check(len(onsets) == 25, f"game: 25 beeps expected, {len(onsets)} recorded")
    expect_pattern(onsets[:5], 5, 0.3, "game, the minute's signal")
    expect_pattern(onsets[5:], 20, 0.2, "game, the end alarm")
    check(abs(onsets[5] - onsets[4] - 0.3) <= 0.03, "game: the end alarm did not follow the signal")
    check(abs(onsets[0] - start - 60) <= 0.1, "game: the first beep was not 60 s after Start")


def case_bench(args, folder):
    events, found, _ = recorded(folder, [args.probe, "five", "10"], timeout=60)
    calls = events["call"]
    onsets = [s for s, _ in found]
    expected = [call + 0.3 * i for call in calls for i in range(5)]
    spacing = gaps(onsets)
    print(f"beeps recorded:         {len(onsets)} of {len(expected)}")
    if spacing:
        print(f"onset spacing:          mean {np.mean(spacing) * 1000:.1f} ms, worst "
              f"{max(abs(g - 0.3) for g in spacing) * 1000:.1f} ms off 300 ms")
    if onsets:
        print(f"call to first sample:   {(onsets[0] - calls[0]) * 1000:.1f} ms (first beep); "
              f"mean over all {np.mean([o - e for o, e in zip(onsets, expected)]) * 1000:.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case")
    parser.add_argument("--probe")
    parser.add_argument("--game")
    args = parser.parse_args()

    silent_cases = {
        "wav-missing": (lambda path: None, "wav-missing"),
        "wav-empty": (lambda path: open(path, "wb").close(), "wav-empty"),
        "wav-not-wav": (lambda path: shutil.copy(
            "/usr/share/sounds/freedesktop/stereo/bell.oga", path), "wav-not-wav"),
    }
    cases = {
        "five": lambda f: case_pattern(args, f, "five", 5, 0.3, 1.5),
        "ten": lambda f: case_pattern(args, f, "ten", 10, 0.2, 2.0),
        "alarm": lambda f: case_pattern(args, f, "alarm", 20, 0.2, 4.0),
        "overlap": lambda f: case_overlap(args, f),
        "wav": lambda f: case_wav(args, f),
        "wav-replaced": lambda f: case_wav_replaced(args, f),
        "no-server": lambda f: case_no_server(args, f),
        "game": lambda f: case_game(args, f),
        "bench": lambda f: case_bench(args, f),
    }
    for name, (make, label) in silent_cases.items():
        cases[name] = lambda f, make=make, label=label: case_silent(args, f, make, label)
    if args.case not in cases:
        parser.error(f"unknown case {args.case}")

    folder = tempfile.mkdtemp(prefix="brimtide-sound-")
    try:
        cases[args.case](folder)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
