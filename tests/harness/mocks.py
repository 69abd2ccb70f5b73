"""Mock desktop services on a private bus (python-dbusmock): the screen saver, logind and the
desktop portal's settings, each from a template whose methods exist before it takes its name on
the bus, so that a program that asks the moment it appears finds them.

python3-dbus, which python3-dbusmock brings, is imported where it is used: the package check runs
a sound case on a minimal machine that has neither, and that case needs no mock."""

import json
import os
import subprocess
import sys

from harness.process import dies_with_harness, end
from harness.sandbox import wait_for_owner

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")

SCREEN_SAVER = "org.freedesktop.ScreenSaver"
SCREEN_SAVER_PATH = "/org/freedesktop/ScreenSaver"
LOGIND = "org.freedesktop.login1"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PORTAL_SETTINGS = "org.freedesktop.portal.Settings"
# The sound theme's setting as each version of the portal mock names it: GNOME's key for
# version 1, KDE's for version 2.
PORTAL_KEYS = {1: ("org.gnome.desktop.sound", "theme-name"), 2: ("org.kde.kdeglobals.Sounds", "Theme")}


class Mock:
    """A python-dbusmock service on a bus (the system bus with system): arguments are
    dbusmock's. Up once its name is this process's: a mock replacing another must not be taken
    for it."""

    def __init__(self, bus, name, arguments, system=False):
        self.bus, self.name, self.arguments, self.system = bus, name, arguments, system

    def __enter__(self):
        env = dict(os.environ)
        env["DBUS_SYSTEM_BUS_ADDRESS" if self.system else "DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        flag = ["--system"] if self.system else []
        self.process = subprocess.Popen(
            dies_with_harness([sys.executable, "-m", "dbusmock"] + flag + self.arguments),
            env=env, stdout=subprocess.DEVNULL)
        self.connection = wait_for_owner(self.process, self.bus.address, self.name,
                                         f"the mock {self.name}")
        return self

    def __exit__(self, *exc):
        end(self.process)

    def control(self, path):
        """The mock's own interface on the object at path: its calls, its signals."""
        import dbus

        return dbus.Interface(self.connection.get_object(self.name, path),
                              "org.freedesktop.DBus.Mock")

    def calls(self, path):
        """The methods called on the object at path so far, with their arguments."""
        import dbus

        return [(str(name), [str(a) if isinstance(a, dbus.String) else int(a) for a in args])
                for _, name, args in self.control(path).GetCalls(timeout=30)]


def from_template(bus, name, template, system=False, **parameters):
    return Mock(bus, name, ["--template", os.path.join(TEMPLATES, template),
                            "--parameters", json.dumps(parameters)], system)


def screen_saver(bus, delay=0, first_cookie=1, release_delay=0):
    """A screen saver whose Inhibit answers after delay seconds, with first_cookie first, and
    whose UnInhibit answers after release_delay seconds."""
    return from_template(bus, SCREEN_SAVER, "screensaver.py", delay=delay,
                         first_cookie=first_cookie, release_delay=release_delay)


def portal(bus, theme, version=2, delay=0):
    """A desktop portal whose Settings name theme as the sound theme, after taking delay seconds
    over each answer: version 1 has Read alone, with the value in a variant inside a variant,
    under GNOME's key; version 2 has ReadOne, under KDE's."""
    return from_template(bus, PORTAL, "portal.py", theme=theme, version=version, delay=delay)


def setting_changed(mock, name_space, key, value):
    """The portal's SettingChanged, sent by the portal."""
    import dbus

    mock.control(PORTAL_PATH).EmitSignal(PORTAL_SETTINGS, "SettingChanged", "ssv",
                                         [name_space, key, dbus.String(value, variant_level=1)])


def logind(bus):
    """logind on the system bus, python-dbusmock's own."""
    return Mock(bus, LOGIND, ["--template", "logind"], system=True)


def logind_inhibitors(mock):
    import dbus

    manager = dbus.Interface(mock.connection.get_object(LOGIND, "/org/freedesktop/login1"),
                             "org.freedesktop.login1.Manager")
    return [(str(i[0]), str(i[1]), str(i[2]), str(i[3])) for i in manager.ListInhibitors()]
