#!/usr/bin/env python3
"""Checks that the program follows the desktop's sound theme while it runs: the real program (the
inhibit scenario in its --commands mode) says each theme it takes on standard error, through its
"brimtide.soundtheme" logging category.

    theme_check.py CASE SCENARIO

Each case is a function below, named as the case is (--help lists them).
"""

import os
import queue
import re
import sys
import time

import dbus
import dbus.lowlevel

from harness.cases import Cases
from harness.checks import Failure, check
from harness.mocks import PORTAL_KEYS, PORTAL_PATH, PORTAL_SETTINGS, portal, setting_changed
from harness.process import NO_BUS, Program, program_env
from harness.sandbox import SessionBus, XServer, XSettingsManager

cases = Cases("theme")

SAID = re.compile(r"sound theme (\S+)$")


class Themes:
    """The program, in its --commands mode, with the themes it says it takes as they come. It is
    asked to end (EXIT) on the way out."""

    def __init__(self, args, folder, session=NO_BUS, display=None):
        self.themes = queue.Queue()
        env = program_env(os.path.join(folder, "runtime"), bus=session, display=display,
                          QT_LOGGING_RULES="brimtide.soundtheme.debug=true")
        self.program = Program([args.scenario, "--commands"], env, commands=True,
                               on_error=self.listen)

    def __enter__(self):
        return self

    def listen(self, line):
        said = SAID.search(line.strip())
        if said:
            self.themes.put(said.group(1))

    def expect(self, theme, timeout):
        """The next theme the program takes, within timeout seconds, is theme."""
        try:
            taken = self.themes.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"no theme taken within {timeout} s; standard error:\n"
                          f"{self.program.stderr}") from None
        print(f"took {taken}")
        check(taken == theme, f"took {taken}, not {theme}")

    def __exit__(self, *exc):
        if self.program.process.poll() is None:
            self.program.send("exit")
            self.program.ended_within(10)
        self.program.stop()


@cases.case
def portal_v1(args, folder):
    """A mock portal of version 1 names a theme at the start; SettingChanged for another setting,
    then for the sound theme with the same name, changes nothing; SettingChanged with a new name is
    taken."""
    portal_changed(args, folder, 1)


@cases.case
def portal_v2(args, folder):
    """The same with a portal of version 2."""
    portal_changed(args, folder, 2)


def portal_changed(args, folder, version):
    name_space, key = PORTAL_KEYS[version]
    with SessionBus() as session, portal(session, "first", version) as mock, \
            Themes(args, folder, session) as program:
        program.expect("first", 10)
        setting_changed(mock, "org.gnome.desktop.interface", "color-scheme", "prefer-dark")
        setting_changed(mock, name_space, key, "first")
        setting_changed(mock, name_space, key, "second")
        # Signals come in order: "second" is the next theme only if the others took none.
        program.expect("second", 5)


def setting_changed_by_another(session, name_space, key, value):
    """SettingChanged as the portal's, sent by a connection of its own that owns no name."""
    connection = dbus.bus.BusConnection(session.address)
    try:
        signal = dbus.lowlevel.SignalMessage(PORTAL_PATH, PORTAL_SETTINGS, "SettingChanged")
        signal.append(name_space, key, dbus.String(value, variant_level=1), signature="ssv")
        connection.send_message(signal)
        # The bus handles a connection's messages in order: once it has answered, the signal has
        # gone out to the program, ahead of anything the portal sends after.
        connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetId(
            dbus_interface="org.freedesktop.DBus")
    finally:
        connection.close()


@cases.case
def portal_other_sender(args, folder):
    """Another connection on the bus, not the portal, sends SettingChanged with a new name for the
    sound theme on the portal's path and interface: the theme stays; the portal's own SettingChanged
    after it is taken."""
    name_space, key = PORTAL_KEYS[2]
    with SessionBus() as session, portal(session, "first") as mock, \
            Themes(args, folder, session) as program:
        program.expect("first", 10)
        setting_changed_by_another(session, name_space, key, "forged")
        setting_changed(mock, name_space, key, "second")
        # The program hears both in the order sent: "second" is the next theme only if the other
        # connection's took none.
        program.expect("second", 5)


@cases.case
def portal_late(args, folder):
    """The portal answers 6 s after the question: its theme is taken when it comes."""
    with SessionBus() as session, portal(session, "late", delay=6), \
            Themes(args, folder, session) as program:
        program.expect("late", 15)


@cases.case
def portal_starts_later(args, folder):
    """No portal at the start; one that starts 2 s later is asked, and its theme taken, and then its
    SettingChanged."""
    with SessionBus() as session, Themes(args, folder, session) as program:
        time.sleep(2)  # the program has asked, and found no portal
        with portal(session, "later") as mock:
            program.expect("later", 5)
            # Known as the portal by its start, not by an answer of the bus at the program's.
            setting_changed(mock, *PORTAL_KEYS[2], "changed")
            program.expect("changed", 5)


@cases.case
def xsettings_changed(args, folder):
    """An XSettings manager on a private X server names a theme at the start; a change of another
    setting changes nothing; a change of the theme is taken."""
    with XServer("640x480x24") as x, XSettingsManager(x.display, "first") as manager, \
            Themes(args, folder, display=x.display) as program:
        program.expect("first", 10)
        manager.do("blink 600")
        manager.do("theme second")
        # Each change is a PropertyNotify, in order: "second" is the next theme only if the
        # blink's change took none.
        program.expect("second", 5)


def new_manager(args, folder, quiet):
    """The new manager is known by its announcement, or else by the old one's window going."""
    with XServer("640x480x24") as x, \
            XSettingsManager(x.display, "first", stay=not quiet) as first, \
            Themes(args, folder, display=x.display) as program:
        program.expect("first", 10)
        with XSettingsManager(x.display, "second", quiet=quiet) as second:
            if quiet:
                check(first.ended(5), "the first manager did not give way to the second")
            program.expect("second", 5)
            second.do("theme third")
            program.expect("third", 5)


@cases.case
def xsettings_new_manager(args, folder):
    """Another manager takes the selection over and announces itself, the first one's window
    staying: the new one's theme is taken, and then its change of the theme."""
    new_manager(args, folder, quiet=False)


@cases.case
def xsettings_quiet_manager(args, folder):
    """Another manager takes the selection over without announcing itself, and the first one ends,
    its window with it: the new one's theme is taken, and then its change."""
    new_manager(args, folder, quiet=True)


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("scenario")
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
