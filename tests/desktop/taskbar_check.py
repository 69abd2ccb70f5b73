#!/usr/bin/env python3
"""Checks, from outside, how real window managers see the program's windows, each on a private
Xvfb, reading what the manager itself publishes (_NET_WM_STATE, _NET_WM_ALLOWED_ACTIONS,
_NET_CLIENT_LIST and _NET_CLIENT_LIST_STACKING):

- the main window is managed, has no taskbar button and can't be resized, maximized or
  minimized, yet stays an ordinary window (no tool window, not left out of the pager);
- the mini-bar is a fixed tool window with no taskbar button that stays above the others, also
  above another program's window activated after it;
- the sound window has its taskbar button and can be resized, minimized and maximized;

when the program starts, after Mini-Bar and Full, and with the sound window opened; EXIT then
ends the program with status 0.

    taskbar_check.py MANAGER SCENARIO

MANAGER is one of the table below.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sound"))
import soundcheck  # noqa: E402  (the private X server the sound tests start too)
from soundcheck import Failure, check, wait_until  # noqa: E402

MAIN, MINI_BAR, SOUND = "  Brimtide Release 1.13", "    Brimtide", "Form4"
OTHER = "Another program"

RESIZE = "_NET_WM_ACTION_RESIZE"
MAXIMIZE = ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT")
MINIMIZE = "_NET_WM_ACTION_MINIMIZE"

# The window managers of the common X11 desktops, started as a desktop session would start them
# but with no session manager, no compositing where that can be turned off, and settings kept in
# the case's own folder. "unjudged" names the allowed actions the manager offers every window
# whatever the window asks, so that they say nothing about the program's windows.
MANAGERS = {
    # Openbox lets a window's Motif hints take away the minimize button, not the action: its
    # menu and its keys minimize every window.
    "openbox": {"command": ["openbox", "--sm-disable"], "unjudged": {MINIMIZE}},
    # XFCE's.
    "xfwm4": {"command": ["xfwm4", "--replace", "--compositor=off", "--sm-client-disable"]},
    # GNOME Flashback's and MATE's forebear.
    "metacity": {"command": ["metacity", "--replace", "--sm-disable"]},
    # GNOME's on X11 (gnome-shell is a mutter too).
    "mutter": {"command": ["mutter", "--x11", "--replace", "--sm-disable"]},
    # KDE Plasma's on X11. Like openbox, KWin offers minimize for every ordinary window, whatever
    # its Motif hints ask.
    "kwin_x11": {"command": ["kwin_x11", "--replace"], "env": {"KWIN_COMPOSE": "N"},
                 "unjudged": {MINIMIZE}},
}


def xprop(display, *arguments):
    result = subprocess.run(["xprop", "-display", display, *arguments], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    return result.stdout


def properties(display, *arguments):
    """xprop's answer as a dictionary: each property found, with its values as a list."""
    found = {}
    for line in xprop(display, *arguments).splitlines():
        match = re.match(r"(\w+)\([\w ]+\)(?: = |: [^#]*# ?)(.*)$", line)
        if match:
            found[match[1]] = [value.strip().strip('"') for value in match[2].split(", ")
                               if value.strip()]
    return found


def window_ids(display, root_property):
    return [int(window, 16) for window in properties(display, "-root", root_property)
            .get(root_property, [])]


def windows(display):
    """Each managed client window with a name, by name: its id and its properties."""
    found = {}
    for window in window_ids(display, "_NET_CLIENT_LIST"):
        window_properties = properties(display, "-id", str(window), "_NET_WM_NAME", "WM_NAME",
                                       "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE",
                                       "_NET_WM_ALLOWED_ACTIONS")
        name = (window_properties.get("_NET_WM_NAME") or window_properties.get("WM_NAME")
                or [""])[0]
        found[name] = (window, window_properties)
    return found


def look(display, settled, timeout=10):
    """The managed windows once the window manager has handled a step: the settled window is
    managed with its allowed actions, and nothing changes over half a second."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while True:
        found = windows(display)
        if found != last:
            last, since = found, time.monotonic()
        elif settled in found and "_NET_WM_ALLOWED_ACTIONS" in found[settled][1] \
                and time.monotonic() - since >= 0.5:
            return found
        check(time.monotonic() < deadline, f"the window manager did not settle on {settled!r}")
        time.sleep(0.1)


class Session:
    """A private X server with the window manager on it, and the manager's own session bus and
    home folder. The bus and the manager each lead a process group, and the groups are ended
    whole: with them go the services the manager had the bus start (settings daemons)."""

    def __init__(self, manager):
        self.manager = manager

    def __enter__(self):
        self.groups = []
        self.server = None
        self.folder = tempfile.TemporaryDirectory(prefix="brimtide-wm-")
        try:
            return self.begin()
        except BaseException:
            # No __exit__ for a with statement whose __enter__ failed: what started ends here.
            self.__exit__(*sys.exc_info())
            raise

    def begin(self):
        self.server, self.display = soundcheck.start_x_server()
        home = self.folder.name
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_DATA_HOME=os.path.join(home, "data"), GSETTINGS_BACKEND="memory",
                   NO_AT_BRIDGE="1",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent")
        for variable in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "SESSION_MANAGER",
                         "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP"):
            env.pop(variable, None)
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                          f"--address=unix:path={os.path.join(runtime, 'bus')}"], env,
                         stdout=subprocess.PIPE, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        check(env["DBUS_SESSION_BUS_ADDRESS"], "the session bus did not start")
        self.log = os.path.join(home, "manager.log")
        with open(self.log, "wb") as log:
            self.start(MANAGERS[self.manager]["command"],
                       dict(env, **MANAGERS[self.manager].get("env", {})),
                       stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_until(self.manager_name, 30, f"{self.manager} did not start")
        except Failure:
            print(self.said())
            raise
        print(f"{self.manager} runs as {self.manager_name()!r}")
        return self

    def start(self, command, env, **options):
        process = subprocess.Popen(command, env=env, start_new_session=True,
                                   stdin=subprocess.DEVNULL, **options)
        self.groups.append(process)
        return process

    def manager_name(self):
        """The name the running window manager publishes on its check window, once it has
        taken over the screen."""
        check_window = properties(self.display, "-root", "_NET_SUPPORTING_WM_CHECK").get(
            "_NET_SUPPORTING_WM_CHECK")
        if not check_window:
            return None
        return (properties(self.display, "-id", check_window[0], "_NET_WM_NAME")
                .get("_NET_WM_NAME") or [None])[0]

    def said(self):
        with open(self.log, errors="replace") as log:
            return "".join(f"  {self.manager}: {line}" for line in log.readlines()[-20:])

    def __exit__(self, *exc):
        for process in reversed(self.groups):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(5)
        if self.server:
            self.server.terminate()
            self.server.wait(5)
        self.folder.cleanup()


def raise_another_program(session):
    """Starts another program's window and activates it as a taskbar or a pager does: its id."""
    # xmessage asks for no keyboard input by default, and some managers activate no such window.
    other = session.start(["xmessage", "-title", OTHER, "-geometry", "+0+0", "-xrm", "*input: true",
                           OTHER],
                          dict(os.environ, DISPLAY=session.display))
    wait_until(lambda: OTHER in windows(session.display), 10,
               "another program's window was not managed")
    window = windows(session.display)[OTHER][0]
    subprocess.run(["xdotool", "windowactivate", str(window)],
                   env=dict(os.environ, DISPLAY=session.display), check=True)
    # xfwm4 publishes a second, empty window after the active one.
    wait_until(lambda: window_ids(session.display, "_NET_ACTIVE_WINDOW")[:1] == [window], 10,
               "another program's window could not be activated")
    return other, window


def check_fixed(step, caption, found):
    window, window_properties = found.get(caption, (None, {}))
    check(window, f"{step}: {caption!r} is not in the window manager's client list")
    state = window_properties.get("_NET_WM_STATE", [])
    actions = window_properties.get("_NET_WM_ALLOWED_ACTIONS", [])
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, f"{step}: {caption!r} has a taskbar button")
    for action in (RESIZE, *MAXIMIZE):
        check(action not in actions, f"{step}: {caption!r} allows {action}")
    return window_properties, state, actions


def main():
    manager, scenario = sys.argv[1], sys.argv[2]
    unjudged = MANAGERS[manager].get("unjudged", set())
    with Session(manager) as session:
        env = dict(os.environ, DISPLAY=session.display, QT_QPA_PLATFORM="xcb",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent",
                   PULSE_SERVER="unix:/nonexistent")
        # Its standard error is kept: the sanitizer build reports there.
        errors = open(os.path.join(session.folder.name, "program.log"), "w")
        program = subprocess.Popen([scenario], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=errors, text=True)
        try:
            for step, settled in (("main window shown", MAIN), ("mini-bar shown", MINI_BAR),
                                  ("main window back", MAIN), ("mini-bar shown again", MINI_BAR),
                                  ("main window back again", MAIN),
                                  ("sound window shown", SOUND)):
                check(program.stdout.readline().strip() == step, f"the program did not reach "
                      f"{step!r}")
                found = look(session.display, settled)
                print(f"{step}:")
                for caption, (window, window_properties) in found.items():
                    print(f"  {caption!r} {window:#x}: " + "; ".join(
                        f"{name} {' '.join(values)}" for name, values in window_properties.items()
                        if name.startswith("_NET_WM_") and name != "_NET_WM_NAME"))

                if settled == MINI_BAR:
                    window_properties, state, actions = check_fixed(step, MINI_BAR, found)
                    check("_NET_WM_WINDOW_TYPE_UTILITY" in window_properties.get(
                        "_NET_WM_WINDOW_TYPE", []), f"{step}: the mini-bar is not a tool window")
                    check("_NET_WM_STATE_ABOVE" in state,
                          f"{step}: the mini-bar is not kept above other windows")
                    other, other_window = raise_another_program(session)
                    stacking = window_ids(session.display, "_NET_CLIENT_LIST_STACKING")
                    print(f"  stacking, bottom to top: {' '.join(map(hex, stacking))}")
                    check(stacking.index(found[MINI_BAR][0]) > stacking.index(other_window),
                          f"{step}: another program's window activated after the mini-bar "
                          "covers it")
                    os.killpg(other.pid, signal.SIGTERM)
                    other.wait(5)
                else:
                    window_properties, state, actions = check_fixed(step, MAIN, found)
                    check(MINIMIZE not in actions or MINIMIZE in unjudged,
                          f"{step}: the main window allows {MINIMIZE}")
                    check("_NET_WM_STATE_SKIP_PAGER" not in state,
                          f"{step}: window switching skips the main window")
                    check("_NET_WM_WINDOW_TYPE_UTILITY" not in window_properties.get(
                        "_NET_WM_WINDOW_TYPE", []), f"{step}: the main window is a tool window")
                if settled == SOUND:
                    window, window_properties = found[SOUND]
                    check("_NET_WM_STATE_SKIP_TASKBAR" not in window_properties.get(
                        "_NET_WM_STATE", []), f"{step}: the sound window has no taskbar button")
                    for action in (RESIZE, MINIMIZE, *MAXIMIZE):
                        check(action in window_properties["_NET_WM_ALLOWED_ACTIONS"],
                              f"{step}: the sound window does not allow {action}")
                program.stdin.write("next\n")
                program.stdin.flush()
            try:
                status = program.wait(10)
            except subprocess.TimeoutExpired:
                status = None
            check(status == 0, f"EXIT did not end the program with status 0 ({status})")
        except Failure:
            errors.flush()
            with open(errors.name, errors="replace") as said:
                print("".join(f"  program: {line}" for line in said.readlines()[-30:]))
            raise
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(5)
            errors.close()
    return 0


if __name__ == "__main__":
    # As a subreaper: whatever the manager's session left running ends with the case.
    sys.exit(soundcheck.run_case(lambda folder: main()))
