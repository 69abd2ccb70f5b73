#!/usr/bin/env python3
"""Runs a program that ends by clicking "EXIT" and checks, from outside, that its process ends
with status 0 within a second of the click. The program says when it clicks, on the monotonic
clock ("exit-click T"); the process's end is seen as it happens, through a pidfd.

    exit_check.py PROGRAM [ARGUMENT...]
"""

import os
import sys
import time

from harness.process import Program

# The scenario reaches EXIT within seconds of its start.
REACH_EXIT = 20.0


def main():
    # The environment is the one the test made: CTest's, or under_weston.py's with a stale display.
    program = Program(sys.argv[1:], dict(os.environ), merge=True)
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
    if verdict != "ended":
        print(f"FAIL: {verdict}")
        return 1
    if clicked is None:
        print(f"FAIL: the program ended with status {status} before EXIT")
        return 1
    print(f"exit status {status}, {(now - clicked) * 1000:.0f} ms after EXIT")
    return 0 if status == 0 and now - clicked <= 1.0 else 1


if __name__ == "__main__":
    sys.exit(main())
