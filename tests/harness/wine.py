"""The Windows build's programs under wine: the prefix the tests share, what it registers, and
the one way a program of that build is run (under_wine and the drivers of tests/windows).

The prefix is made once, on first use, by whichever run comes first (a lock keeps the others
waiting): a fresh one registers no system sounds, so it is given a default alert sound of its own,
a short bell, for the beeps to be heard, named as Windows names its own (REG_EXPAND_SZ,
"%SystemRoot%\media\..."). A case may register a bell of its own for its run (Wine.bell). Every
process of the prefix (the program, the wine server and the services it starts) ends with each
run, so that none outlives its test; CTest runs one test of the prefix at a time (its
RESOURCE_LOCK)."""

import array
import contextlib
import fcntl
import math
import os
import shutil
import subprocess
import time
import wave

# Debian's wine64 keeps its loader off PATH; the wine package's wrapper finds it too.
WINE = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else "wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"

# The registry key of the default alert sound ("Default Beep"), as Windows keeps it.
ALERT_KEY = r"HKCU\AppEvents\Schemes\Apps\.Default\.Default\.Current"
# Where the prefix's alert sounds lie, as the registry names them, and the bell's tone.
MEDIA = "%SystemRoot%\\media\\"
ALERT_SOUND = "brimtide-test-bell.wav"
BELL_SECONDS = 0.12
BELL_FREQUENCY = 1000.0
# What a prefix is made with: one made otherwise (an older harness's) is made again.
SETUP = "2: the bell as REG_EXPAND_SZ under %SystemRoot%"


def windows_path(unix_path):
    """A Unix path as wine's programs name it: on drive Z:, wine's view of the whole file
    system."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def write_bell(path, seconds=BELL_SECONDS, rate=44100, ring_db=-65.0):
    """An alert sound: a strike of BELL_FREQUENCY that dies away within BELL_SECONDS, so that
    beeps 0.2 s apart are heard as sounds of their own. A longer one rings on after it, `ring_db`
    below full scale and fading to nothing at `seconds`, as the systems' own alert sounds last up
    to a second: below the level an onset is heard at (audio.THRESHOLD_DB), even as five such
    rings add up, so that its beeps stay apart, while each keeps its waveOut handle playing for
    the whole of it."""
    strike = int(rate * BELL_SECONDS)
    frames = int(rate * seconds)
    ring = 10 ** (ring_db / 20) if frames > strike else 0.0
    samples = array.array("h", (int(32767 * (0.5 * math.exp(-4 * i / strike)
                                             + ring * (1 - i / frames))
                                    * math.sin(2 * math.pi * BELL_FREQUENCY * i / rate))
                                for i in range(frames)))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


class Wine:
    """The tests' wine prefix at `prefix`, running programs built against the Qt for Windows at
    `qt`, whose DLLs, and the MinGW runtime's, are in its bin folder."""

    def __init__(self, prefix, qt):
        self.prefix = os.path.abspath(prefix)
        self.qt = os.path.abspath(qt)
        self.drive_c = os.path.join(self.prefix, "drive_c")

    def env(self, base, qt_dlls=True):
        """base, with what a program of the Windows build needs under wine: the prefix, the
        DLLs' folder (unless the program brings its own), no wine debugging output unless base
        asks for some, no menu entries or add-on installers, and a Qt platform that Qt for
        Windows has."""
        env = dict(base, WINEPREFIX=self.prefix,
                   WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml=",
                   QT_FORCE_STDERR_LOGGING="1")
        if qt_dlls:
            env["WINEPATH"] = windows_path(os.path.join(self.qt, "bin"))
        else:
            env.pop("WINEPATH", None)
        env.setdefault("WINEDEBUG", "-all")
        # Qt for Windows has no offscreen platform: its minimal one, with the system's fonts,
        # stands for it. Real windows on wine's X11 driver take a second or two each.
        if env.get("QT_QPA_PLATFORM") == "offscreen":
            env["QT_QPA_PLATFORM"] = "minimal:enable_fonts"
        # Wine hands a program no QT_ variable of the Unix environment, but WINEQT_X as QT_X.
        for key, value in list(env.items()):
            if key.startswith("QT_"):
                env["WINE" + key] = value
        return env

    def ensure(self):
        """Makes the prefix if it is not there yet, or was made otherwise, and registers its own
        bell again if a case that registered another was cut short."""
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        ready = os.path.join(self.prefix, "brimtide-ready")
        with open(self.prefix + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                with open(ready) as made:
                    if made.read() == SETUP:
                        if os.path.exists(self.bell_changed):
                            self.register(ALERT_SOUND)
                        return
            except FileNotFoundError:
                pass
            shutil.rmtree(self.prefix, ignore_errors=True)
            subprocess.run([WINE, "wineboot", "--init"], env=self.quiet_env(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            write_bell(self.media(ALERT_SOUND))
            self.register(ALERT_SOUND)
            with open(ready, "w") as made:
                made.write(SETUP)

    @property
    def bell_changed(self):
        return os.path.join(self.prefix, "brimtide-bell-changed")

    def media(self, name):
        """Where the prefix keeps the alert sound called name."""
        folder = os.path.join(self.drive_c, "windows", "media")
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    def quiet_env(self):
        return self.env({key: value for key, value in os.environ.items()
                         if key not in ("DISPLAY", "WAYLAND_DISPLAY")})

    def register(self, name):
        """Names the alert sound called name (in the prefix's media folder) as the default
        one, as Windows names its own."""
        env = self.quiet_env()
        subprocess.run([WINE, "reg", "add", ALERT_KEY, "/ve", "/t", "REG_EXPAND_SZ",
                        "/d", MEDIA + name, "/f"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.end_all(env)
        if name == ALERT_SOUND:
            with contextlib.suppress(FileNotFoundError):
                os.remove(self.bell_changed)
        else:
            open(self.bell_changed, "w").close()

    @contextlib.contextmanager
    def bell(self, seconds):
        """The default alert sound, while the block runs, is a bell of `seconds` (write_bell)."""
        self.ensure()
        name = f"brimtide-test-bell-{seconds:g}s.wav"
        write_bell(self.media(name), seconds)
        self.register(name)
        try:
            yield
        finally:
            self.register(ALERT_SOUND)

    def command(self, program, arguments=()):
        return [WINE, program, *arguments]

    def run(self, command, env):
        """Runs a program of the Windows build to its end; its exit status."""
        self.ensure()
        env = self.env(env)
        try:
            return subprocess.run(self.command(command[0], command[1:]), env=env).returncode
        finally:
            self.end_all(env)

    def end_all(self, env):
        """Ends every process of the prefix, the wine server last, and waits for it: it would
        otherwise linger for seconds after its last program."""
        subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, stderr=subprocess.DEVNULL)


# How far the offsets between wine's clock and this one, taken before a run and after it, may
# differ. Wine's clock is the machine's raw monotonic one, this one the one the time service
# steers; each moment in between is set by the two offsets in proportion, so a steady drift
# between them is taken in, and each offset is read to within half its round trip (1 to 3 ms).
# A bigger difference means a reading was wrong or a clock jumped: nothing timed across the two
# clocks could be trusted, and the attempt cannot be judged.
CLOCK_AGREEMENT = 0.005


def read_clock(player):
    """Wine's clock set beside this one, through a running wine_reference: it answers a few lines
    with its own time, and the answer that came back soonest gives the offset (wine's time plus
    it is this clock's). Returns (when, offset)."""
    from harness.checks import check
    readings = []
    for _ in range(5):
        sent = time.monotonic()
        player.send("clock")
        answer = (player.next_line(30, "clock") or "").split()
        back = time.monotonic()
        check(len(answer) == 2 and answer[0] == "clock",
              f"the reference answered {answer}: {player.stderr.strip()}")
        readings.append((back - sent, (sent + back) / 2 - float(answer[1]), back))
    _, offset, at = min(readings)
    print("wine's clock: " + ", ".join(f"{o * 1000:+.1f} ms in {rtt * 1000:.1f}"
                                       for rtt, o, _ in readings))
    return at, offset


# How long wine's tick count runs before it starts again from 0, in seconds.
TICKS_WRAP = 2**32 / 1000


class WineClock:
    """Moments on wine's clock (QueryPerformanceCounter, which its debug output's timestamps
    count too) as this clock's, from the offsets read before a run (as it is made) and after it
    (play_reference, or done()): in between, each moment is set by the two, in proportion."""

    def __init__(self, wine, reference, env):
        self.readings = [self.read(wine, reference, env)]

    @staticmethod
    def read(wine, reference, env):
        from harness.process import Program
        with Program(wine.command(reference, ["0", "0"]), wine.env(env),
                     commands=True) as player:
            reading = read_clock(player)
            player.send("go")
            player.ended_within(20)
        return reading

    def done(self, wine, reference, env):
        """Reads wine's clock after a run that plays no reference sounds."""
        self.after(self.read(wine, reference, env))
        wine.end_all(wine.env(env))

    def after(self, reading):
        from harness.cases import Void
        self.readings.append(reading)
        (first, before), (last, after) = self.readings
        print(f"wine's clock moved {(after - before) * 1000:+.1f} ms against this one in "
              f"{last - first:.0f} s")
        if abs(after - before) > CLOCK_AGREEMENT:
            raise Void(f"wine's clock and this one moved {(after - before) * 1000:+.1f} ms apart "
                       f"over the run, more than {CLOCK_AGREEMENT * 1000:.0f}: a reading is wrong")

    def unwrap_ticks(self, moment):
        """A moment of wine's debug output's timestamps (its tick count, 32 bits of milliseconds,
        which start again from 0 every 49.7 days of the machine's uptime) on wine's clock, which
        counts from the same start without wrapping: the one nearest the first reading."""
        (first, before), = self.readings[:1]
        return moment + TICKS_WRAP * round((first - before - moment) / TICKS_WRAP)

    def __call__(self, moment):
        (first, before), (last, after) = self.readings
        share = (moment + before - first) / (last - first) if last > first else 0.0
        return moment + before + (after - before) * min(max(share, 0.0), 1.0)


def play_reference(wine, recording, reference, env, clock, quiet=0.3, count=5, spacing=0.35):
    """Plays the yardstick of wine's own delay (wine_reference.cpp) through the server that
    recording records, as Recording.play_reference does for the Linux programs, once the program
    has been quiet for `quiet` seconds. Wine's clock is read first, and the reading given to
    clock (a WineClock, which then sets the reference's calls beside this clock)."""
    from harness.checks import check
    from harness.process import Program, parse_events
    time.sleep(quiet)
    with Program(wine.command(reference, [str(count), str(spacing)]), wine.env(env),
                 commands=True) as player:
        clock.after(read_clock(player))
        player.send("go")
        status = player.ended_within(20)
    wine.end_all(wine.env(env))
    check(status == 0, f"the reference sound could not be played: {player.stderr.strip()}")
    recording.reference_calls += [clock(t)
                                  for t in parse_events(player.lines).get("reference", [])]
    time.sleep(0.3)
