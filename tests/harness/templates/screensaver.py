"""A python-dbusmock template of the desktop's screen saver (org.freedesktop.ScreenSaver), for the
idle inhibition's checks. Its methods exist before it takes its name on the bus, so a program that
asks the moment it appears finds them.

Parameters: "delay", the seconds each Inhibit takes to answer (the mock answers nothing else
meanwhile); "release_delay", the same for each UnInhibit; "first_cookie", the cookie of the first
Inhibit, each later one counting on.
"""

from harness.mocks import SCREEN_SAVER, SCREEN_SAVER_PATH

BUS_NAME = SCREEN_SAVER
MAIN_OBJ = SCREEN_SAVER_PATH
MAIN_IFACE = SCREEN_SAVER
SYSTEM_BUS = False


def load(mock, parameters):
    mock.next_cookie = int(parameters.get("first_cookie", 1))
    delay = float(parameters.get("delay", 0))
    release_delay = float(parameters.get("release_delay", 0))
    mock.AddMethods(MAIN_IFACE, [
        ("Inhibit", "ss", "u",
         f"__import__('time').sleep({delay}); ret = self.next_cookie; self.next_cookie += 1"),
        ("UnInhibit", "u", "", f"__import__('time').sleep({release_delay})"),
    ])
