#!/usr/bin/env python3
"""Takes pictures of the main window with real window managers' frames, each on a private Xvfb
started as the taskbar check starts it, into FOLDER as MANAGER.png:

    framed_shot.py WINDOW_SHOTS FOLDER

WINDOW_SHOTS is the window_shots program. The managers are those of FRAMED, the frames the
first page pictures.
"""

import os
import shutil
import sys

from harness.process import Program, isolate, program_env, run_folder
from harness.sandbox import DesktopSession

# GNOME's, KDE Plasma's and XFCE's, of the harness's WINDOW_MANAGERS.
FRAMED = ("mutter", "kwin_x11", "xfwm4")


def main():
    shots, folder = sys.argv[1:3]
    folder = os.path.abspath(folder)
    isolate()
    try:
        for manager in FRAMED:
            with DesktopSession(manager) as session, \
                    Program([shots, "--framed", os.path.join(folder, f"{manager}.png")],
                            program_env(display=session.display)) as program:
                status = program.ended_within(60)
            if status != 0:
                print(f"{manager}: the picture was not taken (status {status})")
                return 1
    finally:
        shutil.rmtree(run_folder(), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
