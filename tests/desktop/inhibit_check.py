#!/usr/bin/env python3
"""Checks the idle inhibition against mock desktop services on private D-Bus buses.

    inhibit_check.py CASE SCENARIO

screensaver: org.freedesktop.ScreenSaver on the session bus gets Inhibit and a matching UnInhibit
             for each of the scenario's three games.
logind:      without a screen saver service, org.freedesktop.login1 on the system bus holds an
             "idle" block inhibitor while each game runs, and none once it was stopped or ran out.
no-bus:      without any bus the program runs and ends as usual, and says nothing about it.
"""

import os
import subprocess
import sys
import tempfile
import time

import dbus

REASON = "A drinking game is running"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Bus:
    """A private bus daemon."""

    def __enter__(self):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()
        check(self.address, "the bus did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(5)


class Mock:
    """A python-dbusmock service on a bus."""

    def __init__(self, bus, name, arguments, system):
        self.bus, self.name, self.arguments, self.system = bus, name, arguments, system

    def __enter__(self):
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS" if self.system else "DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        flag = ["--system"] if self.system else []
        self.process = subprocess.Popen([sys.executable, "-m", "dbusmock"] + flag + self.arguments,
                                        env=env, stdout=subprocess.DEVNULL)
        self.connection = dbus.bus.BusConnection(self.bus.address)
        deadline = time.monotonic() + 10
        while not self.connection.name_has_owner(self.name):
            check(time.monotonic() < deadline, "the mock service did not start")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(5)


def run_scenario(scenario, session, system, on_line=None):
    with tempfile.TemporaryDirectory(prefix="brimtide-runtime-") as runtime:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS=session,
                   DBUS_SYSTEM_BUS_ADDRESS=system, PULSE_SERVER="unix:/nonexistent",
                   XDG_RUNTIME_DIR=runtime)
        process = subprocess.Popen([scenario], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        lines = []
        for line in process.stdout:
            lines.append(line.strip())
            if on_line:
                on_line(line.strip())
        stderr = process.stderr.read()
        status = process.wait(30)
    check(status == 0, f"the program ended with status {status}:\n{stderr}")
    return lines, stderr


def case_screensaver(scenario):
    with Bus() as session:
        service = ["org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                   "org.freedesktop.ScreenSaver"]
        with Mock(session, service[0], service, system=False) as mock:
            control = dbus.Interface(mock.connection.get_object(service[0], service[1]),
                                     "org.freedesktop.DBus.Mock")
            control.AddMethod(service[2], "Inhibit", "ss", "u",
                              "self.cookie = getattr(self, 'cookie', 0) + 1; ret = self.cookie")
            control.AddMethod(service[2], "UnInhibit", "u", "", "")
            run_scenario(scenario, session.address, "unix:path=/nonexistent")
            calls = [(str(name), [a if isinstance(a, dbus.String) else int(a) for a in args])
                     for _, name, args in control.GetCalls()]
            calls = [(name, [str(a) if isinstance(a, dbus.String) else a for a in args])
                     for name, args in calls]
    print("calls:", calls)
    expected = []
    for cookie in (1, 2, 3):
        expected += [("Inhibit", ["Brimtide", REASON]), ("UnInhibit", [cookie])]
    check(calls == expected, f"expected {expected}")


def case_logind(scenario):
    with Bus() as session, Bus() as system:
        with Mock(system, "org.freedesktop.login1", ["--template", "logind"], system=True) as mock:
            manager = dbus.Interface(mock.connection.get_object("org.freedesktop.login1",
                                                                "/org/freedesktop/login1"),
                                     "org.freedesktop.login1.Manager")
            seen = []

            def look(line):
                # A moment after each start and stop, the inhibitors logind holds.
                time.sleep(0.4)
                seen.append((line, [(str(i[0]), str(i[1]), str(i[2]), str(i[3]))
                                    for i in manager.ListInhibitors()]))

            run_scenario(scenario, session.address, system.address, look)
    for line, inhibitors in seen:
        print(f"{line}: {inhibitors}")
    held = [("idle", "Brimtide", REASON, "block")]
    by_line = dict(seen)
    check(by_line["game 1 started"] == held, "game 1 did not hold the inhibitor")
    check(by_line["game 1 stopped"] == [], "Stop did not release the inhibitor")
    check(by_line["game 2 ran out"] == [], "a game that ran out did not release the inhibitor")
    check(by_line["game 3 started"] == held, "game 3 did not hold the inhibitor")


def case_no_bus(scenario):
    _, stderr = run_scenario(scenario, "unix:path=/nonexistent", "unix:path=/nonexistent")
    lines = [l for l in stderr.splitlines()
             if l.strip() and "This plugin does not support" not in l and "no sound server" not in l]
    print("standard error, besides the sound:", lines)
    check(not lines, "the program complained")


def main():
    case, scenario = sys.argv[1], sys.argv[2]
    cases = {"screensaver": case_screensaver, "logind": case_logind, "no-bus": case_no_bus}
    try:
        cases[case](scenario)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
