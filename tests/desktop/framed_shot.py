#!/usr/bin/env python3
"""Takes a picture of the main window with a real window manager's frame, on a private Xvfb
started as the taskbar check starts it:

    framed_shot.py MANAGER WINDOW_SHOTS FILE

MANAGER is one of taskbar_check.py's; WINDOW_SHOTS is the window_shots program.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from taskbar_check import Session  # noqa: E402


def main():
    manager, shots, file = sys.argv[1:4]
    with Session(manager) as session:
        env = dict(os.environ, DISPLAY=session.display, QT_QPA_PLATFORM="xcb",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent",
                   PULSE_SERVER="unix:/nonexistent")
        return subprocess.run([shots, "--framed", os.path.abspath(file)], env=env,
                              stderr=subprocess.DEVNULL, timeout=60).returncode


if __name__ == "__main__":
    sys.exit(main())
