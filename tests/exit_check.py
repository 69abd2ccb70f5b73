#!/usr/bin/env python3
"""Runs a program that ends by clicking "EXIT" and checks, from outside, that its process ends
with status 0 within a second of the click. The program says when it clicks, on the monotonic
clock ("exit-click T"); the process's end is seen as it happens, through a pidfd.

    exit_check.py PROGRAM [ARGUMENT...]
"""

import os
import select
import subprocess
import sys
import threading
import time

# The scenario reaches EXIT within seconds of its start.
REACH_EXIT = 20.0


def main():
    process = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(process.stdout), daemon=True)
    reader.start()
    pidfd = os.pidfd_open(process.pid)
    ending = select.poll()
    ending.register(pidfd, select.POLLIN)
    started = time.monotonic()
    clicked = None
    verdict = None
    while verdict is None:
        ended = bool(ending.poll(10))
        now = time.monotonic()
        if ended:
            # Its last lines may still be on their way to the reader.
            reader.join(5)
        clicks = [float(line.split()[1]) for line in list(lines) if line.startswith("exit-click ")]
        clicked = clicks[0] if clicks else None
        if ended:
            verdict = "ended"
        elif clicked is None and now - started > REACH_EXIT:
            verdict = "the scenario did not reach EXIT"
        elif clicked is not None and now - clicked > 1.0:
            verdict = "the program was still running a second after EXIT"
    if verdict != "ended":
        process.kill()
    status = process.wait()
    os.close(pidfd)
    reader.join(5)
    print("".join(lines), end="")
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
