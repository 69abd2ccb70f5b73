#!/usr/bin/env python3
"""Runs a program that ends by clicking "EXIT" and checks, from outside, that its process ends
with status 0 within a second of the click. The program says when it clicks, on the monotonic
clock ("exit-click T"); the process's end is seen as it happens, through a pidfd.

    exit_check.py CASE PROGRAM

Each case is a function below, named as the case is (--help lists them).
"""

import sys
import time

from harness import machine
from harness.cases import Cases
from harness.checks import check
from harness.process import NO_BUS, Program, program_env
from harness.sandbox import Compositor

cases = Cases("exit")

# The scenario reaches EXIT within seconds of its start.
REACH_EXIT = 20.0


def ends_on_exit(command, env):
    program = Program(command, env, merge=True)
    started = time.monotonic()
    clicked = None
    verdict = None
    while verdict is None:
        ended = program.ends_within(0.01)
        now = program.ended_at if ended else time.monotonic()
        clicks = [float(line.split()[1]) for line in list(program.lines)
                  if line.startswith("exit-click ")]
        clicked = clicks[0] if clicks else None
        if ended:
            verdict = "ended"
        elif clicked is None and now - started > REACH_EXIT:
            verdict = "the scenario did not reach EXIT"
        elif clicked is not None and now - clicked > 1.0:
            verdict = "the program was still running a second after EXIT"
    program.stop()
    status = program.process.returncode
    print("\n".join(program.lines))
    if clicked is not None:
        machine.judged(clicked, now, "the end after EXIT")
    check(verdict == "ended", verdict)
    check(clicked is not None, f"the program ended with status {status} before EXIT")
    print(f"exit status {status}, {(now - clicked) * 1000:.0f} ms after EXIT")
    check(status == 0 and now - clicked <= 1.0,
          f"the program ended with status {status}, {(now - clicked) * 1000:.0f} ms after EXIT")


@cases.case
def scenario(args, folder):
    """On Qt's offscreen platform."""
    ends_on_exit([args.program], program_env(folder))


@cases.case(labels=["desktop"])
def stale_display(args, folder):
    """On a Wayland session whose DISPLAY no X server answers any more: the program asks for X11,
    runs as a native client of a headless compositor (weston) instead, and ends on "EXIT" all the
    same."""
    # Its session bus is one that does not answer: with no address at all, libdbus would try to
    # start a bus on that X display, and its failure leaves memory behind that the sanitizer
    # build reports.
    with Compositor(folder) as compositor:
        env = program_env(folder, bus=NO_BUS, compositor=compositor, DISPLAY=":65000",
                          XDG_SESSION_TYPE="wayland")
        del env["QT_QPA_PLATFORM"]
        ends_on_exit([args.program], env)


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("program")
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
