"""A python-dbusmock template of the desktop's screen saver (org.freedesktop.ScreenSaver), for the
idle inhibition's checks. Its methods exist before it takes its name on the bus, so a program that
asks the moment it appears finds them.

Parameters: "delay", the seconds each Inhibit takes to answer (the mock answers nothing else
meanwhile); "release_delay", the same for each UnInhibit; "first_cookie", the cookie of the first
Inhibit, each later one counting on.

Moments() gives, on the monotonic clock the program and the check read too, when each call came
and when each Inhibit was answered: ("Inhibit", T), ("answered", T), ("UnInhibit", T).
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
    mock.moments = []
    clock = "__import__('time').monotonic()"
    mock.AddMethods(MAIN_IFACE, [
        ("Inhibit", "ss", "u",
         f"self.moments.append(('Inhibit', {clock})); __import__('time').sleep({delay}); "
         f"ret = self.next_cookie; self.next_cookie += 1; "
         f"self.moments.append(('answered', {clock}))"),
        ("UnInhibit", "u", "",
         f"self.moments.append(('UnInhibit', {clock})); __import__('time').sleep({release_delay})"),
    ])
    mock.AddMethod(MAIN_IFACE, "Moments", "", "a(sd)", "ret = self.moments")
