#!/usr/bin/env python3
"""A minimal XSettings manager, as an X11 desktop runs one: owns _XSETTINGS_S0 on the display in
DISPLAY and publishes a desktop's worth of settings (integers, colours and strings, as a real
settings daemon does), Net/SoundThemeName among them, in the byte order asked for. Prints "ready"
once it owns the selection, and announces itself to the root window as a manager does, unless
--quiet. Another manager that takes the selection over ends it, its window with it, unless
--stay.

It then follows its standard input, a line at a time, and answers each with "done":
    theme NAME    publishes NAME as the sound theme
    blink MS      publishes another cursor blink time, the sound theme as it was
It runs until it is terminated.

    xsettings_manager.py THEME [--msb-first] [--quiet] [--stay]
"""

import argparse
import select
import signal
import struct
import sys

from Xlib import X, display
from Xlib.protocol import event

INTEGER, STRING, COLOR = 0, 1, 2

# What a desktop's settings daemon publishes before and after the sound theme, in its order.
BEFORE = [
    ("Gtk/CursorThemeSize", INTEGER, 24),
    ("Gtk/CursorThemeName", STRING, "Adwaita"),
    ("Net/DoubleClickTime", INTEGER, 400),
    ("Net/DoubleClickDistance", INTEGER, 5),
    ("Net/DndDragThreshold", INTEGER, 8),
    ("Net/CursorBlink", INTEGER, 1),
    ("Net/CursorBlinkTime", INTEGER, 1200),
    ("Net/ThemeName", STRING, "Adwaita"),
    ("Net/IconThemeName", STRING, "Adwaita"),
    ("Net/FallbackIconTheme", STRING, "gnome"),
    ("Gtk/FontName", STRING, "Cantarell 11"),
    ("Gtk/KeyThemeName", STRING, ""),
    ("Gtk/ColorScheme", STRING, "fg_color:#2e3436\nbg_color:#f6f5f4\nselected_bg_color:#3584e4"),
    ("Gtk/Color/Background", COLOR, (0xf6f6, 0xf4f4, 0xf5f5, 0xffff)),
    ("Gtk/Color/Selection", COLOR, (0x3535, 0xe4e4, 0x8484, 0xffff)),
    ("Xft/Antialias", INTEGER, 1),
    ("Xft/Hinting", INTEGER, 1),
    ("Xft/HintStyle", STRING, "hintslight"),
    ("Xft/RGBA", STRING, "rgb"),
    ("Xft/DPI", INTEGER, 98304),
    ("Net/EnableEventSounds", INTEGER, 1),
    ("Net/EnableInputFeedbackSounds", INTEGER, 0),
    ("Gtk/DecorationLayout", STRING, "appmenu:close"),
    ("Gdk/WindowScalingFactor", INTEGER, 1),
    ("Gdk/UnscaledDPI", INTEGER, 98304),
    ("Gtk/IMModule", STRING, ""),
    ("Gtk/RecentFilesMaxAge", INTEGER, -1),
]
AFTER = [
    ("Gtk/ShowInputMethodMenu", INTEGER, 0),
    ("Gtk/EnablePrimaryPaste", INTEGER, 1),
    ("Gtk/CursorBlinkTimeout", INTEGER, 10),
    ("Gtk/Color/Tooltip", COLOR, (0x0000, 0x0000, 0x0000, 0xcccc)),
    ("Gtk/MenuImages", INTEGER, 0),
    ("Gtk/ToolbarStyle", STRING, "both-horiz"),
]


def pad(data):
    return data + b"\0" * (-len(data) % 4)


def encode(entries, order):
    # The header's serial is the last change's: each setting's own is no newer.
    out = struct.pack(order + "B3xII", 1 if order == ">" else 0, len(entries), len(entries))
    for serial, (name, kind, value) in enumerate(entries):
        raw = name.encode()
        out += struct.pack(order + "BBH", kind, 0, len(raw)) + pad(raw)
        out += struct.pack(order + "I", serial)
        if kind == INTEGER:
            out += struct.pack(order + "i", value)
        elif kind == STRING:
            text = value.encode()
            out += struct.pack(order + "I", len(text)) + pad(text)
        else:
            red, blue, green, alpha = value
            out += struct.pack(order + "HHHH", red, blue, green, alpha)
    return out


def publish(connection, window, theme, blink, order):
    before = [(n, k, blink if n == "Net/CursorBlinkTime" else v) for n, k, v in BEFORE]
    entries = before + [("Net/SoundThemeName", STRING, theme)] + AFTER
    window.change_property(connection.intern_atom("_XSETTINGS_SETTINGS"),
                           connection.intern_atom("_XSETTINGS_SETTINGS"), 8,
                           encode(entries, order))
    connection.sync()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("theme")
    parser.add_argument("--msb-first", action="store_true")
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--stay", action="store_true")
    args = parser.parse_args()
    order = ">" if args.msb_first else "<"
    connection = display.Display()
    screen = connection.screen()
    window = screen.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    theme, blink = args.theme, 1200
    publish(connection, window, theme, blink, order)
    selection = connection.intern_atom("_XSETTINGS_S0")
    window.set_selection_owner(selection, X.CurrentTime)
    if not args.quiet:
        announcement = event.ClientMessage(
            window=screen.root, client_type=connection.intern_atom("MANAGER"),
            data=(32, [X.CurrentTime, selection, window.id, 0, 0]))
        screen.root.send_event(announcement, event_mask=X.StructureNotifyMask)
    connection.sync()
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    inputs = [connection, sys.stdin]
    while True:
        while connection.pending_events():
            if connection.next_event().type == X.SelectionClear and not args.stay:
                return  # another manager has taken over
        readable, _, _ = select.select(inputs, [], [])
        if sys.stdin in readable:
            line = sys.stdin.readline()
            if not line:
                inputs = [connection]
                continue
            command, value = line.split()
            if command == "theme":
                theme = value
            else:
                blink = int(value)
            publish(connection, window, theme, blink, order)
            print("done", flush=True)


if __name__ == "__main__":
    main()
