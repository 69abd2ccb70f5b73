#!/usr/bin/env python3
"""Records what the program really sounds like and checks it.

Each case starts a private sound server with a null sink (no hardware, a socket in a temporary
folder): PulseAudio, or PipeWire with its PulseAudio-compatible server. It records the sink's
monitor with parec, runs a program that sounds through libcanberra, and finds the sound onsets in
the recording: the level rising above -45 dBFS after at least 50 ms of quiet.

    soundcheck.py CASE --probe PATH --game PATH [--server pulseaudio|pipewire]

The cases are listed in main(); bench and bench-restart print figures and check nothing.
"""

import argparse
import ctypes
import math
import os
import re
import shutil
import signal
import socket
import statistics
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


# The kind of sound server the cases run against: --server.
SERVER = "pulseaudio"

# How far a beep may stray from its pattern's rhythm. PulseAudio starts a cached sample within a
# few milliseconds of the request. PipeWire's compatible server starts each one 20 to 40 ms after
# it, through a new stream of its graph, and on a busy two-core machine one beep now and then
# starts up to 40 ms later or sooner than its neighbours.
RHYTHM_TOLERANCE = {"pulseaudio": 0.030, "pipewire": 0.050}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, timeout, message):
    deadline = time.monotonic() + timeout
    while not condition():
        check(time.monotonic() < deadline, message)
        time.sleep(0.05)


class SessionBus:
    """A private D-Bus session bus: PipeWire's session manager needs one, and the mock desktop
    services live on it."""

    def __init__(self, folder):
        self.socket = os.path.join(folder, "bus")

    def __enter__(self):
        self.process = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             f"--address=unix:path={self.socket}"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        check(self.address, "the session bus did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(5)


class SoundServer:
    """A private sound server whose only sink is a null sink called "rec": PulseAudio, or
    PipeWire with its session manager and its PulseAudio-compatible server. stop() and start()
    replace it by a new one on the same socket, as a desktop does when its server restarts."""

    def __init__(self, folder, kind="pulseaudio", bus=None):
        self.folder = folder
        self.kind = kind
        self.bus = bus
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        if kind == "pipewire":
            self.socket = os.path.join(self.runtime, "pulse", "native")
        else:
            self.socket = os.path.join(folder, "native")
        self.processes = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def server_env(self):
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                   XDG_STATE_HOME=os.path.join(self.folder, "state"))
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        return env

    def spawn(self, command):
        """Starts one of the server's processes, its standard error kept in the case's folder
        (appended to, across restarts) for a start that fails to show."""
        with open(self.log(command[0]), "ab") as log:
            self.processes.append(subprocess.Popen(command, env=self.server_env(),
                                                   stdout=subprocess.DEVNULL, stderr=log))

    def log(self, program):
        return os.path.join(self.folder, f"{program}.log")

    def last_lines(self, count=10):
        """The last lines each of the server's programs wrote to standard error."""
        programs = ["pipewire", "wireplumber", "pipewire-pulse"] if self.kind == "pipewire" \
            else ["pulseaudio"]
        said = []
        for program in programs:
            try:
                with open(self.log(program), errors="replace") as log:
                    lines = log.read().splitlines()[-count:]
            except FileNotFoundError:
                continue
            said += [f"  {program}: {line}" for line in lines]
        return "\n".join(said) or "  (nothing on standard error)"

    def configure_session_manager(self):
        """WirePlumber as a private server needs it: the null sink and nothing else. The
        monitors of the machine's own devices are left out: sound cards and cameras are not the
        tests', and the Bluetooth monitor follows the seat through logind, which a container or
        a chroot does not run (WirePlumber then exits at once)."""
        config = os.path.join(self.folder, "config", "wireplumber")
        for component, monitors in (("main", ["alsa", "v4l2", "libcamera"]),
                                    ("bluetooth", ["bluez"])):
            fragments = os.path.join(config, f"{component}.lua.d")
            os.makedirs(fragments, exist_ok=True)
            # Read after the packaged 50-*-config.lua fragments, which enable each monitor.
            with open(os.path.join(fragments, "60-private-server.lua"), "w") as fragment:
                fragment.writelines(f"{monitor}_monitor.enabled = false\n"
                                    for monitor in monitors)

    def start(self):
        if self.kind == "pipewire":
            check(self.bus, "PipeWire's session manager needs a session bus")
            self.configure_session_manager()
            self.spawn(["pipewire"])
            self.wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")))
            self.spawn(["wireplumber"])
            self.spawn(["pipewire-pulse"])
            self.wait_for(self.ready)
            subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=rec",
                            f"rate={RATE}", "channels=1"], env=self.client_env(), check=True,
                           stdout=subprocess.DEVNULL)
            self.wait_for(lambda: "rec" in self.pactl("get-default-sink"))
        else:
            self.spawn(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                        "--disallow-exit", "--disable-shm=yes", "--log-target=stderr",
                        "--log-level=error",
                        "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}",
                        "-L", f"module-null-sink sink_name=rec rate={RATE} channels=1 norewinds=1"])
            self.wait_for(self.ready)
        return self

    def wait_for(self, condition):
        deadline = time.monotonic() + 10
        while not condition():
            ended = [p.args[0] for p in self.processes if p.poll() is not None]
            check(not ended, f"the sound server did not start: {', '.join(ended)} ended; "
                             f"what the server said last:\n{self.last_lines()}")
            check(time.monotonic() < deadline, "the sound server did not come up in 10 s; what "
                                               f"it said last:\n{self.last_lines()}")
            time.sleep(0.05)

    def pactl(self, *arguments):
        result = subprocess.run(["pactl", *arguments], env=self.client_env(),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return result.stdout if result.returncode == 0 else ""

    def ready(self):
        return os.path.exists(self.socket) and bool(self.pactl("info"))

    def name(self):
        """The server's name as clients see it."""
        for line in self.pactl("info").splitlines():
            if line.startswith("Server Name:"):
                return line.partition(":")[2].strip()
        return ""

    def client_env(self):
        # The server takes anonymous clients; the cookie only needs a place of its own.
        return dict(os.environ, PULSE_SERVER=f"unix:{self.socket}",
                    PULSE_COOKIE=os.path.join(self.folder, "cookie"))

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []

    def pause(self):
        """Stalls the server: it keeps its socket and answers nothing."""
        for process in self.processes:
            process.send_signal(signal.SIGSTOP)

    def resume(self):
        for process in self.processes:
            process.send_signal(signal.SIGCONT)


class Recording:
    """The sink's monitor, recorded to a raw file, with the file's growth timed so that a
    moment in the recording can be set against the monotonic clock."""

    def __init__(self, server, path):
        self.server = server
        self.path = path
        self.polls = []
        self.stop = threading.Event()
        self.reference_calls = []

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

    def play_reference(self, program, count=5, spacing=0.35):
        """Plays the yardstick of the server's own delay through the same server, now: see
        sound_reference.cpp. Call it while the program is quiet."""
        result = subprocess.run([program, str(count), str(spacing)],
                                env=self.server.client_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, timeout=20)
        check(result.returncode == 0,
              f"the reference sound could not be played: {result.stderr.strip()}")
        self.reference_calls += parse_events(result.stdout.splitlines()).get("reference", [])

    def server_delay(self, found):
        """The server's own delay from a request to its sound, the median of the reference
        sounds' in this recording, and the sounds of found (start, end) that are not theirs."""
        delays, rest = [], list(found)
        for call in self.reference_calls:
            theirs = [sound for sound in rest if call - 0.02 <= sound[0] <= call + 0.25]
            check(theirs, "a reference sound was not heard")
            delays.append(theirs[0][0] - call)
            rest.remove(theirs[0])
        check(delays, "no reference sound was played")
        print(f"the server's own delay: {', '.join(f'{d * 1000:.0f}' for d in delays)} ms")
        return statistics.median(delays), rest

    def sounds(self, samples):
        """(start, end) in monotonic seconds of every stretch of sound in samples, the
        recording's."""
        moment = self.timeline()
        return [(moment(start), moment(end)) for start, end in spans(samples)]

    def onsets(self):
        """The monotonic times at which each sound in the recording starts."""
        return [start for start, _ in self.sounds(self.samples())]

    def timeline(self):
        """A function that gives the monotonic time of the sample `seconds` into the recording.

        Each poll says that the file held `size` bytes at time t, so that its first sample was
        captured at t - size / BYTES_PER_SECOND at the latest; data reaches the file a little
        after it was captured, so the earliest of those bounds is the best. They are taken over
        the second after the sample reached the file, not over the whole recording: a server
        that misses its deadlines on a busy machine drops a few milliseconds from the monitor
        now and then (PipeWire does), and every drop moves the later samples' origin. Nor are
        they taken in the recording's first second, when a server may hand over what it had
        buffered in one go and the file runs ahead of the clock."""
        polls = list(self.polls)
        times = np.array([t for t, _ in polls])
        sizes = np.array([size for _, size in polls], dtype=np.float64)
        settled = np.searchsorted(times, times[np.argmax(sizes > 0)] + 1.0)

        def moment(seconds):
            arrived = max(np.searchsorted(sizes, seconds * BYTES_PER_SECOND, side="right"),
                          settled)
            arrived = min(arrived, len(times) - 1)
            until = max(np.searchsorted(times, times[arrived] + 1.0), arrived + 1)
            window = slice(arrived, until)
            return float(np.min(times[window] - sizes[window] / BYTES_PER_SECOND)) + seconds

        return moment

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


def energy(samples, span):
    """The energy of the sound in samples over span, (start, end) in seconds."""
    start, end = span
    part = samples[int(start * RATE):int(end * RATE)]
    return float(np.sum(part ** 2))


def peak(samples):
    return float(np.max(np.abs(samples))) if len(samples) else 0.0


def parse_events(lines):
    """The program's timed lines: "what T" gives events[what] = [T, ...]; "what TEXT T" gives
    events[what] = [(TEXT, T), ...]."""
    events = {}
    for line in lines:
        parts = line.split()
        if len(parts) == 2:
            events.setdefault(parts[0], []).append(float(parts[1]))
        elif len(parts) == 3:
            events.setdefault(parts[0], []).append((parts[1], float(parts[2])))
    return events


def run(command, env, timeout):
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=timeout)
    check(result.returncode == 0,
          f"{' '.join(command)} failed with {result.returncode}:\n{result.stderr}")
    return parse_events(result.stdout.splitlines()), result.stderr


def program_env(server, bus, folder):
    """The program's environment: the private server and bus, and nothing of the machine's own
    desktop, whose sound theme or screen saver would otherwise take part."""
    runtime = os.path.join(folder, "program-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return dict(server.client_env(), QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                DBUS_SESSION_BUS_ADDRESS=bus.address,
                DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent",
                XDG_DATA_HOME=os.path.join(folder, "data"))


def write_tone(path, seconds, frequency=440.0):
    frames = int(44100 * seconds)
    tone = (0.5 * 32767 * np.sin(2 * math.pi * frequency * np.arange(frames) / 44100)).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(tone.tobytes())


def recorded(args, folder, command, timeout=30, tail=0.6, prepare_bus=None, extra_env=None,
             inspect=None, said=None):
    """Runs command while recording, then the reference sounds; returns the command's events,
    the spans of its sounds in monotonic seconds, the samples, and the server's own delay.
    prepare_bus(bus) may put mock services on the private bus first; extra_env is added to the
    program's environment; inspect(server) looks at the server once the command has ended; said,
    a list, gets the lines of the command's standard error."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        check_server(server)
        mocks = prepare_bus(bus) if prepare_bus else None
        try:
            with Recording(server, os.path.join(folder, "recording.raw")) as recording:
                env = dict(program_env(server, bus, folder), **(extra_env or {}))
                events, stderr = run(command, env, timeout)
                if said is not None:
                    said.extend(line for line in stderr.splitlines() if line.strip()
                                and "This plugin does not support" not in line)
                if inspect:
                    inspect(server)
                time.sleep(tail)
                recording.play_reference(args.reference)
                time.sleep(0.3)
        finally:
            if mocks:
                mocks.terminate()
                mocks.wait(5)
        samples = recording.samples()
        delay, found = recording.server_delay(recording.sounds(samples))
    return events, found, samples, delay


def check_server(server):
    """The cases run against the server they name: PipeWire must really be PipeWire."""
    name = server.name()
    if server.kind == "pipewire":
        check("PipeWire" in name, f"the server is {name!r}, not PipeWire")
    else:
        check("PipeWire" not in name, f"the server is {name!r}, not PulseAudio")


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def expect_pattern(onsets, count, gap, label):
    check(len(onsets) == count, f"{label}: {count} beeps expected, {len(onsets)} recorded")
    for i, g in enumerate(gaps(onsets)):
        check(abs(g - gap) <= RHYTHM_TOLERANCE[SERVER],
              f"{label}: gap {i + 1} is {g * 1000:.0f} ms, not {gap * 1000:.0f}")


# What the program may add to the server's own delay before a sound starts: its hand-over to
# the sound thread, and how much one request of the server's may take longer than another's
# (PipeWire's vary by 20 ms and more on a busy machine). A sound the program starts 100 ms late
# is well past it.
ALLOWANCE = 0.05


def expect_start(onset, call, delay, label, allowance=ALLOWANCE):
    """A sound asked for at call starts no sooner than it can, and no later than the server's own
    delay, measured in the same run, and what the program may add to it."""
    late = onset - call
    check(-0.02 <= late <= delay + allowance,
          f"{label} started {late * 1000:.0f} ms after it was due; the server's own delay is "
          f"{delay * 1000:.0f} ms")


def describe(onsets, call):
    return ", ".join(f"{(t - call) * 1000:.0f}" for t in onsets) + " ms after the call"


def case_pattern(args, folder, mode, count, gap, length):
    events, found, _, delay = recorded(args, folder, [args.probe, mode])
    call, back = events["call"][0], events["return"][0]
    onsets = [s for s, _ in found]
    print(f"{mode}: onsets {describe(onsets, call)}; returned after {(back - call) * 1000:.0f} ms; "
          f"each beep sounds for {max(e - s for s, e in found) * 1000:.0f} ms at most")
    expect_pattern(onsets, count, gap, mode)
    expect_start(onsets[0], call, delay, f"{mode}: the first beep")
    check(length <= back - call <= length + 0.05,
          f"{mode}: returned {(back - call):.3f} s after the call, not {length} s")


def case_overlap(args, folder):
    events, found, _, _ = recorded(args, folder, [args.probe, "overlap"])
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
    events, found, _, delay = recorded(args, folder, [args.probe, "wav", path])
    call, back = events["call"][0], events["return"][0]
    check(len(found) == 1, f"wav: one stretch of sound expected, {len(found)} recorded")
    start, end = found[0]
    print(f"wav: returned after {(back - call) * 1000:.1f} ms; sound from "
          f"{(start - call) * 1000:.0f} ms for {(end - start) * 1000:.0f} ms")
    check(back - call < 0.05, "wav: PlaySound did not return at once")
    expect_start(start, call, delay, "wav: the sound")
    check(abs((end - start) - 0.5) <= 0.06, "wav: the sound did not last about 0.5 s")


def case_silent(args, folder, make_file, label):
    path = os.path.join(folder, "drink.wav")
    make_file(path)
    events, found, _, _ = recorded(args, folder, [args.probe, "wav", path])
    call, back = events["call"][0], events["return"][0]
    print(f"{label}: returned after {(back - call) * 1000:.1f} ms; {len(found)} sounds recorded")
    check(back - call < 0.05, f"{label}: PlaySound did not return at once")
    check(not found, f"{label}: something was played")


def case_wav_replaced(args, folder):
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
    check(abs(end - (second + 2.0)) <= 0.1, "wav-replaced: the second play did not replace the first")
    check(peak(samples) < 0.6, "wav-replaced: two plays were layered")


def case_no_server(args, folder):
    env = dict(os.environ, PULSE_SERVER=f"unix:{folder}/nothing-here", QT_QPA_PLATFORM="offscreen",
               XDG_RUNTIME_DIR=folder, PULSE_COOKIE="/dev/null",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    events, stderr = run([args.probe, "five"], env, 30)
    call, back = events["call"][0], events["return"][0]
    # The offscreen platform's own notes are the test set-up's, not the program's.
    lines = [l for l in stderr.splitlines() if l.strip() and "This plugin does not support" not in l]
    print(f"no-server: returned after {(back - call) * 1000:.0f} ms")
    check(1.5 <= back - call <= 1.55, "no-server: the pattern did not keep its time")
    check_said(lines, [SAID_NONE], "no-server")


def case_game(args, folder):
    events, found, _, delay = recorded(args, folder, [args.game], timeout=120)
    start = events["start"][0]
    check_minute_end_and_alarm([s for s, _ in found], start + 60, delay, "game")


class LiveProgram:
    """A program running while the test acts on its sound server: its timed lines are collected
    as they come, with the time each was read."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def wait_for(self, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not any(line.split()[0] == what for line in list(self.lines) if line):
            check(self.process.poll() is None, f"the program ended before {what!r}")
            check(time.monotonic() < deadline, f"no {what!r} from the program in {timeout} s")
            time.sleep(0.01)
        return parse_events(self.lines)[what][0]

    def finish(self, timeout):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the program did not end")
        self.reader.join()
        stderr = self.process.stderr.read()
        check(status == 0, f"the program ended with status {status}:\n{stderr}")
        return parse_events(self.lines), [l for l in stderr.splitlines()
                                          if l.strip() and "This plugin does not support" not in l]


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def start_mock(bus, name, path, interface):
    """A python-dbusmock service on the bus: its process, and the interface that gives it
    methods."""
    import dbus  # python3-dbus, which python3-dbusmock brings

    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
    mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", name, path, interface],
                            env=env, stdout=subprocess.DEVNULL)
    connection = dbus.bus.BusConnection(bus.address)
    deadline = time.monotonic() + 10
    while not connection.name_has_owner(name):
        check(time.monotonic() < deadline, f"the mock {name} did not start")
        time.sleep(0.05)
    return mock, dbus.Interface(connection.get_object(name, path), "org.freedesktop.DBus.Mock")


def slow_screen_saver(bus):
    """A screen saver on the bus that takes 2 s over every answer."""
    interface = "org.freedesktop.ScreenSaver"
    mock, control = start_mock(bus, interface, "/org/freedesktop/ScreenSaver", interface)
    control.AddMethod(interface, "Inhibit", "ss", "u", "__import__('time').sleep(2); ret = 7")
    control.AddMethod(interface, "UnInhibit", "u", "", "__import__('time').sleep(2)")
    return mock


# The program's two lines on standard error: the server gone (or never there), and back.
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


def check_said_once(stderr, label):
    check_said(stderr, [SAID_LOST, SAID_BACK], label)


def check_live_window(events, label, until):
    """The window's thread was never held up, and the seconds label counted on throughout."""
    blocked = events["blocked"][0]
    changes = [t for _, t in events["seconds"] if t <= until]
    longest = max(gaps(changes))
    start = events["start"][0]
    # When, after Start, the thread waited more than 20 ms, for the program or for the disk.
    moments = [f"{kind} {ms} ms at {t - start:+.2f} s" for kind in ("held", "paged")
               for ms, t in events.get(kind, [])]
    print(f"{label}: the window's thread was held up {blocked:.0f} ms at most; the seconds label "
          f"changed {len(changes)} times, at most {longest:.2f} s apart; {moments or 'no wait'}")
    check(blocked <= 50, f"{label}: the window's thread was held up {blocked:.0f} ms")
    # A wait in which the thread read its own code back from the disk is left out of that, but
    # a page comes back in milliseconds, not in half a second: a longer wait is the program's.
    paged = max((float(ms) for ms, _ in events.get("paged", [])), default=0.0)
    check(paged <= 500, f"{label}: the window's thread was held up {paged:.0f} ms (paged)")
    # A minute's signal shows "0" for its 1.5 s; anything longer is a frozen window.
    check(longest <= 1.6, f"{label}: the seconds label stood still for {longest:.2f} s")


def check_minute_end_and_alarm(onsets, minute_end, delay, label, reconnects=False, spread=0.0):
    """The last minute's five beeps from its end, then the end alarm. With reconnects, the
    minute's first beep is the first sound since the server was replaced. Where the minute's end
    is known only to lie between minute_end and spread seconds later, the first beep is allowed
    that much more."""
    print(f"{label}: {len(onsets)} beeps; the first {onsets[0] - minute_end:+.3f} s off the "
          f"minute's end" if onsets else f"{label}: silence")
    check(len(onsets) == 25, f"{label}: 25 beeps expected, {len(onsets)} recorded")
    if reconnects:
        expect_pattern_after_reconnect(onsets[:5], minute_end, 0.3, delay,
                                       f"{label}, the minute's signal")
    else:
        expect_pattern(onsets[:5], 5, 0.3, f"{label}, the minute's signal")
        expect_start(onsets[0], minute_end, delay, f"{label}: the minute's first beep",
                     allowance=ALLOWANCE + spread)
    expect_pattern(onsets[5:], 20, 0.2, f"{label}, the end alarm")
    check(abs(onsets[5] - onsets[4] - 0.3) <= RHYTHM_TOLERANCE[SERVER],
          f"{label}: the end alarm came {(onsets[5] - onsets[4]) * 1000:.0f} ms after the last "
          f"minute beep, not 300 ms")


def expect_pattern_after_reconnect(onsets, start, gap, delay, label):
    """A pattern started at `start` whose first beep also makes a new connection to the server
    and uploads the bell to it, which takes tens of milliseconds (more in the sanitizer build).
    Against the server's own delay that beep may come at most 100 ms late: the program drops a
    sound only past 150 ms. The others keep the pattern's rhythm, each on its time as the
    server allows: a connection that plays every beep late fails here."""
    expect_pattern(onsets[1:], len(onsets) - 1, gap, label)
    expect_start(onsets[0], start, delay, f"{label}: the first beep", allowance=0.1)
    for i in range(1, len(onsets)):
        expect_start(onsets[i], start + gap * i, delay, f"{label}: beep {i + 1}")


def restart_during(program, server, folder, marker, stop_at, start_at, timeout, reference):
    """Stops the server stop_at seconds after the program's first line called marker, starts a
    new one on the same socket at start_at, and records that one until the program ends, then
    the reference sounds. Returns the marker's time, when the new server answered, the program's
    events and standard error, the onsets recorded, and the new server's own delay."""
    at = program.wait_for(marker)
    sleep_until(at + stop_at)
    server.stop()
    sleep_until(at + start_at)
    server.start()
    returned = time.monotonic()
    with Recording(server, os.path.join(folder, "recording.raw")) as recording:
        events, stderr = program.finish(timeout=timeout)
        time.sleep(0.3)
        recording.play_reference(reference)
        time.sleep(0.3)
    delay, found = recording.server_delay(recording.sounds(recording.samples()))
    return at, returned, events, stderr, [s for s, _ in found], delay


def case_restart(args, folder):
    """A one-minute game whose sound server stops 10 s after Start and is replaced by a new one
    at 20 s; the desktop's screen saver and its portal take 2 s over every answer. The new server
    must carry the minute's beeps and the end alarm, on their schedule, and the window's thread
    waits for neither service."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        check_server(server)
        mocks = [slow_screen_saver(bus), portal_settings(2, "freedesktop", delay=2)(bus)]
        try:
            program = LiveProgram([args.game, "1"], program_env(server, bus, folder))
            start, returned, events, stderr, onsets, delay = restart_during(
                program, server, folder, "start", 10, 20, timeout=120, reference=args.reference)
        finally:
            for mock in mocks:
                mock.terminate()
                mock.wait(5)
    print(f"restart: the new server answered {returned - start:.1f} s after Start")
    # Nothing sounds between the server's going and the minute's end, so the program finds the
    # connection gone, and makes a new one, at the minute's first beep.
    check_minute_end_and_alarm(onsets, start + 60, delay, "restart", reconnects=True)
    check_live_window(events, "restart", start + 60)
    check_said_once(stderr, "restart")


def case_stall(args, folder):
    """A two-minute game whose sound server stalls (SIGSTOP) from 50 s to 70 s after Start,
    across the first minute's end: the window stays live, the first signal is silent and out of
    the way, and the second minute's end and the alarm are heard on time."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        check_server(server)
        program = LiveProgram([args.game, "2"], program_env(server, bus, folder))
        start = program.wait_for("start")
        # One recording over the whole game, to hear everything; the stalled server loses part
        # of its timeline, so a second one, begun after it answers again, times the minute's end.
        with Recording(server, os.path.join(folder, "whole.raw")) as whole:
            sleep_until(start + 50)
            server.pause()
            sleep_until(start + 70)
            server.resume()
            with Recording(server, os.path.join(folder, "after.raw")) as after:
                events, stderr = program.finish(timeout=200)
                ended = time.monotonic()
                time.sleep(0.3)
                after.play_reference(args.reference)
                time.sleep(0.3)
        # The program's sounds: the reference sounds come after it ended.
        samples = whole.samples()
        heard = [sound for sound in whole.sounds(samples) if sound[0] < ended]
        places = spans(samples)[:len(heard)]
        delay, minute = after.server_delay(after.sounds(after.samples()))
        minute = [s for s, _ in minute]
    # Of the first minute's signal, only the beep whose call the stall held may be heard, when
    # the server answers again, until the program cuts it off: a bell is too short to tell a cut
    # from a whole one by its length (stall-wav shows the cut on a long sound). The four beeps
    # queued behind it, played on, would sound with it as one sound a bell long: that sound is
    # weighed against a single beep of the second minute's end. Everything else is that end.
    early = [round(e - s, 3) for s, e in heard[:-25]]
    single = statistics.median(energy(samples, place) for place in places[-25:]) \
        if len(places) >= 25 else 0.0
    weights = [energy(samples, place) / single for place in places[:-25]] if single else []
    print(f"stall: {len(heard)} sounds in all; before the second minute's end: {early} s long, "
          f"{[round(w, 2) for w in weights]} of a beep's energy")
    check(len(heard) >= 25 and len(early) <= 1 and all(length < 0.13 for length in early)
          and all(weight <= 1.5 for weight in weights),
          "stall: a sound out of its place was heard")
    check_minute_end_and_alarm(minute, start + 120, delay, "stall")
    check_live_window(events, "stall", start + 120)
    check_said_once(stderr, "stall")


def case_stall_pattern(args, folder):
    """The server stalls (SIGSTOP) over two beeps of a pattern, from 0.2 s to 0.64 s after its
    call. The second beep, held 340 ms, is dropped: at most a cut-off start of it is heard. The
    third, held 40 ms, plays as soon as the server answers. The others play on their times."""
    for attempt in range(1, 4):
        heard = stall_two_beeps(args, os.path.join(folder, f"attempt-{attempt}"))
        if heard:
            break
        # The harness, not the program, missed its moment: the stall is not the one meant.
        print(f"stall-pattern: attempt {attempt}: the machine held the harness past its moment")
    check(heard, "stall-pattern: the harness could not stall the server on time in 3 attempts")
    call, resumed, onsets, weights, delay, stderr = heard
    print(f"stall-pattern: onsets {describe(onsets, call)}; the server answered again at "
          f"{(resumed - call) * 1000:.0f} ms; energies {[round(w, 2) for w in weights]} of a beep's")
    check(len(onsets) == 4, f"stall-pattern: 4 sounds expected, {len(onsets)} recorded")
    for index, due in ((0, 0.0), (2, 0.9), (3, 1.2)):
        expect_start(onsets[index], call + due, delay, f"stall-pattern: the beep due at {due} s")
    # The third beep goes out once the server has answered the second and been told to stop it.
    expect_start(onsets[1], resumed, delay, "stall-pattern: the third beep", allowance=0.1)
    # The dropped beep, had it played on, would sound on top of the third: the sound there is
    # weighed against a single beep of the same recording.
    check(weights[1] <= 1.5, "stall-pattern: the beep the stall held past its place was played")
    check(weights[1] >= 0.6, "stall-pattern: the beep held within the limit was not heard whole")
    check_said(stderr, [SAID_LOST, SAID_BACK], "stall-pattern")


def stall_two_beeps(args, folder):
    """One run of the stall-pattern case: the call, when the server answered again, the onsets
    and the energy of each sound against a single beep's, the server's own delay and standard
    error; None if the harness stopped or resumed the server more than 30 ms off its moment."""
    os.makedirs(folder)
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        check_server(server)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            program = LiveProgram([args.probe, "five"], program_env(server, bus, folder))
            call = program.wait_for("call")
            sleep_until(call + 0.2)
            paused = time.monotonic()
            server.pause()
            sleep_until(call + 0.64)
            resumed = time.monotonic()
            server.resume()
            on_time = paused - call <= 0.23 and resumed - call <= 0.67 and \
                time.monotonic() - call <= 0.67
            events, stderr = program.finish(timeout=30)
            time.sleep(0.3)
            recording.play_reference(args.reference)
            time.sleep(0.3)
        samples = recording.samples()
        delay, found = recording.server_delay(recording.sounds(samples))
    if not on_time:
        return None
    # The sounds, as places in the recording, to weigh them; a cut-off start too short to
    # merge with the beep after it is not a sound of its own.
    places = spans(samples)[:len(found)]
    energies = [energy(samples, place) for place in places]
    whole = statistics.median(energies) if energies else 0.0
    kept = [i for i, e in enumerate(energies) if e >= 0.3 * whole]
    onsets = [found[i][0] for i in kept]
    # A single beep: the ones the stall did not touch, or any whole one if the count is off.
    single = statistics.median(energies[kept[i]] for i in (0, 2, 3)) if len(kept) == 4 else whole
    return call, resumed, onsets, [energies[i] / single for i in kept], delay, stderr


def case_stall_wav(args, folder):
    """A 3 s WAV asked for while the sound server stalls (SIGSTOP); the server answers again a
    second later. The sound is cut off as soon as the server starts it, not played out of its
    place."""
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 3.0)
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        check_server(server)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            program = LiveProgram([args.probe, "wav-later", path], program_env(server, bus, folder))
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


def case_stopped_server(args, folder):
    """The server goes after a pattern, and a new one takes its socket but answers nothing
    (stopped). The next pattern keeps its time, as with no server at all: the new connection
    waits on the sound thread, not on the window's."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        check_server(server)
        program = LiveProgram([args.probe, "late", "8"], program_env(server, bus, folder))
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
    check(replaced < call, "stopped-server: the server was replaced too late")
    check(1.5 <= back - call <= 1.55, "stopped-server: the pattern did not keep its time")
    check_said(stderr, [SAID_LOST], "stopped-server")


def case_late_server(args, folder):
    """No server at start-up; one appears a second later. The next pattern is heard whole."""
    onsets, events, stderr, delay = late_server(args, folder, ["late"])
    second = events["call"][1]
    print(f"late-server: onsets {describe(onsets, second)} of the second pattern")
    check(len(onsets) == 5, f"late-server: 5 beeps expected, {len(onsets)} recorded")
    expect_pattern_after_reconnect(onsets, second, 0.3, delay, "late-server")
    check_said(stderr, [SAID_NONE, SAID_BACK], "late-server")


def case_late_server_wav(args, folder):
    """No server at start-up; one appears a second later. The next WAV is heard."""
    path = os.path.join(folder, "tone.wav")
    write_tone(path, 0.5)
    onsets, events, _, delay = late_server(args, folder, ["late-wav", path])
    second = events["call"][1]
    print(f"late-server-wav: sounds {describe(onsets, second)} of the second PlaySound")
    check(len(onsets) == 1, f"late-server-wav: one sound expected, {len(onsets)} recorded")
    # Its call also makes the new connection, as a late server's first beep does.
    expect_start(onsets[0], second, delay, "late-server-wav: the WAV", allowance=0.1)


def late_server(args, folder, probe):
    """Runs the probe with no server, which appears once the probe's first call was made;
    returns the onsets recorded from it, the probe's events and its standard error, and the
    server's own delay."""
    with SessionBus(folder) as bus:
        server = SoundServer(folder, SERVER, bus)
        program = LiveProgram([args.probe, *probe], program_env(server, bus, folder))
        program.wait_for("call")
        with server:
            check_server(server)
            with Recording(server, os.path.join(folder, "recording.raw")) as recording:
                events, stderr = program.finish(timeout=30)
                time.sleep(0.3)
                recording.play_reference(args.reference)
                time.sleep(0.3)
            delay, found = recording.server_delay(recording.sounds(recording.samples()))
    return [s for s, _ in found], events, stderr, delay


class Accessibility:
    """The accessibility bus on the private session bus, and the program's tree on it, as a
    screen reader sees it. The program joins it with CLIENT_ENV in its environment."""

    CLIENT_ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def __init__(self, bus, folder):
        self.bus = bus
        self.folder = folder

    def __enter__(self):
        # The launcher makes its bus's socket under XDG_RUNTIME_DIR (or in the user's cache),
        # at a path that names only the display, and would publish it on the root window of
        # any display it is given: a folder of the case's own and no display, so that it takes
        # over neither the developer's own accessibility bus nor another run's. pyatspi, with
        # no display either, finds the bus through the private session bus.
        runtime = os.path.join(self.folder, "a11y-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address, XDG_RUNTIME_DIR=runtime)
        env.pop("DISPLAY", None)
        os.environ.pop("DISPLAY", None)
        self.launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                          "--launch-immediately"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # pyatspi finds the accessibility bus through the session bus it is given now.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        import pyatspi
        self.pyatspi = pyatspi
        return self

    def __exit__(self, *exc):
        self.launcher.terminate()
        self.launcher.wait(5)

    def application(self, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name.startswith("Brimtide"):
                    return app
            check(time.monotonic() < deadline, "the program did not appear on the accessibility bus")
            time.sleep(0.1)

    def find(self, app, name=None, description=None, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            found = self.pyatspi.findDescendant(
                app, lambda node: node is not None
                and (name is None or node.name == name)
                and (description is None or node.description == description)
                and node.getState().contains(self.pyatspi.STATE_SHOWING))
            if found is not None:
                return found
            check(time.monotonic() < deadline, f"no control {name or description!r} is shown")
            time.sleep(0.05)

    def press(self, app, name):
        """The control's first action, as a screen reader's user activates it."""
        self.find(app, name).queryAction().doAction(0)


THEME = "brimtide-test"
THEME_TONE_HZ = 1000.0
THEME_TONE_SECONDS = 0.15


def make_theme(folder, broken=None):
    """A sound theme of the test's own in the program's XDG_DATA_HOME, whose bell is a 1 kHz tone
    of 0.15 s: nothing like freedesktop's. A broken one's bell is a file no decoder takes
    ("garbled") or one that cannot be read ("unreadable")."""
    theme = os.path.join(folder, "data", "sounds", THEME)
    os.makedirs(os.path.join(theme, "stereo"))
    with open(os.path.join(theme, "index.theme"), "w") as index:
        index.write(f"[Sound Theme]\nName={THEME}\nDirectories=stereo\n\n"
                    "[stereo]\nOutputProfile=stereo\n")
    bell = os.path.join(theme, "stereo", "bell.wav")
    if broken == "garbled":
        with open(bell, "wb") as out:
            out.write(b"RIFF\xff\xff\xff\xffWAVEnot a sound at all" * 8)
    else:
        write_tone(bell, THEME_TONE_SECONDS, THEME_TONE_HZ)
    if broken == "unreadable":
        # A name that opens but cannot be read from, which libcanberra reports as a system error.
        os.remove(bell)
        os.mkdir(bell)


def portal_settings(version, theme=THEME, delay=0):
    """A desktop portal whose Settings name theme, the test's own by default, after taking delay
    seconds over each answer: version 1 has Read alone, with the value in a variant inside a
    variant, under GNOME's key; version 2 has ReadOne, under KDE's."""
    def prepare(bus):
        import dbus  # python3-dbus, which python3-dbusmock brings

        interface = "org.freedesktop.portal.Settings"
        mock, control = start_mock(bus, "org.freedesktop.portal.Desktop",
                                   "/org/freedesktop/portal/desktop", interface)
        key = ("org.gnome.desktop.sound", "theme-name") if version == 1 else \
            ("org.kde.kdeglobals.Sounds", "Theme")
        answer = (f"__import__('time').sleep({delay})\n"
                  f"if tuple(args) != {key!r}: raise dbus.exceptions.DBusException("
                  f"'no such setting', name='org.freedesktop.portal.Error.NotFound')\n"
                  f"ret = dbus.String({theme!r}, variant_level={2 if version == 1 else 1})")
        control.AddMethod(interface, "Read" if version == 1 else "ReadOne", "ss", "v", answer)
        control.AddProperty(interface, "version", dbus.UInt32(version))
        return mock
    return prepare


def start_x_server(screen="1024x768x24"):
    """A private Xvfb on the first free display: its process and the display's name, once a
    client can connect to it."""
    read, write = os.pipe()
    # An X server resets when its last client leaves, and a client that connects during the reset
    # is turned away ("unable to open display"). The checks' clients come and go one after
    # another (the probe below, xprop, xdotool): the server must stay as it is between them.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset",
                               "-screen", "0", screen], pass_fds=(write,),
                              stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as number:
        name = ":" + number.readline().strip()
    check(name != ":", "the X server did not start")
    # A client gets in once the server takes connections on its socket.
    deadline = time.monotonic() + 5
    while True:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(f"/tmp/.X11-unix/X{name[1:]}")
                break
            except OSError as error:
                if server.poll() is not None or time.monotonic() > deadline:
                    server.kill()
                    server.wait()
                    raise Failure(f"the X server on {name} takes no connection: {error}") \
                        from None
        time.sleep(0.02)
    return server, name


class XServer:
    """A private X server with an XSettings manager that names the test's theme among a
    desktop's other settings, in the byte order given, as an X11 desktop publishes them."""

    def __init__(self, msb_first=False):
        self.msb_first = msb_first

    def __enter__(self):
        self.server, self.display = start_x_server("640x480x24")
        manager = os.path.join(os.path.dirname(os.path.abspath(__file__)), "xsettings_manager.py")
        order = ["--msb-first"] if self.msb_first else []
        self.manager = subprocess.Popen(["/usr/bin/python3", manager, THEME, *order],
                                        env=dict(os.environ, DISPLAY=self.display),
                                        stdout=subprocess.PIPE, text=True)
        check(self.manager.stdout.readline().strip() == "ready",
              "the XSettings manager did not start")
        return self

    def __exit__(self, *exc):
        for process in (self.manager, self.server):
            process.terminate()
            process.wait(5)


def dominant_frequency(samples):
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples))))
    return float(np.argmax(spectrum)) * RATE / len(samples)


def case_theme(args, folder, version):
    make_theme(folder)
    if version in ("xsettings", "xsettings-msb"):
        with XServer(msb_first=version == "xsettings-msb") as x:
            events, found, samples, _ = recorded(args, folder, [args.probe, "settled"],
                                              extra_env={"QT_QPA_PLATFORM": "xcb",
                                                         "DISPLAY": x.display})
    else:
        events, found, samples, _ = recorded(args, folder, [args.probe, "settled"],
                                          prepare_bus=portal_settings(version))
    call = events["call"][0]
    lengths = [e - s for s, e in found]
    # The first beep's first 0.2 s, from the recording itself.
    first_start = spans(samples)[0][0] if found else 0.0
    first = samples[int(first_start * RATE):int((first_start + 0.2) * RATE)]
    frequency = dominant_frequency(first) if found else 0.0
    print(f"theme ({version}): onsets {describe([s for s, _ in found], call)}; "
          f"each {min(lengths or [0]) * 1000:.0f} to {max(lengths or [0]) * 1000:.0f} ms long, "
          f"at {frequency:.0f} Hz")
    expect_pattern([s for s, _ in found], 5, 0.3, "theme")
    check(all(abs(length - THEME_TONE_SECONDS) <= 0.03 for length in lengths),
          "theme: the beeps are not as long as the theme's bell")
    check(abs(frequency - THEME_TONE_HZ) <= 20, "theme: the beeps are not the theme's bell")


def case_theme_broken(args, folder, broken):
    """The desktop names a theme whose bell cannot be played: the beeps are freedesktop's bell,
    which every theme inherits, on their rhythm, and there is nothing to say."""
    make_theme(folder, broken)
    said = []
    events, found, _, delay = recorded(args, folder, [args.probe, "settled"],
                                       prepare_bus=portal_settings(2), said=said)
    call = events["call"][0]
    onsets = [s for s, _ in found]
    print(f"theme-broken ({broken}): onsets {describe(onsets, call)}")
    expect_pattern(onsets, 5, 0.3, "theme-broken")
    expect_start(onsets[0], call, delay, "theme-broken: the first beep")
    check_said(said, [], "theme-broken")


def case_no_sink(args, folder):
    """A server that answers but has no sink to play on: every beep of the pattern falls back
    to the desktop's bell on its time, and standard error says once that the bell could not be
    played, without calling the server lost."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        check_server(server)
        server.pactl("unload-module", "module-null-sink")
        check("rec" not in server.pactl("list", "sinks", "short"), "no-sink: the sink is still there")
        events, stderr = run([args.probe, "five"], program_env(server, bus, folder), 30)
    lines = [l for l in stderr.splitlines() if l.strip() and "This plugin does not support" not in l]
    call, back = events["call"][0], events["return"][0]
    print(f"no-sink: returned after {(back - call) * 1000:.0f} ms")
    check(1.5 <= back - call <= 1.55, "no-sink: the pattern did not keep its time")
    check_said(lines, [SAID_NO_BELL], "no-sink")


def case_beep_first(args, folder):
    """A beep asked for before the program reaches the desktop connects first; the connection
    asked for after it is the same one, not a second one left behind."""
    events, found, _, _ = recorded(args, folder, [args.probe, "beep-first"])
    count = int(events["connections"][0])
    print(f"beep-first: {len(found)} sounds; {count} connections to the server held")
    check(len(found) == 1, "beep-first: the beep was not heard")
    check(count == 1, f"beep-first: the program holds {count} connections to the server")


def case_bench(args, folder):
    cache = []
    events, found, _, delay = recorded(
        args, folder, [args.probe, "five", "10"], timeout=60,
        inspect=lambda server: cache.extend(
            line.split()[1] for line in server.pactl("list", "samples", "short").splitlines()))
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
    print(f"the server's own delay: {delay * 1000:.1f} ms (the median of five requests made "
          f"straight through libcanberra)")
    print(f"the server's sample cache after the program: {cache or 'empty'}")


def case_bench_restart(args, folder):
    """Patterns back to back for 18 s; the server stops 3 s after the first call and a new one
    answers from 6 s on. Prints how long after its return the first beep was heard."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server:
        program = LiveProgram([args.probe, "five", "12"], program_env(server, bus, folder))
        _, returned, _, stderr, onsets, delay = restart_during(
            program, server, folder, "call", 3, 6, timeout=60, reference=args.reference)
    print(f"server:                 {SERVER}; its own delay {delay * 1000:.0f} ms")
    if onsets:
        print(f"return to first beep:   {(onsets[0] - returned) * 1000:.0f} ms (beeps asked for "
              f"every 300 ms; a lost server is looked for at most every 3 s)")
    print(f"standard error:         {stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case")
    parser.add_argument("--probe")
    parser.add_argument("--game")
    parser.add_argument("--reference", required=True)
    parser.add_argument("--server", choices=["pulseaudio", "pipewire"], default="pulseaudio")
    args = parser.parse_args()
    global SERVER
    SERVER = args.server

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
        "restart": lambda f: case_restart(args, f),
        "stall": lambda f: case_stall(args, f),
        "stall-wav": lambda f: case_stall_wav(args, f),
        "stall-pattern": lambda f: case_stall_pattern(args, f),
        "late-server": lambda f: case_late_server(args, f),
        "stopped-server": lambda f: case_stopped_server(args, f),
        "late-server-wav": lambda f: case_late_server_wav(args, f),
        "theme-portal-v1": lambda f: case_theme(args, f, 1),
        "theme-portal-v2": lambda f: case_theme(args, f, 2),
        "theme-xsettings": lambda f: case_theme(args, f, "xsettings"),
        "theme-xsettings-msb": lambda f: case_theme(args, f, "xsettings-msb"),
        "theme-garbled": lambda f: case_theme_broken(args, f, "garbled"),
        "theme-unreadable": lambda f: case_theme_broken(args, f, "unreadable"),
        "no-sink": lambda f: case_no_sink(args, f),
        "beep-first": lambda f: case_beep_first(args, f),
        "bench": lambda f: case_bench(args, f),
        "bench-restart": lambda f: case_bench_restart(args, f),
    }
    for name, (make, label) in silent_cases.items():
        cases[name] = lambda f, make=make, label=label: case_silent(args, f, make, label)
    if args.case not in cases:
        parser.error(f"unknown case {args.case}")

    return run_case(cases[args.case])


class Interrupted(Exception):
    pass


def interrupted(signum, _frame):
    raise Interrupted(f"interrupted by {signal.Signals(signum).name}")


def run_case(case):
    """Runs case(folder) in a temporary folder of its own; the exit status for the test. Every
    process the case started ends with it, whether it passed, failed or was interrupted: those
    a server or bus left behind too, which come to this process as their parent's ends."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    folder = tempfile.mkdtemp(prefix="brimtide-sound-")
    try:
        case(folder)
    except (Failure, Interrupted, KeyboardInterrupt) as failure:
        print(f"FAIL: {failure}" if str(failure) else "FAIL: interrupted")
        return 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        end_descendants()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


def descendants():
    """The processes below this one, with their command lines, zombies left out."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                state, parent = stat.read().rpartition(")")[2].split()[:2]
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, ValueError):
            continue
        children.setdefault(int(parent), []).append((int(entry), state, command))
    found, parents = [], [os.getpid()]
    while parents:
        for pid, state, command in children.get(parents.pop(), []):
            parents.append(pid)
            if state != "Z":
                found.append((pid, command))
    return found


def end_descendants():
    """Ends every process below this one: politely, then for good."""
    for sign, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
        left = descendants()
        if not left:
            break
        if sign == signal.SIGTERM:
            print("ending what the case left running: "
                  + "; ".join(f"{pid} {command}" for pid, command in left))
        for pid, _ in left:
            try:
                os.kill(pid, sign)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while descendants() and time.monotonic() < deadline:
            reap()
            time.sleep(0.02)
    reap()


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


if __name__ == "__main__":
    sys.exit(main())
