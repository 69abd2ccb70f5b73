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

Each window manager the harness's sandbox knows (WINDOW_MANAGERS) is a case.
"""

import os
import subprocess
import sys
import time

from harness.cases import Cases
from harness.checks import Failure, check, wait_until
from harness.process import Program, program_env
from harness.sandbox import WINDOW_MANAGERS, DesktopSession, end_group, xprop
from harness.windows import MAIN, MINI_BAR, SOUND

OTHER = "Another program"

RESIZE = "_NET_WM_ACTION_RESIZE"
MAXIMIZE = ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT")
MINIMIZE = "_NET_WM_ACTION_MINIMIZE"

# Actions a manager allows every ordinary window, whatever its Motif hints ask: finding them on
# the program's windows says nothing about the program, so they are not judged.
UNJUDGED = {
    # Openbox lets a window's Motif hints take away the minimize button, not the action: its
    # menu and its keys minimize every window.
    "openbox": {MINIMIZE},
    # Like openbox, KWin offers minimize for every ordinary window, whatever its Motif hints ask.
    "kwin_x11": {MINIMIZE},
}


def window_ids(display, root_property):
    return [int(window, 16) for window in xprop(display, "-root", root_property)
            .get(root_property, [])]


def windows(display):
    """Each managed client window with a name, by name: its id and its properties."""
    found = {}
    for window in window_ids(display, "_NET_CLIENT_LIST"):
        window_properties = xprop(display, "-id", str(window), "_NET_WM_NAME", "WM_NAME",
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


def check_manager(manager, scenario):
    unjudged = UNJUDGED.get(manager, set())
    with DesktopSession(manager) as session:
        # Its standard error is kept: the sanitizer build reports there.
        errors = os.path.join(session.folder, "program.log")
        program = Program([scenario], program_env(display=session.display), commands=True,
                          log=errors)
        try:
            for step, settled in (("main window shown", MAIN), ("mini-bar shown", MINI_BAR),
                                  ("main window back", MAIN), ("mini-bar shown again", MINI_BAR),
                                  ("main window back again", MAIN),
                                  ("sound window shown", SOUND)):
                check(program.next_line(60, step) == step, f"the program did not reach "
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
                    end_group(other)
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
                program.send("next")
            status = program.ended_within(10)
            check(status == 0, f"EXIT did not end the program with status 0 ({status})")
        except Failure:
            program.log.flush()
            with open(errors, errors="replace") as said:
                print("".join(f"  program: {line}" for line in said.readlines()[-30:]))
            raise
        finally:
            program.stop()


cases = Cases("taskbar", timeout=120)
for name in WINDOW_MANAGERS:
    cases.add(name, lambda args, folder, manager=name: check_manager(manager, args.scenario))


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("scenario")
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
