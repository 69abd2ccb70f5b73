"""How a driver's cases are named and run. Each case is a function registered with
@cases.case under its own name, underscores written as hyphens (wav_missing is "wav-missing"):
each CMake test names one on the command line (scripts/screenshot and bench/sound_bench run the
few that are not tests). A case runs in a temporary folder of its own, and everything it started
ends with it."""

import argparse
import ctypes
import os
import shutil
import signal
import tempfile
import time

from harness import machine
from harness.checks import Failure


class Cases:
    """A driver's cases by name. Each is called as case(args, folder), args the parsed command
    line; with `setting`, a context manager made as setting(folder) for each case, the case gets
    what it gives too: case(args, folder, value)."""

    def __init__(self, setting=None):
        self.known = {}
        self.setting = setting

    def case(self, function):
        self.known[function.__name__.replace("_", "-")] = function
        return function

    def parser(self, description):
        """A command line whose first argument is a case's name; the driver adds its own."""
        parser = argparse.ArgumentParser(description=description)
        parser.add_argument("case", choices=sorted(self.known))
        return parser

    def main(self, parser):
        """Runs the case the command line names: the exit status for the test."""
        args = parser.parse_args()
        function = self.known[args.case]
        if self.setting is None:
            return run_case(lambda folder: function(args, folder))

        def in_setting(folder):
            with self.setting(folder) as value:
                function(args, folder, value)
        return run_case(in_setting)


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
    folder = tempfile.mkdtemp(prefix="brimtide-case-")
    try:
        with machine.watching():
            case(folder)
    except (Failure, Interrupted, KeyboardInterrupt) as failure:
        print(machine.said(every=True))
        print(f"FAIL: {failure}" if str(failure) else "FAIL: interrupted")
        return 1
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        end_descendants()
        shutil.rmtree(folder, ignore_errors=True)
    # A pass the machine's stalls helped leaves a trace.
    print(machine.said())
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
