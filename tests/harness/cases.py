"""How a driver's cases are declared, listed and run.

Each case is declared once, where its function is: @cases.case under the function's own name,
underscores written as hyphens (wav_missing is "wav-missing"), or cases.add(name, function).
The declaration says what CTest needs: the variants the case runs in (each a part of the test's
name and the driver's arguments that choose it, such as a sound server), its labels beyond the
driver's, its time limit, and whether the sanitizer pass repeats it; a case declared with
test=False is one that scripts/screenshot or bench/ runs, never CTest. `DRIVER --list` prints the
tests, which CTest reads each time it runs (tests/cases.cmake.in): nothing else names them.

A case runs in a temporary folder of its own, and everything it started ends with it. It is
judged as machine.py says: an attempt whose judged stretches met a stall of the machine, or
that the case declared void itself (Void), is made again, at most ATTEMPTS in all."""

import argparse
import ctypes
import json
import os
import shutil
import signal
import sys
import tempfile
import time

from harness import machine
from harness.checks import Failure, check, checks_after
from harness.process import isolate, run_folder

# The most attempts a case makes.
ATTEMPTS = 3
# How long before CTest's time limit a case ends itself (run_case): CTest kills a test that runs
# past it with SIGKILL, and nothing the case started would be ended. Ending what is left takes
# 6 s at most (end_descendants).
DEADLINE_MARGIN = 20


class Void(Exception):
    """An attempt the case itself cannot judge, for the reason given: the harness missed its own
    moment. It is made again, as one the machine disturbed is."""


class Cases:
    """A driver's cases by name. Each is called as case(args, folder), args the parsed command
    line; with `setting`, a context manager made as setting(folder) for each attempt, the case
    gets what it gives too: case(args, folder, value). Every test is named `prefix_` and the
    case's name, with the variant's part between them when it has one; CMake gives each the
    label of the driver's stage (sound, desktop), and the case adds its own."""

    def __init__(self, prefix, timeout=60, setting=None):
        self.prefix, self.timeout = prefix, timeout
        self.setting = setting
        self.known = {}

    def case(self, function=None, **declaration):
        """Declares a function as a case, under its own name: @cases.case, or with what
        add() takes, @cases.case(variants=..., labels=..., timeout=..., sanitizer=...)."""
        def declare(function):
            self.add(function.__name__.replace("_", "-"), function, **declaration)
            return function
        return declare(function) if function else declare

    def add(self, name, function, variants=None, labels=(), timeout=None, sanitizer=True,
            test=True):
        """Declares case name, run as function. variants: {part of the test's name: the
        driver's arguments for it}, "" for the part of a variant named by the case alone;
        sanitizer: whether the sanitizer pass repeats it, or the parts of the variants it
        repeats; test: whether CTest runs it."""
        if name in self.known:
            raise ValueError(f"the case {name} is declared twice")
        self.known[name] = {"function": function, "variants": variants or {"": []},
                            "labels": list(labels),
                            "timeout": timeout or self.timeout, "sanitizer": sanitizer,
                            "test": test}

    def tests(self):
        """The tests of every declared case: each one's name, its arguments to the driver, its
        labels, its time limit in seconds, and whether the sanitizer pass repeats it."""
        found = []
        for name, declared in sorted(self.known.items()):
            if not declared["test"]:
                continue
            for part, arguments in declared["variants"].items():
                found.append({"name": "_".join(filter(None, (self.prefix, part, name))),
                              "arguments": [name, *arguments], "labels": declared["labels"],
                              "timeout": declared["timeout"],
                              "sanitizer": part in declared["sanitizer"]
                              if isinstance(declared["sanitizer"], tuple)
                              else declared["sanitizer"]})
        return found

    def parser(self, description):
        """A command line whose first argument is a case's name; the driver adds its own."""
        said = []
        for name, declared in sorted(self.known.items()):
            doc = " ".join((declared["function"].__doc__ or "").split())
            said.append(f"  {name}: {doc}" if doc else f"  {name}")
        parser = argparse.ArgumentParser(description=description, epilog="cases:\n"
                                         + "\n".join(said),
                                         formatter_class=argparse.RawDescriptionHelpFormatter)
        parser.add_argument("case", choices=sorted(self.known))
        return parser

    def runs(self):
        """The runs of the cases CTest does not run (test=False), each the driver's arguments
        for it: what scripts/screenshot and bench/ run."""
        return [[name, *arguments] for name, declared in sorted(self.known.items())
                if not declared["test"] for arguments in declared["variants"].values()]

    def main(self, parser):
        """Runs the case the command line names: the exit status for the test. With --list
        alone, prints the tests (tests()) as JSON instead; with --runs alone, the runs of the
        cases that are not tests (runs()), one a line."""
        if sys.argv[1:] == ["--list"]:
            print(json.dumps(self.tests()))
            return 0
        if sys.argv[1:] == ["--runs"]:
            print("\n".join(" ".join(run) for run in self.runs()))
            return 0
        args = parser.parse_args()
        function = self.known[args.case]["function"]
        deadline = self.known[args.case]["timeout"] - DEADLINE_MARGIN
        if self.setting is None:
            return run_case(lambda folder: function(args, folder), deadline)

        def in_setting(folder):
            with self.setting(folder) as value:
                function(args, folder, value)
        return run_case(in_setting, deadline)


class Interrupted(Exception):
    pass


def interrupted(signum, _frame):
    if signum == signal.SIGALRM:
        raise Interrupted(f"the case ran past its own deadline, {DEADLINE_MARGIN} s before the "
                          "test's time limit")
    raise Interrupted(f"interrupted by {signal.Signals(signum).name}")


def run_case(case, deadline=None):
    """Runs case(folder), each attempt in a temporary folder of its own, until one can be
    judged (see machine.py), at most ATTEMPTS; the exit status for the test. Every process the
    case started ends with each attempt, whether it passed, failed or was interrupted: those a
    server or bus left behind too, which come to this process as their parent's ends. With a
    deadline (seconds from now), the case is interrupted then, and ends them too."""
    isolate()
    machine.keep_to_cores()
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)
    signal.signal(signal.SIGALRM, interrupted)
    if deadline:
        signal.alarm(max(1, int(deadline)))
    voided = []
    try:
        with machine.watching():
            for attempt in range(1, ATTEMPTS + 1):
                verdict = attempt_once(case, attempt)
                if verdict is None or isinstance(verdict, Failure):
                    break
                voided.append(verdict)
                print(f"void: attempt {attempt} of {ATTEMPTS}: {verdict}", flush=True)
            else:
                verdict = Failure("could not be judged: " + could_not_judge(voided))
    except (Failure, Interrupted, KeyboardInterrupt) as failure:
        verdict = failure
    finally:
        signal.alarm(0)
        for sign in (signal.SIGTERM, signal.SIGHUP, signal.SIGALRM):
            signal.signal(sign, signal.SIG_IGN)
        end_descendants()
        shutil.rmtree(run_folder(), ignore_errors=True)
    print(machine.said(every=verdict is not None))
    if machine.not_real_time():
        # For the run's summary (scripts/dev), once for the test.
        print(f"watch: {machine.not_real_time()}")
    if verdict is not None:
        print(f"FAIL: {verdict}" if str(verdict) else "FAIL: interrupted")
        return 1
    return 0


def attempt_once(case, attempt):
    """One attempt: None if it passed, the Failure if it failed, and if it is void, why (a
    machine.Disturbance or the case's Void). A failure other than a check's (an interruption)
    is raised."""
    machine.begin_attempt()
    checks_after()
    folder = case_folder()
    outcome = None
    try:
        case(folder)
        for condition, message in checks_after():
            check(condition, message)
    except (Failure, Void) as raised:
        outcome = raised
    finally:
        end_descendants()
        shutil.rmtree(folder, ignore_errors=True)
    # A stall in a judged stretch is named first, whatever else made the attempt void.
    disturbed = machine.disturbance()
    if disturbed is not None:
        if outcome is not None:
            print(f"attempt {attempt} {'was void' if isinstance(outcome, Void) else 'failed'}, "
                  f"and met a stall: {outcome}")
        return disturbed
    return outcome


def could_not_judge(voided):
    """Why no attempt could be judged, from what voided each."""
    if all(isinstance(verdict, machine.Disturbance) for verdict in voided):
        return ("the machine stalled " + ", ".join(f"{verdict.ms:.0f}" for verdict in voided)
                + " ms in each attempt")
    return "; ".join(f"attempt {i}: {verdict}" for i, verdict in enumerate(voided, 1))


def case_folder():
    """A new folder for an attempt, in the run's folder (process.run_folder)."""
    return tempfile.mkdtemp(prefix="c", dir=run_folder())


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
    """Ends every process below this one but the machine's watcher: politely, then for good."""
    for sign, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
        left = [(pid, command) for pid, command in descendants() if pid != machine.watcher_pid()]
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
        while [p for p, _ in descendants() if p != machine.watcher_pid()] \
                and time.monotonic() < deadline:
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
