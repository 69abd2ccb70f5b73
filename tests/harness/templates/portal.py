"""A python-dbusmock template of the desktop portal's settings (org.freedesktop.portal.Settings),
for the sound theme's checks. Its methods exist before it takes its name on the bus, so a program
that asks the moment it appears finds them; SettingChanged is sent with the mock's EmitSignal.

Parameters: "theme", the sound theme it names; "version", 1 (Read alone, the value in a variant
inside a variant, under GNOME's key) or 2 (ReadOne, under KDE's); "delay", the seconds each answer
takes (the mock answers nothing else meanwhile).
"""

import dbus

from harness.mocks import PORTAL, PORTAL_KEYS, PORTAL_PATH, PORTAL_SETTINGS

BUS_NAME = PORTAL
MAIN_OBJ = PORTAL_PATH
MAIN_IFACE = PORTAL_SETTINGS
SYSTEM_BUS = False


def load(mock, parameters):
    version = int(parameters.get("version", 2))
    theme = parameters.get("theme", "")
    delay = float(parameters.get("delay", 0))
    answer = (f"__import__('time').sleep({delay})\n"
              f"if tuple(args) != {PORTAL_KEYS[version]!r}: raise dbus.exceptions.DBusException("
              f"'no such setting', name='org.freedesktop.portal.Error.NotFound')\n"
              f"ret = dbus.String({theme!r}, variant_level={2 if version == 1 else 1})")
    mock.AddMethod(MAIN_IFACE, "Read" if version == 1 else "ReadOne", "ss", "v", answer)
    mock.AddProperties(MAIN_IFACE, {"version": dbus.UInt32(version)})
