"""What a screen reader sees of the program: the accessibility bus on a private session bus, and
the program's tree on it, read and acted on through AT-SPI (pyatspi)."""

import os
import subprocess

from brimtide_identity import INTERNAL_NAME
from harness.checks import wait_until
from harness.process import dies_with_harness, end
from harness.sandbox import wait_for_owner

# What the program needs in its environment to join the accessibility bus.
CLIENT_ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

# How long the program may take to join the accessibility bus once started.
APPEAR = 15
# How long a control may take to be shown.
SHOWN = 5


class Accessibility:
    """The accessibility bus on the private session bus, and the program's tree on it. The
    program joins it with CLIENT_ENV in its environment."""

    def __init__(self, bus, folder):
        self.bus = bus
        self.folder = folder

    def __enter__(self):
        # The launcher makes its bus's socket under XDG_RUNTIME_DIR (or in the user's cache),
        # at a path that names only the display, and would publish it on the root window of
        # any display it is given: a folder of the case's own and no display, so that it takes
        # over neither the developer's own accessibility bus nor another run's. pyatspi, with
        # no display either, finds the bus through the private session bus.
        runtime = os.path.join(self.folder, "a11y-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address, XDG_RUNTIME_DIR=runtime)
        env.pop("DISPLAY", None)
        self.launcher = subprocess.Popen(dies_with_harness(["/usr/libexec/at-spi-bus-launcher",
                                                            "--launch-immediately"]), env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Ours must own the name before anyone asks for it, or the private bus would start a
        # launcher of its own, in the bus daemon's environment.
        wait_for_owner(self.launcher, self.bus.address, "org.a11y.Bus",
                       "the accessibility bus").close()
        # pyatspi finds the accessibility bus through the session bus and display it sees when
        # it is first imported: the private bus and none, for this process, until the case ends.
        self.saved = {name: os.environ.get(name) for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
        os.environ.pop("DISPLAY", None)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        try:
            import pyatspi
        except BaseException:
            self.__exit__(None, None, None)
            raise
        self.pyatspi = pyatspi
        return self

    def __exit__(self, *exc):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        end(self.launcher)

    def application(self):
        """The program's tree on the accessibility bus, once it has joined it."""
        def program():
            desktop = self.pyatspi.Registry.getDesktop(0)
            return next((app for app in map(desktop.getChildAtIndex, range(desktop.childCount))
                         if app is not None and app.name == INTERNAL_NAME), None)
        return wait_until(program, APPEAR, "the program did not appear on the accessibility bus")

    def find(self, app, name=None, description=None):
        """The shown control of app with that name or description, once it is shown."""
        return wait_until(lambda: self.pyatspi.findDescendant(
            app, lambda node: node is not None
            and (name is None or node.name == name)
            and (description is None or node.description == description)
            and node.getState().contains(self.pyatspi.STATE_SHOWING)),
            SHOWN, f"no control {name or description!r} is shown")

    def press(self, app, name):
        """The control's first action, as a screen reader's user activates it."""
        self.find(app, name).queryAction().doAction(0)
