#!/usr/bin/env python3
"""The real program as a native Wayland client of a headless compositor (weston), played through
AT-SPI as a screen reader would: weston takes no pointer input from outside, so every click is an
accessible action and the counters are read from the accessibility tree. The game's sound is
recorded from a private sound server.

    wayland_game.py CASE --program PATH [--reference PATH] [--folder FOLDER]

Each case is a function below, named as the case is (--help lists them).
"""

import os
import sys
import time

from harness.atspi import CLIENT_ENV, Accessibility
from harness.audio import Recording
from harness.cases import Cases
from harness.checks import check, check_minute_end_and_alarm, sleep_until
from harness.process import Program
from harness.recorded import private_env
from harness.sandbox import Compositor, SessionBus, SoundServer

cases = Cases("wayland")

# The kind of sound server the cases run against.
SERVER = "pulseaudio"


@cases.case(labels=["long"], timeout=400, sanitizer=False)
def game(args, folder):
    """A one-minute custom game: the seconds count down as a screen reader reads them, the minute's
    five beeps and the end alarm are heard, and "EXIT" ends the program."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server, \
            Compositor(folder) as compositor, Accessibility(bus, folder) as a11y:
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            with Program([args.program], private_env(server, bus, folder, compositor=compositor,
                                                     **CLIENT_ENV)) as program:
                app = a11y.application()
                a11y.press(app, "Minutes of Stupidity")
                a11y.find(app, "Custom minutes").queryEditableText().setTextContents("1")
                # A pressed button is released, and clicked, 100 ms later (Qt's animated click):
                # the program says when (noted_program.cpp).
                a11y.press(app, "Start NOW")
                start = program.wait_for("start", timeout=5)
                # The seconds, as a screen reader reads them a few times over the minute.
                read = []
                for at in (5.5, 30.5, 59.5):
                    sleep_until(start + at)
                    read.append((at, a11y.find(app, description="Seconds left").name))
                sleep_until(start + 67)
                minutes = a11y.find(app, description="Minutes left").name
                a11y.press(app, "EXIT")
                status = program.ended_within(5)
            recording.play_reference(args.reference, quiet=0)
        delay, found, _ = recording.heard()
        onsets = [s for s, _ in found]
    print(f"wayland game: the seconds read {read}; the minutes at the end {minutes!r}; "
          f"{len(onsets)} beeps, the first {onsets[0] - start:.3f} s after Start"
          if onsets else "wayland game: silence")
    for at, seconds in read:
        check(seconds.isdigit() and abs(int(seconds) - (60 - int(at))) <= 1,
              f"wayland game: {at} s after Start the seconds read {seconds!r}")
    check(minutes == "0", "wayland game: the game did not run out")
    check_minute_end_and_alarm(onsets, start + 60, delay, "wayland game", SERVER)
    check(status == 0, f"wayland game: the program ended with status {status}")


@cases.case(test=False)
def screenshots(args, folder):
    """The compositor's pictures of the three windows, into --folder: main-window.png, sound-
    window.png and mini-bar.png."""
    os.makedirs(args.folder, exist_ok=True)
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server, \
            Compositor(folder) as compositor, Accessibility(bus, folder) as a11y:
        env = private_env(server, bus, folder, compositor=compositor, LC_ALL="C.UTF-8",
                          **CLIENT_ENV)
        with Program([args.program], env) as program:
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
            program.stop(terminate=True)
    print("pictures in", args.folder)


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--reference")
    parser.add_argument("--folder")
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
