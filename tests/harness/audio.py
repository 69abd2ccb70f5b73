"""The sound as recorded from a private server's null sink: the recording, its timeline against
the monotonic clock, the stretches of sound in it (spans and onsets: the level rising above
-45 dBFS after at least 50 ms of quiet), their energy, and the frequency analysis."""

import math
import os
import signal
import statistics
import subprocess
import threading
import time
import wave

import numpy as np

from harness import machine
from harness.cases import Void
from harness.checks import EARLY, SERVER_DELAY_MOST, check
from harness.process import Program, dies_with_harness, end, parse_events, program_env
from harness.sandbox import RATE

BYTES_PER_SECOND = RATE * 2  # mono, 16 bit
THRESHOLD_DB = -45.0
QUIET_SECONDS = 0.05
WINDOW = int(RATE * 0.002)  # level measured over 2 ms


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
        self.process = subprocess.Popen(dies_with_harness(
            ["parec", "--device=rec.monitor", "--format=s16le", f"--rate={RATE}", "--channels=1",
             "--latency-msec=5", "--raw"]),
            env=self.server.tool_env(), stdout=self.file, stderr=subprocess.DEVNULL)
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
            # The size before the time, so that the poll's time is one by which the file held
            # that much (timeline() relies on it), however long this thread is held in between.
            size = os.path.getsize(self.path)
            self.polls.append((time.monotonic(), size))
            time.sleep(0.002)

    def __exit__(self, *exc):
        self.stop.set()
        self.watcher.join()
        end(self.process, how=signal.SIGINT)
        self.file.close()

    def play_reference(self, program, quiet=0.3, count=5, spacing=0.35):
        """Plays the yardstick of the server's own delay through the same server (see
        sound_reference.cpp), once the program has been quiet for `quiet` seconds, and waits
        for the last of it to be recorded. Call it once the program has no more to play."""
        time.sleep(quiet)
        with Program([program, str(count), str(spacing)],
                     program_env(sound=self.server)) as reference:
            status = reference.ended_within(20)
        check(status == 0,
              f"the reference sound could not be played: {reference.stderr.strip()}")
        self.reference_calls += parse_events(reference.lines).get("reference", [])
        time.sleep(0.3)

    def server_delay(self, found):
        """The server's own delay from a request to its sound, the median of the reference
        sounds' in this recording, and the sounds of found (start, end) that are not theirs.
        Each reference sound is judged from a little before its call to its onset, as a beep
        is: a stall there would lengthen the yardstick of every start. A median over
        SERVER_DELAY_MOST for the kind of server makes the attempt void: the reference is played
        after the program has ended, so what slowed it is the server or the machine, never the
        program."""
        delays, rest = [], list(found)
        for number, call in enumerate(self.reference_calls, 1):
            theirs = [sound for sound in rest if call - EARLY <= sound[0] <= call + 0.25]
            machine.judged(call - EARLY, theirs[0][0] if theirs else call + 0.25,
                           f"the reference sound {number}")
            check(theirs, f"the reference sound {number} was not heard")
            delays.append(theirs[0][0] - call)
            rest.remove(theirs[0])
        check(delays, "no reference sound was played")
        print(f"the server's own delay: {', '.join(f'{d * 1000:.0f}' for d in delays)} ms")
        delay, most = statistics.median(delays), SERVER_DELAY_MOST[self.server.kind]
        if delay > most:
            raise Void(f"the server's own delay was {delay * 1000:.0f} ms, more than the "
                       f"{most * 1000:.0f} ms {self.server.kind} takes on a machine that does not "
                       "hold it up")
        return delay, rest

    def heard(self):
        """What the recording holds once it has ended: the server's own delay (server_delay),
        the sounds that are not the reference's, (start, end) in monotonic seconds, and the
        samples."""
        samples = self.samples()
        delay, found = self.server_delay(self.sounds(samples))
        return delay, found, samples

    def sounds(self, samples):
        """(start, end) in monotonic seconds of every stretch of sound in samples, the
        recording's."""
        moment = self.timeline()
        return [(moment(start), moment(end)) for start, end in spans(samples)]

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


def dominant_frequency(samples):
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples))))
    return float(np.argmax(spectrum)) * RATE / len(samples)


def write_tone(path, seconds, frequency=440.0):
    frames = int(44100 * seconds)
    tone = (0.5 * 32767 * np.sin(2 * math.pi * frequency * np.arange(frames) / 44100)).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(tone.tobytes())
