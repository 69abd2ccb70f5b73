#!/usr/bin/env python3
"""Checks the idle inhibition against mock desktop services on private D-Bus buses.

    inhibit_check.py CASE SCENARIO

Each case is a function below, named as the case is (--help lists them): whatever cookie the
screen saver gave is held while the game runs and given back, within half a second of Stop, to
the instance that gave it, and no other.
"""

import os
import sys
import time

from brimtide_identity import NAME
from harness.cases import Cases, Void
from harness import machine
from harness.checks import check
from harness import mocks
from harness.mocks import SCREEN_SAVER, SCREEN_SAVER_PATH, logind_inhibitors, screen_saver
from harness.process import NO_BUS, NO_SOUND, Program, program_env
from harness.sandbox import HungService, SessionBus

cases = Cases("inhibit")

REASON = "A drinking game is running"


def screen_saver_calls(mock):
    """The program's calls on the screen saver: the check's own Moments() left out."""
    return [call for call in mock.calls(SCREEN_SAVER_PATH) if call[0] != "Moments"]


def moments(mock, what):
    """When the screen saver had each call called what, or answered an Inhibit ("answered"), on
    the monotonic clock (templates/screensaver.py)."""
    import dbus
    saver = dbus.Interface(mock.connection.get_object(SCREEN_SAVER, SCREEN_SAVER_PATH),
                           SCREEN_SAVER)
    return [float(at) for name, at in saver.Moments(timeout=30) if str(name) == what]


def inhibit():
    return ("Inhibit", [NAME, REASON])


def uninhibit(cookie):
    return ("UnInhibit", [cookie])


LOGIND_HELD = [("idle", NAME, REASON, "block")]


def scenario(args, folder, session, system=NO_BUS, sound=NO_SOUND, commands=False,
             on_line=None):
    """The scenario on the buses given: played through on its own, or in its --commands mode,
    where each command is clicked by the time Program.do() returns."""
    env = program_env(os.path.join(folder, "runtime"), bus=session, system_bus=system,
                      sound=sound)
    command = [args.scenario, "--commands"] if commands else [args.scenario]
    return Program(command, env, commands=commands, on_line=on_line)


def run_through(args, folder, session, system, on_line=None):
    """The scenario played through on its own: its lines and what it said on standard error."""
    with scenario(args, folder, session, system, on_line=on_line) as program:
        program.finish(60)
    return program.lines, program.said()


# How soon after Stop the inhibition is let go, wherever the desktop's services are: counted from
# the click on Stop, as the scenario says it (or from a late answer, for a game already stopped).
RELEASED = 0.5
# How long the check may take, past a bound, to read what the services had by then: the verdict
# is the services' own moment, not the check's reading of it.
READ = 1.0


def stop(program):
    """Clicks Stop; returns the monotonic time of the click, as the scenario says it."""
    program.send("stop")
    line = program.next_line(30, "stop")
    said = line.split() if line else []
    check(len(said) == 2 and said[0] == "stopped", f"the program answered 'stop' with {line!r}")
    return float(said[1])


def wait_for_calls(mock, expected, timeout, what):
    """Waits until the screen saver has had the calls expected, and no others."""
    asked = time.monotonic()
    deadline = asked + timeout
    while True:
        calls = screen_saver_calls(mock)
        if calls == expected:
            return
        if time.monotonic() >= deadline:
            machine.judged(asked, time.monotonic(), what)
        check(time.monotonic() < deadline and calls == expected[:len(calls)],
              f"{what}: the screen saver had {calls}, not {expected}")
        time.sleep(0.05)


def released_by(mock, expected, since, what):
    """The screen saver has had the calls expected, the last an UnInhibit that it had within
    RELEASED of since (monotonic seconds), by its own clock. Judged from since to the release."""
    wait_for_calls(mock, expected, since + RELEASED + READ - time.monotonic(), what)
    came = moments(mock, "UnInhibit")[-1]
    machine.judged(since, came, f"{what}: the release")
    check(came - since <= RELEASED,
          f"{what}: the inhibition was let go {came - since:.2f} s later, not within {RELEASED} s")


def logind_holds(login, wanted, until, since=None):
    """Whether logind held what is wanted by until (monotonic seconds), from its answers to the
    check's looks, each made once the one before was answered. The mock keeps no time of its own,
    so a look shows the moment logind answered it, somewhere between its asking and its answer:
    one answered by until that shows what is wanted passes; one asked from until on that does not
    show it fails; a change seen only in a look that spans until cannot be judged (Void). With
    since, only looks asked from then on count: what logind held before it tells nothing."""
    while True:
        asked = time.monotonic()
        held = logind_inhibitors(login)
        answered = time.monotonic()
        if since is not None and asked < since:
            time.sleep(max(0.0, min(0.02, since - time.monotonic())))
            continue
        if held == wanted:
            if answered <= until:
                return True
            raise Void(f"logind came to hold {wanted} in a look that spanned its bound "
                       f"({asked - until:+.3f} to {answered - until:+.3f} s from it)")
        if asked >= until:
            return False
        time.sleep(max(0.0, min(0.02, until - time.monotonic())))


def logind_releases(login, since, what):
    """logind holds no inhibitor RELEASED seconds after since (Stop's click). Judged from since to
    the last look."""
    released = logind_holds(login, [], since + RELEASED)
    machine.judged(since, time.monotonic(), what)
    check(released, f"{what}: logind holds {logind_inhibitors(login)} {RELEASED} s after Stop")


def hold(mock):
    """The inhibition asked for is still held a moment later: nothing was given back."""
    time.sleep(0.5)
    calls = screen_saver_calls(mock)
    check(calls == [inhibit()], f"while the game ran the screen saver had {calls}")


@cases.case
def screensaver(args, folder):
    """org.freedesktop.ScreenSaver on the session bus gets Inhibit and a matching UnInhibit for each
    of the scenario's three games."""
    with SessionBus() as session:
        with screen_saver(session) as mock:
            run_through(args, folder, session, NO_BUS)
            calls = screen_saver_calls(mock)
    print("calls:", calls)
    expected = []
    for cookie in (1, 2, 3):
        expected += [inhibit(), uninhibit(cookie)]
    check(calls == expected, f"expected {expected}")


@cases.case
def late_answer(args, folder):
    """The answer comes 6 s after the question, with the game still running. logind, asked
    meanwhile, holds its inhibitor too; the screen saver's cookie is held until Stop, and given
    back then, with logind's."""
    with SessionBus() as session, SessionBus() as system, screen_saver(session, delay=6) as mock, \
            mocks.logind(system) as login, \
            scenario(args, folder, session, system, commands=True) as program:
        program.do("start", "started")
        # The mock answers nothing while it delays its answer: this returns once it has answered.
        wait_for_calls(mock, [inhibit()], 10, "after Start")
        hold(mock)
        check(logind_inhibitors(login) == LOGIND_HELD, "logind was not asked meanwhile")
        stopped = stop(program)
        released_by(mock, [inhibit(), uninhibit(1)], stopped, "after Stop")
        logind_releases(login, stopped, "Stop did not release logind's inhibitor")
        program.exit_clicked()


def stop_before_answer(args, folder, delay):
    """The game is stopped 0.5 s after Start, before the screen saver answers: the cookie that
    comes later is given back as soon as it comes, within RELEASED of the answer."""
    with SessionBus() as session, screen_saver(session, delay=delay) as mock, \
            scenario(args, folder, session, commands=True) as program:
        program.do("start", "started")
        time.sleep(0.5)
        stop(program)
        # Read once it came; judged by the screen saver's own moments.
        wait_for_calls(mock, [inhibit(), uninhibit(1)], delay + READ, "after the late answer")
        answered = moments(mock, "answered")
        check(answered, "the screen saver never answered Inhibit")
        released_by(mock, [inhibit(), uninhibit(1)], answered[0], "after the late answer")
        program.exit_clicked()


@cases.case
def stop_before_late_answer(args, folder):
    """A screen saver that answers Inhibit after 6 s, the game stopped 0.5 s after Start: the cookie
    is given back as soon as it comes."""
    stop_before_answer(args, folder, 6)


@cases.case
def stop_before_slow_answer(args, folder):
    """The same with an answer after 2 s."""
    stop_before_answer(args, folder, 2)


@cases.case
def silent_screen_saver(args, folder):
    """A screen saver that does not answer at all: a first game stopped before logind was asked,
    and a second one started after that, which logind keeps awake at once while the screen
    saver's answer is still awaited."""
    with SessionBus() as session, SessionBus() as system, screen_saver(session, delay=30), \
            mocks.logind(system) as login, \
            scenario(args, folder, session, system, commands=True) as program:
        program.do("start", "started")
        started = time.monotonic()
        time.sleep(0.5)
        stop(program)
        time.sleep(max(0.0, started + 5.5 - time.monotonic()))
        check(logind_inhibitors(login) == [], "logind holds an inhibitor with no game running")
        program.do("start", "started")
        asked = time.monotonic()
        kept = logind_holds(login, LOGIND_HELD, asked + 2)
        machine.judged(asked, time.monotonic(), "the second game kept awake")
        check(kept, "the second game was not kept awake")
        logind_releases(login, stop(program), "Stop did not release logind's inhibitor")
        program.exit_clicked()


@cases.case
def exit_with_slow_release(args, folder):
    """EXIT during a game, with a screen saver that takes 3 s over giving the inhibition back:
    the program still ends within a second, its release sent."""
    with SessionBus() as session, screen_saver(session, release_delay=3) as mock, \
            scenario(args, folder, session, commands=True) as program:
        program.do("start", "started")
        wait_for_calls(mock, [inhibit()], 3, "after Start")
        time.sleep(0.3)  # the cookie has reached the program
        ended = program.exit_clicked()
        print(f"ended {ended * 1000:.0f} ms after EXIT")
        machine.judged(program.ended_at - ended, program.ended_at, "the end after EXIT")
        check(ended <= 1.0, f"the program took {ended:.2f} s to end after EXIT")
        wait_for_calls(mock, [inhibit(), uninhibit(1)], 3, "after EXIT")


@cases.case
def exit_with_hung_sound(args, folder):
    """EXIT during a game while a hung sound server holds the sound thread in its connection,
    and the screen saver takes 3 s over giving the inhibition back: the program waits for both
    at once, not one after the other, and ends with status 0."""
    with SessionBus() as session, screen_saver(session, release_delay=3) as mock, \
            HungService() as sound, \
            scenario(args, folder, session, sound=f"unix:{sound.path}",
                     commands=True) as program:
        program.do("start", "started")
        wait_for_calls(mock, [inhibit()], 3, "after Start")
        time.sleep(0.3)  # the cookie has reached the program
        check(sound.taken, "the program did not connect to the sound server")
        ended = program.exit_clicked()
        print(f"ended {ended * 1000:.0f} ms after EXIT")
        machine.judged(program.ended_at - ended, program.ended_at, "the end after EXIT")
        # Half a second for the sound thread, within which the release's quarter of a second
        # falls, and what the program's end takes besides; no sooner, or the thread was not
        # held at all.
        check(0.45 <= ended <= 0.65, f"the program took {ended:.2f} s to end after EXIT")
        wait_for_calls(mock, [inhibit(), uninhibit(1)], 3, "after EXIT")


@cases.case
def hung_bus(args, folder):
    """Both buses hung: the program asks them nothing it would wait for. Start, a game past the
    screen saver's wait (logind is wanted then), Stop, and EXIT during a second game are each
    answered within half a second, and the program ends within a second of EXIT."""
    with HungService() as session, HungService() as system, \
            scenario(args, folder, session, system, commands=True) as program:
        time.sleep(1)  # the program is up, and has begun to reach the desktop
        for command, answer, then in (("start", "started", 5.5), ("stop", "stopped", 0.5),
                                       ("start", "started", 0.5)):
            asked = time.monotonic()
            program.send(command)
            line = program.next_line(5, command)
            check(line and line.split()[0] == answer,
                  f"the program answered {command!r} with {line!r}")
            took = time.monotonic() - asked
            print(f"{command} answered in {took * 1000:.0f} ms")
            machine.judged(asked, asked + took, f"the answer to {command}")
            check(took < 0.5, f"{command} took {took:.2f} s to answer")
            time.sleep(then)
        print(f"connections taken: session {len(session.taken)}, system {len(system.taken)}")
        check(session.taken and system.taken, "the program did not try both buses")
        ended = program.exit_clicked()
        print(f"ended {ended * 1000:.0f} ms after EXIT")
        machine.judged(program.ended_at - ended, program.ended_at, "the end after EXIT")
        check(ended <= 1.0, f"the program took {ended:.2f} s to end after EXIT")


@cases.case
def restart(args, folder):
    """The screen saver is replaced by a new instance while the game runs: the new one is asked,
    holds the inhibition until Stop, and gets its own cookie back, never the old one's."""
    with SessionBus() as session, scenario(args, folder, session, commands=True) as program:
        with screen_saver(session, first_cookie=1) as first:
            program.do("start", "started")
            wait_for_calls(first, [inhibit()], 3, "after Start")
            time.sleep(0.3)  # the cookie has reached the program
        with screen_saver(session, first_cookie=10) as second:
            wait_for_calls(second, [inhibit()], 3, "after the screen saver's restart")
            hold(second)
            released_by(second, [inhibit(), uninhibit(10)], stop(program), "after Stop")
            program.exit_clicked()


@cases.case
def logind(args, folder):
    """Without a screen saver service, org.freedesktop.login1 on the system bus holds an "idle"
    block inhibitor while each game runs, and none once it was stopped or ran out."""
    with SessionBus() as session, SessionBus() as system:
        with mocks.logind(system) as mock:
            seen = {}

            def look(line):
                # What logind holds after each start and stop ("game 1 stopped T", T the click's
                # monotonic time): the inhibitor within 1.2 s of a start (each step lasts 1.5 s
                # at least: the buses are reached on threads of their own), none within RELEASED
                # of a Stop. The second game runs out on its first tick, a second after its start,
                # and holds none RELEASED after that.
                # The second game must hold it before it runs out, and its release is looked
                # for only from then on.
                text, _, at = line.rpartition(" ")
                if text not in ("game 1 started", "game 1 stopped", "game 2 started",
                                "game 3 started"):
                    return
                at = float(at)
                if text in ("game 1 started", "game 3 started"):
                    seen[text] = logind_holds(mock, LOGIND_HELD, at + 1.2)
                elif text == "game 1 stopped":
                    seen[text] = logind_holds(mock, [], at + RELEASED)
                elif text == "game 2 started":
                    seen[text] = logind_holds(mock, LOGIND_HELD, at + 1.0)
                    text = "game 2 ran out"
                    seen[text] = logind_holds(mock, [], at + 1.0 + RELEASED, since=at + 1.0)
                machine.judged(at, time.monotonic(), f"logind after {text}")

            run_through(args, folder, session, system, look)
    for text, held in seen.items():
        print(f"{text}: {'as wanted' if held else 'not as wanted'} in time")
    check(seen["game 1 started"], "game 1 did not hold the inhibitor")
    check(seen["game 1 stopped"], "Stop did not release the inhibitor")
    check(seen["game 2 started"], "game 2 did not hold the inhibitor before it ran out")
    check(seen["game 2 ran out"], "a game that ran out did not release the inhibitor")
    check(seen["game 3 started"], "game 3 did not hold the inhibitor")


@cases.case
def no_bus(args, folder):
    """Without any bus the program runs and ends as usual, and says nothing about it."""
    _, lines = run_through(args, folder, NO_BUS, NO_BUS)
    lines = [line for line in lines if "no sound server" not in line]
    print("standard error, besides the sound:", lines)
    check(not lines, "the program complained")


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("scenario")
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
