#!/usr/bin/env python3
"""Checks, from outside, how a real window manager (openbox, on a private Xvfb) sees the
program's windows: the main window has no taskbar button yet stays an ordinary window that window
switching reaches; the mini-bar is a tool window; the sound window has its taskbar button.

    taskbar_check.py SCENARIO
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sound"))
import soundcheck  # noqa: E402  (the private X server the sound tests start too)
from soundcheck import Failure, check  # noqa: E402


def xprop(display, *arguments):
    result = subprocess.run(["xprop", "-display", display, *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return result.stdout


def window_named(display, caption):
    """The managed client window whose name is exactly caption."""
    clients = xprop(display, "-root", "_NET_CLIENT_LIST").partition("#")[2]
    for client in clients.replace(",", " ").split():
        if f'_NET_WM_NAME(UTF8_STRING) = "{caption}"' in xprop(display, "-id", client,
                                                                "_NET_WM_NAME"):
            return client
    return None


def states(display, window):
    properties = xprop(display, "-id", window, "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE")
    return properties


# After each step, the window that must be managed by then, with the state the window manager
# gives every managed window.
SETTLED = {"main window shown": "  Brimtide Release 1.13", "mini-bar shown": "    Brimtide",
           "main window back": "  Brimtide Release 1.13", "sound window shown": "Form4"}


def look(display, settled, timeout=5):
    """Each window's id and properties, once the window manager has handled the step: the
    settled window is managed and carries a state, and nothing changes over 0.2 s."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        found = {caption: window_named(display, caption) for caption in
                 ("  Brimtide Release 1.13", "    Brimtide", "Form4")}
        found = {caption: (window, states(display, window) if window else "")
                 for caption, window in found.items()}
        window, properties = found[settled]
        if window and "_NET_WM_STATE(ATOM)" in properties and found == last:
            return found
        if time.monotonic() > deadline:
            return found
        last = found
        time.sleep(0.2)


def main():
    scenario = sys.argv[1]
    server, display = soundcheck.start_x_server()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
               DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent", PULSE_SERVER="unix:/nonexistent")
    manager = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    seen = {}
    try:
        deadline = time.monotonic() + 10
        while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in xprop(display, "-root",
                                                            "_NET_SUPPORTING_WM_CHECK"):
            check(time.monotonic() < deadline, "the window manager did not start")
            time.sleep(0.05)
        program = subprocess.Popen([scenario], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        for line in program.stdout:
            step = line.strip()
            seen[step] = look(display, SETTLED[step])
        check(program.wait(10) == 0, "the program did not end with status 0")
    finally:
        manager.terminate()
        server.terminate()

    for step, windows in seen.items():
        print(f"{step}:")
        for caption, (window, properties) in windows.items():
            print(f"  {caption!r}: {window} {' '.join(properties.split())}")

    for step in ("main window shown", "main window back", "sound window shown"):
        window, properties = seen[step]["  Brimtide Release 1.13"]
        check(window, f"{step}: the main window is not in the window manager's client list")
        check("_NET_WM_STATE_SKIP_TASKBAR" in properties,
              f"{step}: the main window has a taskbar button")
        check("_NET_WM_STATE_SKIP_PAGER" not in properties,
              f"{step}: window switching skips the main window")
        check("_NET_WM_WINDOW_TYPE_UTILITY" not in properties,
              f"{step}: the main window is a tool window")
    window, properties = seen["mini-bar shown"]["    Brimtide"]
    check(window and "_NET_WM_WINDOW_TYPE_UTILITY" in properties,
          "the mini-bar is not a tool window")
    window, properties = seen["sound window shown"]["Form4"]
    check(window and "_NET_WM_STATE_SKIP_TASKBAR" not in properties,
          "the sound window has no taskbar button")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
