#!/usr/bin/env python3
"""Takes a picture of the main window with a real window manager's frame, on a private Xvfb
started as the taskbar check starts it:

    framed_shot.py MANAGER WINDOW_SHOTS FILE

MANAGER is one of the harness's window managers (WINDOW_MANAGERS); WINDOW_SHOTS is the
window_shots program.
"""

import os
import sys

from harness.process import Program, program_env
from harness.sandbox import DesktopSession


def main():
    manager, shots, file = sys.argv[1:4]
    with DesktopSession(manager) as session, \
            Program([shots, "--framed", os.path.abspath(file)],
                    program_env(display=session.display)) as program:
        status = program.ended_within(60)
    return 1 if status is None else status


if __name__ == "__main__":
    sys.exit(main())
