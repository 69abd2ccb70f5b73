"""The program's windows as the build describes them: their captions, and where their controls
sit, from the table the build makes of the program's own windows (window_table.cpp, generated as
brimtide_windows). A control is named as a user or a screen reader knows it: its text, or else
its accessible name or description."""

from brimtide_identity import PRODUCT_NAME
from brimtide_windows import WINDOWS

from harness.checks import check

MAIN = WINDOWS["Form1"]["caption"]
MINI_BAR = WINDOWS["Form3"]["caption"]
SOUND = WINDOWS["Form4"]["caption"]
# The title of every message box.
MESSAGE = PRODUCT_NAME


def place(caption, label, width):
    """The rectangle (left, top, width, height), in pixels, of the control called label in the
    window of that caption, shown width pixels wide."""
    windows = [window for window in WINDOWS.values() if window["caption"] == caption]
    check(len(windows) == 1, f"no window {caption!r} in the build's table")
    window = windows[0]
    found = [control["place"] for control in window["controls"].values()
             if label in (control["text"], control["name"], control["description"])]
    check(len(found) == 1, f"{len(found)} controls called {label!r} in {caption!r}")
    scale = width / window["width"]
    return tuple(round(value * scale) for value in found[0])


def on_screen(window, caption, label):
    """Where the control called label is in window, an X11 window (python-xlib) shown with that
    caption: its centre on the screen, and its rectangle in the window."""
    box = place(caption, label, window.get_geometry().width)
    origin = window.translate_coords(window.query_tree().root, 0, 0)
    return (-origin.x + box[0] + box[2] // 2, -origin.y + box[1] + box[3] // 2), box
