#!/usr/bin/env python3
"""Checks that the program follows the desktop's sound theme while it runs: the real program (the
inhibit scenario in its --commands mode) says each theme it takes on standard error, through its
"brimtide.soundtheme" logging category.

    theme_check.py CASE SCENARIO

portal-v1, portal-v2:
            a mock portal of that version names a theme at the start; SettingChanged for another
            setting, then for the sound theme with the same name, changes nothing; SettingChanged
            with a new name is taken.
portal-other-sender:
            another connection on the bus, not the portal, sends SettingChanged with a new name for
            the sound theme on the portal's path and interface: the theme stays; the portal's own
            SettingChanged after it is taken.
portal-late: the portal answers 6 s after the question: its theme is taken when it comes.
portal-starts-later:
            no portal at the start; one that starts 2 s later is asked, and its theme taken, and
            then its SettingChanged.
xsettings-changed:
            an XSettings manager on a private X server names a theme at the start; a change of
            another setting changes nothing; a change of the theme is taken.
xsettings-new-manager:
            another manager takes the selection over and announces itself, the first one's window
            staying: the new one's theme is taken, and then its change of the theme.
xsettings-quiet-manager:
            another manager takes the selection over without announcing itself, and the first
            one ends, its window with it: the new one's theme is taken, and then its change.
"""

import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time

import dbus
import dbus.lowlevel

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sound"))
from inhibit_check import Bus, Mock  # noqa: E402
from soundcheck import Failure, check, run_case, start_x_server  # noqa: E402

PORTAL_TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "portal_mock.py")
XSETTINGS_MANAGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sound",
                                 "xsettings_manager.py")
PORTAL_KEYS = {1: ("org.gnome.desktop.sound", "theme-name"), 2: ("org.kde.kdeglobals.Sounds", "Theme")}
SAID = re.compile(r"sound theme (\S+)$")


class Program:
    """The program, with the themes it says it takes as they come."""

    def __init__(self, scenario, session="unix:path=/nonexistent", display=None):
        self.scenario, self.session, self.display = scenario, session, display

    def __enter__(self):
        self.runtime = tempfile.TemporaryDirectory(prefix="brimtide-runtime-")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", DBUS_SESSION_BUS_ADDRESS=self.session,
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent",
                   PULSE_SERVER="unix:/nonexistent", XDG_RUNTIME_DIR=self.runtime.name,
                   QT_LOGGING_RULES="brimtide.soundtheme.debug=true")
        if self.display:
            env.update(QT_QPA_PLATFORM="xcb", DISPLAY=self.display)
        self.process = subprocess.Popen([self.scenario, "--commands"], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        self.themes = queue.Queue()
        self.stderr = []
        threading.Thread(target=self.listen, daemon=True).start()
        return self

    def listen(self):
        for line in self.process.stderr:
            self.stderr.append(line)
            said = SAID.search(line.strip())
            if said:
                self.themes.put(said.group(1))

    def theme(self, timeout):
        """The next theme the program takes, within timeout seconds."""
        try:
            return self.themes.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"no theme taken within {timeout} s; standard error: {self.stderr}")

    def expect(self, theme, timeout):
        taken = self.theme(timeout)
        print(f"took {taken}")
        check(taken == theme, f"took {taken}, not {theme}")

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.stdin.write("exit\n")
            self.process.stdin.flush()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.runtime.cleanup()


def portal(bus, theme, version=2, delay=0):
    parameters = f'{{"theme": "{theme}", "version": {version}, "delay": {delay}}}'
    return Mock(bus, "org.freedesktop.portal.Desktop",
                ["--template", PORTAL_TEMPLATE, "--parameters", parameters], system=False)


def setting_changed(mock, name_space, key, value):
    control = dbus.Interface(mock.connection.get_object("org.freedesktop.portal.Desktop",
                                                        "/org/freedesktop/portal/desktop"),
                             "org.freedesktop.DBus.Mock")
    control.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv",
                       [name_space, key, dbus.String(value, variant_level=1)])


def case_portal_changed(scenario, version):
    name_space, key = PORTAL_KEYS[version]
    with Bus() as session, portal(session, "first", version) as mock, \
            Program(scenario, session.address) as program:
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
        signal = dbus.lowlevel.SignalMessage("/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Settings", "SettingChanged")
        signal.append(name_space, key, dbus.String(value, variant_level=1), signature="ssv")
        connection.send_message(signal)
        # The bus handles a connection's messages in order: once it has answered, the signal has
        # gone out to the program, ahead of anything the portal sends after.
        connection.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetId(
            dbus_interface="org.freedesktop.DBus")
    finally:
        connection.close()


def case_portal_other_sender(scenario):
    name_space, key = PORTAL_KEYS[2]
    with Bus() as session, portal(session, "first") as mock, \
            Program(scenario, session.address) as program:
        program.expect("first", 10)
        setting_changed_by_another(session, name_space, key, "forged")
        setting_changed(mock, name_space, key, "second")
        # The program hears both in the order sent: "second" is the next theme only if the other
        # connection's took none.
        program.expect("second", 5)


def case_portal_late(scenario):
    with Bus() as session, portal(session, "late", delay=6), \
            Program(scenario, session.address) as program:
        program.expect("late", 15)


def case_portal_starts_later(scenario):
    with Bus() as session, Program(scenario, session.address) as program:
        time.sleep(2)  # the program has asked, and found no portal
        with portal(session, "later") as mock:
            program.expect("later", 5)
            # Known as the portal by its start, not by an answer of the bus at the program's.
            setting_changed(mock, *PORTAL_KEYS[2], "changed")
            program.expect("changed", 5)


class XSettingsManager:
    """An XSettings manager on the display, following the commands written to it."""

    def __init__(self, display, theme, quiet=False, stay=False):
        self.display, self.theme = display, theme
        self.options = (["--quiet"] if quiet else []) + (["--stay"] if stay else [])

    def __enter__(self):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", XSETTINGS_MANAGER, self.theme] + self.options,
            env=dict(os.environ, DISPLAY=self.display), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True)
        check(self.process.stdout.readline().strip() == "ready",
              "the XSettings manager did not start")
        return self

    def do(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        check(self.process.stdout.readline().strip() == "done",
              f"the XSettings manager did not do {command!r}")

    def ended(self, timeout):
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(5)


class XServer:
    def __enter__(self):
        self.server, self.display = start_x_server("640x480x24")
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait(5)


def case_xsettings_changed(scenario):
    with XServer() as x, XSettingsManager(x.display, "first") as manager, \
            Program(scenario, display=x.display) as program:
        program.expect("first", 10)
        manager.do("blink 600")
        manager.do("theme second")
        # Each change is a PropertyNotify, in order: "second" is the next theme only if the
        # blink's change took none.
        program.expect("second", 5)


def case_xsettings_new_manager(scenario, quiet):
    """The new manager is known by its announcement, or else by the old one's window going."""
    with XServer() as x, XSettingsManager(x.display, "first", stay=not quiet) as first, \
            Program(scenario, display=x.display) as program:
        program.expect("first", 10)
        with XSettingsManager(x.display, "second", quiet=quiet) as second:
            if quiet:
                check(first.ended(5), "the first manager did not give way to the second")
            program.expect("second", 5)
            second.do("theme third")
            program.expect("third", 5)


def main():
    case, scenario = sys.argv[1], sys.argv[2]
    cases = {"portal-v1": lambda s: case_portal_changed(s, 1),
             "portal-v2": lambda s: case_portal_changed(s, 2),
             "portal-other-sender": case_portal_other_sender,
             "portal-late": case_portal_late,
             "portal-starts-later": case_portal_starts_later,
             "xsettings-changed": case_xsettings_changed,
             "xsettings-new-manager": lambda s: case_xsettings_new_manager(s, quiet=False),
             "xsettings-quiet-manager": lambda s: case_xsettings_new_manager(s, quiet=True)}
    return run_case(lambda folder: cases[case](scenario))


if __name__ == "__main__":
    sys.exit(main())
