"""What a screen reader sees of the program: the accessibility bus on a private session bus, and
the program's tree on it, read and acted on through AT-SPI (pyatspi)."""

import os
import subprocess
import time

from brimtide_identity import NAME
from harness.checks import check

# What the program needs in its environment to join the accessibility bus.
CLIENT_ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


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
        os.environ.pop("DISPLAY", None)
        self.launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                          "--launch-immediately"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # pyatspi finds the accessibility bus through the session bus it is given now.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        import pyatspi
        self.pyatspi = pyatspi
        return self

    def __exit__(self, *exc):
        self.launcher.terminate()
        self.launcher.wait(5)

    def application(self, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name.startswith(NAME):
                    return app
            check(time.monotonic() < deadline, "the program did not appear on the accessibility bus")
            time.sleep(0.1)

    def find(self, app, name=None, description=None, timeout=5):
        deadline = time.monotonic() + timeout
        while True:
            found = self.pyatspi.findDescendant(
                app, lambda node: node is not None
                and (name is None or node.name == name)
                and (description is None or node.description == description)
                and node.getState().contains(self.pyatspi.STATE_SHOWING))
            if found is not None:
                return found
            check(time.monotonic() < deadline, f"no control {name or description!r} is shown")
            time.sleep(0.05)

    def press(self, app, name):
        """The control's first action, as a screen reader's user activates it."""
        self.find(app, name).queryAction().doAction(0)
