#!/usr/bin/env python3
"""Checks the idle inhibition against mock desktop services on private D-Bus buses.

    inhibit_check.py CASE SCENARIO

screensaver: org.freedesktop.ScreenSaver on the session bus gets Inhibit and a matching UnInhibit
             for each of the scenario's three games.
late-answer, stop-before-late-answer, stop-before-slow-answer, restart:
             one game, played command by command, against a screen saver that answers Inhibit
             after 6 s (the game stopped after the answer, with logind asked meanwhile, or 0.5 s
             after Start), after 2 s (stopped 0.5 s after Start), or that is replaced by a new
             instance while the game runs. Whatever cookie the screen saver gave is held while
             the game runs and given back to the instance that gave it once the game is stopped,
             and no other.
logind:      without a screen saver service, org.freedesktop.login1 on the system bus holds an
             "idle" block inhibitor while each game runs, and none once it was stopped or ran out.
no-bus:      without any bus the program runs and ends as usual, and says nothing about it.
exit-with-slow-release:
             EXIT during a game, with a screen saver slow to take the inhibition back: the
             program ends within a second all the same.
silent-screen-saver:
             a screen saver that never answers: a game started after the first one's wait for
             it ran out is kept awake by logind at once.
hung-bus:    buses that take the connection and never answer it: each click is answered at
             once, through a game long enough for logind to be wanted, and EXIT ends the program
             within a second.
"""

import json
import os
import queue
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sound"))
# The harness's own failures, waits and case runner, shared with the sound tests.
from soundcheck import Failure, check, run_case, wait_until  # noqa: E402

REASON = "A drinking game is running"
SCREEN_SAVER = "org.freedesktop.ScreenSaver"
SCREEN_SAVER_TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "screensaver_mock.py")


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


class HungService:
    """A bus daemon or a sound server that has hung: it takes each connection on its socket,
    `path`, and never says a word on it. `address` is the socket as a bus address."""

    def __enter__(self):
        self.folder = tempfile.TemporaryDirectory(prefix="brimtide-hung-")
        self.path = os.path.join(self.folder.name, "socket")
        self.address = f"unix:path={self.path}"
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen()
        self.taken = []
        threading.Thread(target=self.take, daemon=True).start()
        return self

    def take(self):
        try:
            while True:
                self.taken.append(self.listener.accept()[0])
        except OSError:  # closed on the way out
            pass

    def __exit__(self, *exc):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        for connection in self.taken:
            connection.close()
        self.folder.cleanup()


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
        bus = dbus.Interface(self.connection.get_object("org.freedesktop.DBus",
                                                        "/org/freedesktop/DBus"),
                             "org.freedesktop.DBus")
        # Up once the name is this process's: a mock replacing another must not be taken for it.
        wait_until(lambda: self.connection.name_has_owner(self.name) and
                   bus.GetConnectionUnixProcessID(self.connection.get_name_owner(self.name))
                   == self.process.pid, 10, "the mock service did not start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(5)

    def calls(self, path):
        """The methods called on the object at path so far, with their arguments."""
        control = dbus.Interface(self.connection.get_object(self.name, path),
                                 "org.freedesktop.DBus.Mock")
        return [(str(name), [str(a) if isinstance(a, dbus.String) else int(a) for a in args])
                for _, name, args in control.GetCalls(timeout=30)]


def screen_saver(bus, delay=0, first_cookie=1, release_delay=0):
    """A mock screen saver whose Inhibit answers after delay seconds, with first_cookie first,
    and whose UnInhibit answers after release_delay seconds."""
    parameters = json.dumps({"delay": delay, "first_cookie": first_cookie,
                             "release_delay": release_delay})
    return Mock(bus, SCREEN_SAVER,
                ["--template", SCREEN_SAVER_TEMPLATE, "--parameters", parameters], system=False)


def screen_saver_calls(mock):
    return mock.calls("/org/freedesktop/ScreenSaver")


def inhibit():
    return ("Inhibit", ["Brimtide", REASON])


def uninhibit(cookie):
    return ("UnInhibit", [cookie])


def logind(bus):
    return Mock(bus, "org.freedesktop.login1", ["--template", "logind"], system=True)


def logind_inhibitors(mock):
    manager = dbus.Interface(mock.connection.get_object("org.freedesktop.login1",
                                                        "/org/freedesktop/login1"),
                             "org.freedesktop.login1.Manager")
    return [(str(i[0]), str(i[1]), str(i[2]), str(i[3])) for i in manager.ListInhibitors()]


LOGIND_HELD = [("idle", "Brimtide", REASON, "block")]


def scenario_environment(session, system, runtime, sound="unix:/nonexistent"):
    return dict(os.environ, QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS=session,
                DBUS_SYSTEM_BUS_ADDRESS=system, PULSE_SERVER=sound, XDG_RUNTIME_DIR=runtime)


def run_scenario(scenario, session, system, on_line=None):
    with tempfile.TemporaryDirectory(prefix="brimtide-runtime-") as runtime:
        env = scenario_environment(session, system, runtime)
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


class Commanded:
    """The scenario in its --commands mode: each command is clicked by the time do() returns."""

    def __init__(self, scenario, session, system="unix:path=/nonexistent",
                 sound="unix:/nonexistent"):
        self.scenario, self.session, self.system, self.sound = scenario, session, system, sound

    def __enter__(self):
        self.runtime = tempfile.TemporaryDirectory(prefix="brimtide-runtime-")
        env = scenario_environment(self.session, self.system, self.runtime.name, self.sound)
        self.process = subprocess.Popen([self.scenario, "--commands"], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        # Its answers, as they come: a reader of its own, so that waiting for one has a bound.
        self.answers = queue.Queue()
        threading.Thread(target=lambda: [self.answers.put(line.strip())
                                         for line in self.process.stdout],
                         daemon=True).start()
        return self

    def answer(self, command, timeout):
        """The program's next line, which answers command."""
        try:
            return self.answers.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"the program did not answer {command!r} within {timeout} s") from None

    def __exit__(self, *exc):
        # A check that failed leaves the program running: it would outlive the test.
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(5)
        self.runtime.cleanup()

    def do(self, command, answer, timeout=30):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        # A program whose window's thread hangs fails the check, rather than hang it too.
        line = self.answer(command, timeout)
        check(line == answer, f"the program answered {command!r} with {line!r}")

    def exit(self):
        """Clicks EXIT; returns how long after the click the program had ended. The program
        says when it clicks, on the monotonic clock; its end is seen as it happens."""
        self.process.stdin.write("exit\n")
        self.process.stdin.flush()
        said = self.answer("exit", 30).split()
        check(len(said) == 2 and said[0] == "EXIT", f"the program answered 'exit' with {said}")
        pidfd = os.pidfd_open(self.process.pid)
        ending = select.poll()
        ending.register(pidfd, select.POLLIN)
        done = ending.poll(10_000)
        ended = time.monotonic() - float(said[1])
        os.close(pidfd)
        check(done, "the program did not end within 10 s of EXIT")
        status = self.process.wait()
        check(status == 0, f"the program ended with status {status}:\n{self.process.stderr.read()}")
        return ended


def wait_for_calls(mock, expected, timeout, what):
    """Waits until the screen saver has had the calls expected, and no others."""
    deadline = time.monotonic() + timeout
    while True:
        calls = screen_saver_calls(mock)
        if calls == expected:
            return
        check(time.monotonic() < deadline and calls == expected[:len(calls)],
              f"{what}: the screen saver had {calls}, not {expected}")
        time.sleep(0.05)


def hold(mock):
    """The inhibition asked for is still held a moment later: nothing was given back."""
    time.sleep(0.5)
    calls = screen_saver_calls(mock)
    check(calls == [inhibit()], f"while the game ran the screen saver had {calls}")


def case_screensaver(scenario):
    with Bus() as session:
        with screen_saver(session) as mock:
            run_scenario(scenario, session.address, "unix:path=/nonexistent")
            calls = screen_saver_calls(mock)
    print("calls:", calls)
    expected = []
    for cookie in (1, 2, 3):
        expected += [inhibit(), uninhibit(cookie)]
    check(calls == expected, f"expected {expected}")


def case_late_answer(scenario):
    """The answer comes 6 s after the question, with the game still running. logind, asked
    meanwhile, holds its inhibitor too; the screen saver's cookie is held until Stop, and given
    back then, with logind's."""
    with Bus() as session, Bus() as system, screen_saver(session, delay=6) as mock, \
            logind(system) as login, \
            Commanded(scenario, session.address, system.address) as program:
        program.do("start", "started")
        # The mock answers nothing while it delays its answer: this returns once it has answered.
        wait_for_calls(mock, [inhibit()], 10, "after Start")
        hold(mock)
        check(logind_inhibitors(login) == LOGIND_HELD, "logind was not asked meanwhile")
        program.do("stop", "stopped")
        wait_for_calls(mock, [inhibit(), uninhibit(1)], 3, "after Stop")
        wait_until(lambda: logind_inhibitors(login) == [], 3,
                   "Stop did not release logind's inhibitor")
        program.exit()


def stop_before_answer(scenario, delay):
    """The game is stopped 0.5 s after Start, before the screen saver answers: the cookie that
    comes later is given back as soon as it comes."""
    with Bus() as session, screen_saver(session, delay=delay) as mock, \
            Commanded(scenario, session.address) as program:
        program.do("start", "started")
        time.sleep(0.5)
        program.do("stop", "stopped")
        wait_for_calls(mock, [inhibit(), uninhibit(1)], delay + 3, "after the late answer")
        program.exit()


def case_silent_screen_saver(scenario):
    """A screen saver that does not answer at all: a first game stopped before logind was asked,
    and a second one started after that, which logind keeps awake at once while the screen
    saver's answer is still awaited."""
    with Bus() as session, Bus() as system, screen_saver(session, delay=30) as mock, \
            logind(system) as login, \
            Commanded(scenario, session.address, system.address) as program:
        program.do("start", "started")
        started = time.monotonic()
        time.sleep(0.5)
        program.do("stop", "stopped")
        time.sleep(max(0.0, started + 5.5 - time.monotonic()))
        check(logind_inhibitors(login) == [], "logind holds an inhibitor with no game running")
        program.do("start", "started")
        wait_until(lambda: logind_inhibitors(login) == LOGIND_HELD, 2,
                   "the second game was not kept awake")
        program.do("stop", "stopped")
        wait_until(lambda: logind_inhibitors(login) == [], 3,
                   "Stop did not release logind's inhibitor")
        program.exit()


def case_exit_with_slow_release(scenario):
    """EXIT during a game, with a screen saver that takes 3 s over giving the inhibition back:
    the program still ends within a second, its release sent."""
    with Bus() as session, screen_saver(session, release_delay=3) as mock, \
            Commanded(scenario, session.address) as program:
        program.do("start", "started")
        wait_for_calls(mock, [inhibit()], 3, "after Start")
        time.sleep(0.3)  # the cookie has reached the program
        ended = program.exit()
        print(f"ended {ended * 1000:.0f} ms after EXIT")
        check(ended <= 1.0, f"the program took {ended:.2f} s to end after EXIT")
        wait_for_calls(mock, [inhibit(), uninhibit(1)], 3, "after EXIT")


def case_exit_with_hung_sound(scenario):
    """EXIT during a game while a hung sound server holds the sound thread in its connection,
    and the screen saver takes 3 s over giving the inhibition back: the program waits for both
    at once, not one after the other, and ends with status 0."""
    with Bus() as session, screen_saver(session, release_delay=3) as mock, \
            HungService() as sound, \
            Commanded(scenario, session.address, sound=f"unix:{sound.path}") as program:
        program.do("start", "started")
        wait_for_calls(mock, [inhibit()], 3, "after Start")
        time.sleep(0.3)  # the cookie has reached the program
        check(sound.taken, "the program did not connect to the sound server")
        ended = program.exit()
        print(f"ended {ended * 1000:.0f} ms after EXIT")
        # Half a second for the sound thread, within which the release's quarter of a second
        # falls, and what the program's end takes besides; no sooner, or the thread was not
        # held at all.
        check(0.45 <= ended <= 0.65, f"the program took {ended:.2f} s to end after EXIT")
        wait_for_calls(mock, [inhibit(), uninhibit(1)], 3, "after EXIT")


def case_hung_bus(scenario):
    """Both buses hung: the program asks them nothing it would wait for. Start, a game past the
    screen saver's wait (logind is wanted then), Stop, and EXIT during a second game are each
    answered within half a second, and the program ends within a second of EXIT."""
    with HungService() as session, HungService() as system, \
            Commanded(scenario, session.address, system.address) as program:
        time.sleep(1)  # the program is up, and has begun to reach the desktop
        for command, answer, then in (("start", "started", 5.5), ("stop", "stopped", 0.5),
                                       ("start", "started", 0.5)):
            asked = time.monotonic()
            program.do(command, answer, timeout=5)
            took = time.monotonic() - asked
            print(f"{command} answered in {took * 1000:.0f} ms")
            check(took < 0.5, f"{command} took {took:.2f} s to answer")
            time.sleep(then)
        print(f"connections taken: session {len(session.taken)}, system {len(system.taken)}")
        check(session.taken and system.taken, "the program did not try both buses")
        ended = program.exit()
        print(f"ended {ended * 1000:.0f} ms after EXIT")
        check(ended <= 1.0, f"the program took {ended:.2f} s to end after EXIT")


def case_restart(scenario):
    """The screen saver is replaced by a new instance while the game runs: the new one is asked,
    holds the inhibition until Stop, and gets its own cookie back, never the old one's."""
    with Bus() as session, Commanded(scenario, session.address) as program:
        with screen_saver(session, first_cookie=1) as first:
            program.do("start", "started")
            wait_for_calls(first, [inhibit()], 3, "after Start")
            time.sleep(0.3)  # the cookie has reached the program
        with screen_saver(session, first_cookie=10) as second:
            wait_for_calls(second, [inhibit()], 3, "after the screen saver's restart")
            hold(second)
            program.do("stop", "stopped")
            wait_for_calls(second, [inhibit(), uninhibit(10)], 3, "after Stop")
            program.exit()


def case_logind(scenario):
    with Bus() as session, Bus() as system:
        with logind(system) as mock:
            seen = []

            def look(line):
                # The inhibitors logind holds after each start and stop, once they are what the
                # step wants or 1.2 s have passed (each step lasts 1.5 s at least): the buses
                # are reached on threads of their own, and on a busy machine that takes a while.
                wanted = LOGIND_HELD if "started" in line else []
                deadline = time.monotonic() + 1.2
                while logind_inhibitors(mock) != wanted and time.monotonic() < deadline:
                    time.sleep(0.05)
                seen.append((line, logind_inhibitors(mock)))

            run_scenario(scenario, session.address, system.address, look)
    for line, inhibitors in seen:
        print(f"{line}: {inhibitors}")
    held = LOGIND_HELD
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
    cases = {"screensaver": case_screensaver, "logind": case_logind, "no-bus": case_no_bus,
             "late-answer": case_late_answer,
             "stop-before-late-answer": lambda scenario: stop_before_answer(scenario, 6),
             "stop-before-slow-answer": lambda scenario: stop_before_answer(scenario, 2),
             "restart": case_restart, "silent-screen-saver": case_silent_screen_saver,
             "exit-with-slow-release": case_exit_with_slow_release,
             "exit-with-hung-sound": case_exit_with_hung_sound, "hung-bus": case_hung_bus}
    return run_case(lambda folder: cases[case](scenario))


if __name__ == "__main__":
    sys.exit(main())
