"""The Windows build's programs under wine: the prefix the tests share, what it registers, and
the one way a program of that build is run (under_wine and the drivers of tests/windows).

The prefix is made once, on first use, by whichever run comes first (a lock keeps the others
waiting): a fresh one registers no system sounds, so it is given a default alert sound of its own,
a short bell, for the beeps to be heard. Every process of the prefix (the program, the wine
server and the services it starts) ends with each run, so that none outlives its test."""

import array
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
# Where the prefix's alert sound lies, as the program finds it, and the bell's tone.
ALERT_SOUND = r"C:\windows\media\brimtide-test-bell.wav"
BELL_SECONDS = 0.12
BELL_FREQUENCY = 1000.0


def windows_path(unix_path):
    """A Unix path as wine's programs name it: on drive Z:, wine's view of the whole file
    system."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def write_bell(path, rate=44100):
    """The prefix's alert sound: a tone that dies away within BELL_SECONDS, so that beeps 0.2 s
    apart are heard as sounds of their own."""
    frames = int(rate * BELL_SECONDS)
    samples = array.array("h", (int(0.5 * 32767 * math.exp(-4 * i / frames)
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
        """Makes the prefix if it is not there yet."""
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        ready = os.path.join(self.prefix, "brimtide-ready")
        with open(self.prefix + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.exists(ready):
                return
            shutil.rmtree(self.prefix, ignore_errors=True)
            env = self.env({key: value for key, value in os.environ.items()
                            if key not in ("DISPLAY", "WAYLAND_DISPLAY")})
            quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
            subprocess.run([WINE, "wineboot", "--init"], env=env, check=True, **quiet)
            bell = os.path.join(self.drive_c, "windows", "media", "brimtide-test-bell.wav")
            os.makedirs(os.path.dirname(bell), exist_ok=True)
            write_bell(bell)
            subprocess.run([WINE, "reg", "add", ALERT_KEY, "/ve", "/d", ALERT_SOUND, "/f"],
                           env=env, check=True, **quiet)
            self.end_all(env)
            open(ready, "w").close()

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


def play_reference(wine, recording, reference, env, quiet=0.3, count=5, spacing=0.35):
    """Plays the yardstick of wine's own delay (wine_reference.cpp) through the server that
    recording records, as Recording.play_reference does for the Linux programs, once the program
    has been quiet for `quiet` seconds. The reference's clock, wine's, is set beside this one
    first: it answers a few lines with its own time, and the answer that came back soonest gives
    the offset, which is returned (wine's time plus it is this clock's)."""
    from harness.checks import check
    from harness.process import Program, parse_events
    time.sleep(quiet)
    with Program(wine.command(reference, [str(count), str(spacing)]), wine.env(env),
                 commands=True) as player:
        readings = []
        for _ in range(5):
            sent = time.monotonic()
            player.send("clock")
            answer = (player.next_line(30, "clock") or "").split()
            back = time.monotonic()
            check(len(answer) == 2 and answer[0] == "clock",
                  f"the reference answered {answer}: {player.stderr.strip()}")
            readings.append((back - sent, (sent + back) / 2 - float(answer[1])))
        offset = min(readings)[1]
        print("the reference's clock: " + ", ".join(f"{o * 1000:+.1f} ms in {rtt * 1000:.1f}"
                                                   for rtt, o in readings))
        player.send("go")
        status = player.ended_within(20)
    wine.end_all(wine.env(env))
    check(status == 0, f"the reference sound could not be played: {player.stderr.strip()}")
    recording.reference_calls += [t + offset
                                  for t in parse_events(player.lines).get("reference", [])]
    time.sleep(0.3)
    return offset
