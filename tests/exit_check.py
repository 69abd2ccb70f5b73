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


def main():
    process = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(process.stdout), daemon=True)
    reader.start()
    waiter = select.poll()
    waiter.register(os.pidfd_open(process.pid), select.POLLIN)
    # The scenario reaches EXIT within seconds; a minute is a program that hangs.
    if not waiter.poll(60_000):
        process.kill()
        print("FAIL: the program did not end")
        return 1
    ended = time.monotonic()
    status = process.wait()
    reader.join()
    print("".join(lines), end="")
    clicks = [float(line.split()[1]) for line in lines if line.startswith("exit-click ")]
    if not clicks:
        print(f"FAIL: the scenario did not reach EXIT; it ended with status {status}")
        return 1
    print(f"exit status {status}, {(ended - clicks[0]) * 1000:.0f} ms after EXIT")
    if ended - clicks[0] > 1.0:
        print("FAIL: the program was still running a second after EXIT")
        return 1
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
