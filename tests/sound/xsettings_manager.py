#!/usr/bin/env python3
"""A minimal XSettings manager, as an X11 desktop runs one: owns _XSETTINGS_S0 on the display in
DISPLAY and publishes one string setting, Net/SoundThemeName. Prints "ready" once it owns the
selection, and runs until it is terminated.

    xsettings_manager.py THEME
"""

import signal
import struct
import sys

from Xlib import X, display


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def settings(theme):
    name = b"Net/SoundThemeName"
    value = theme.encode()
    setting = (struct.pack("<BBH", 1, 0, len(name)) + pad(name) + struct.pack("<I", 0)
               + struct.pack("<I", len(value)) + pad(value))
    return struct.pack("<B3xII", 0, 1, 1) + setting


def main():
    connection = display.Display()
    screen = connection.screen()
    window = screen.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    data = settings(sys.argv[1])
    window.change_property(connection.intern_atom("_XSETTINGS_SETTINGS"),
                           connection.intern_atom("_XSETTINGS_SETTINGS"), 8, data)
    window.set_selection_owner(connection.intern_atom("_XSETTINGS_S0"), X.CurrentTime)
    connection.sync()
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        connection.next_event()


if __name__ == "__main__":
    main()
