#!/usr/bin/env python3
"""The real program as a native Wayland client of a headless compositor (weston), played through
AT-SPI as a screen reader would: weston takes no pointer input from outside, so every click is an
accessible action and the counters are read from the accessibility tree. The game's sound is
recorded from a private sound server.

    wayland_game.py game --program PATH
        a one-minute custom game: the seconds count down as a screen reader reads them, the
        minute's five beeps and the end alarm are heard, and "EXIT" ends the program.
    wayland_game.py screenshots --program PATH --folder FOLDER
        the compositor's pictures of the three windows: main-window.png, sound-window.png and
        mini-bar.png.
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

import soundcheck
from soundcheck import check


class Compositor:
    """A headless weston on a socket of its own, with its screenshooter allowed (--debug)."""

    def __init__(self, folder):
        self.runtime = os.path.join(folder, "wayland")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = "brimtide-wayland"

    def __enter__(self):
        config = os.path.join(self.runtime, "weston.ini")
        with open(config, "w") as ini:
            # A plain background and no panel, so the pictures show the windows alone.
            ini.write("[shell]\nbackground-color=0xff3a3a3a\npanel-position=none\n")
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
             "--use-pixman", "--idle-time=0", "--debug", "--width=800", "--height=600",
             f"--config={config}"],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(self.runtime, self.socket)):
            check(self.process.poll() is None, "the compositor did not start")
            check(time.monotonic() < deadline, "the compositor did not come up in 10 s")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(5)

    def screenshot(self, path):
        """The whole output, as the compositor draws it."""
        before = set(glob.glob(os.path.join(self.runtime, "wayland-screenshot-*.png")))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=self.runtime, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        taken = set(glob.glob(os.path.join(self.runtime, "wayland-screenshot-*.png"))) - before
        check(len(taken) == 1, "the compositor took no picture")
        shutil.move(taken.pop(), path)


def program_env(server, bus, folder, compositor):
    return dict(soundcheck.program_env(server, bus, folder), QT_QPA_PLATFORM="wayland",
                WAYLAND_DISPLAY=compositor.socket, XDG_RUNTIME_DIR=compositor.runtime,
                **soundcheck.Accessibility.CLIENT_ENV)


def case_game(args, folder):
    with soundcheck.SessionBus(folder) as bus, \
            soundcheck.SoundServer(folder, "pulseaudio", bus) as server, \
            Compositor(folder) as compositor, soundcheck.Accessibility(bus, folder) as a11y:
        with soundcheck.Recording(server, os.path.join(folder, "recording.raw")) as recording:
            program = subprocess.Popen([args.program],
                                       env=program_env(server, bus, folder, compositor),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       text=True)
            try:
                app = a11y.application()
                a11y.press(app, "Minutes of Stupidity")
                a11y.find(app, "Custom minutes").queryEditableText().setTextContents("1")
                # A pressed button is released, and clicked, 100 ms later (Qt's animated click),
                # counted from when the press reached the program: between these two.
                pressing = time.monotonic() + 0.1
                a11y.press(app, "Start NOW")
                start = time.monotonic() + 0.1
                # The seconds, as a screen reader reads them a few times over the minute.
                read = []
                for at in (5.5, 30.5, 59.5):
                    soundcheck.sleep_until(start + at)
                    read.append((at, a11y.find(app, description="Seconds left").name))
                soundcheck.sleep_until(start + 67)
                minutes = a11y.find(app, description="Minutes left").name
                a11y.press(app, "EXIT")
                status = program.wait(5)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
            recording.play_reference(args.reference)
            time.sleep(0.3)
        delay, found = recording.server_delay(recording.sounds(recording.samples()))
        onsets = [s for s, _ in found]
    print(f"wayland game: the seconds read {read}; the minutes at the end {minutes!r}; "
          f"{len(onsets)} beeps, the first {onsets[0] - start:.3f} s after Start"
          if onsets else "wayland game: silence")
    for at, seconds in read:
        check(seconds.isdigit() and abs(int(seconds) - (60 - int(at))) <= 1,
              f"wayland game: {at} s after Start the seconds read {seconds!r}")
    check(minutes == "0", "wayland game: the game did not run out")
    soundcheck.check_minute_end_and_alarm(onsets, pressing + 60, delay, "wayland game",
                                          spread=start - pressing)
    check(status == 0, f"wayland game: the program ended with status {status}")


def case_screenshots(args, folder):
    os.makedirs(args.folder, exist_ok=True)
    with soundcheck.SessionBus(folder) as bus, \
            soundcheck.SoundServer(folder, "pulseaudio", bus) as server, \
            Compositor(folder) as compositor, soundcheck.Accessibility(bus, folder) as a11y:
        env = dict(program_env(server, bus, folder, compositor), LC_ALL="C.UTF-8")
        program = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            app = a11y.application()
            time.sleep(1.5)  # the clock shows the time of day
            compositor.screenshot(os.path.join(args.folder, "main-window.png"))
            a11y.press(app, "Toggle Beep")
            time.sleep(0.5)
            compositor.screenshot(os.path.join(args.folder, "sound-window.png"))
            a11y.press(app, "Start NOW")
            time.sleep(2.2)
            a11y.press(app, "Mini-Bar")
            time.sleep(1.0)  # the compositor's fade of the main window is over
            compositor.screenshot(os.path.join(args.folder, "mini-bar.png"))
        finally:
            program.terminate()
            program.wait(5)
    print("pictures in", args.folder)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", choices=["game", "screenshots"])
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference")
    parser.add_argument("--folder")
    args = parser.parse_args()
    case = {"game": case_game, "screenshots": case_screenshots}[args.case]
    return soundcheck.run_case(lambda folder: case(args, folder))


if __name__ == "__main__":
    sys.exit(main())
