#!/usr/bin/env python3
"""The real program, as a player meets it: started as a process on a private X display with a
window manager (Xvfb and openbox), sounding through a private sound server that is recorded,
and driven from outside by mouse clicks (xdotool) while its beep patterns play.

    live_patterns.py CASE --program PATH --reference PATH

Each case is a function below, named as the case is (--help lists them).
"""

import os
import subprocess
import sys
import time
import typing

from Xlib import X, Xatom, Xutil, display, protocol

from harness import machine, windows
from harness.atspi import CLIENT_ENV, Accessibility
from harness.audio import Recording
from harness.cases import Cases, Void
from harness.checks import SAID_NONE, check, check_said, expect_pattern, expect_start, sleep_until
from harness.process import Program, parse_events, program_env
from harness.recorded import private_env
from harness.sandbox import DesktopSession, SessionBus, SoundServer
from harness.windows import MAIN, MESSAGE, MINI_BAR as MINI

# The kind of sound server the cases run against.
SERVER = "pulseaudio"

# Each case runs on a desktop of its own.
cases = Cases("live", timeout=90, setting=lambda folder: Desktop())


class Desktop:
    """A private X display with openbox managing it, and a connection to it."""

    def __enter__(self):
        self.session = DesktopSession("openbox").__enter__()
        try:
            self.name = self.session.display
            self.env = dict(os.environ, DISPLAY=self.name)
            self.x = display.Display(self.name)
            self.root = self.x.screen().root
        except BaseException:
            self.session.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.x.close()
        self.session.__exit__(*exc)

    def atom(self, name):
        return self.x.intern_atom(name)

    def window(self, caption, timeout=10):
        """The shown client window called caption."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.shown(caption)
            if found:
                return found
            check(time.monotonic() < deadline, f"no window {caption!r}")
            time.sleep(0.02)

    def shown(self, caption):
        clients = self.root.get_full_property(self.atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        for wid in (clients.value if clients else []):
            window = self.x.create_resource_object("window", wid)
            name = window.get_full_property(self.atom("_NET_WM_NAME"), X.AnyPropertyType)
            if name and name.value.decode() == caption and \
                    window.get_attributes().map_state == X.IsViewable:
                return window
        return None

    def swapped(self, shown, hidden, within=0.2):
        """Whether, within a moment, the window shown is up and the other one is gone."""
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            if self.shown(shown) is not None and self.shown(hidden) is None:
                return True
            time.sleep(0.01)
        return False

    def place(self, caption, what):
        """The centre of a control on the screen, and its rectangle in the window."""
        window = self.window(caption)
        centre, box = windows.on_screen(window, caption, what)
        return centre, window, box

    def click(self, caption, what):
        """Clicks the control; returns the times before and after: the click lands between."""
        (x, y), _, _ = self.place(caption, what)
        before = time.monotonic()
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.env,
                       check=True)
        after = time.monotonic()
        note(f"clicked {what}, {(after - before) * 1000:.0f} ms")
        return before, after

    def type(self, text):
        subprocess.run(["xdotool", "type", text], env=self.env, check=True)

    def close(self, caption):
        """Closes the window through the window manager, as its close box does."""
        window = self.window(caption)
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atom("_NET_CLOSE_WINDOW"),
            data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask
                             | X.SubstructureNotifyMask)
        self.x.flush()
        return time.monotonic()

    def other_window(self, caption="Another program"):
        """Maps a window of another program and makes it the active one, as a click on it does;
        returns it once the window manager says it is active."""
        window = self.root.create_window(100, 100, 300, 200, 0, X.CopyFromParent,
                                         background_pixel=self.x.screen().white_pixel)
        window.set_wm_name(caption)
        window.change_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"), 8,
                               caption.encode())
        window.map()
        self.x.flush()
        self.window(caption)
        event = protocol.event.ClientMessage(
            window=window, client_type=self.atom("_NET_ACTIVE_WINDOW"),
            data=(32, [2, X.CurrentTime, 0, 0, 0]))
        self.root.send_event(event, event_mask=X.SubstructureRedirectMask
                             | X.SubstructureNotifyMask)
        self.x.flush()
        deadline = time.monotonic() + 5
        while self.active() != window.id:
            check(time.monotonic() < deadline, "the other window did not become active")
            time.sleep(0.02)
        return window

    def active(self):
        active = self.root.get_full_property(self.atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW)
        return active.value[0] if active and len(active.value) else None

    def wants_attention(self, window):
        """Whether the window asks for attention: the window manager's state for it, or the
        urgency hint of its own WM_HINTS."""
        state = window.get_full_property(self.atom("_NET_WM_STATE"), Xatom.ATOM)
        hints = window.get_wm_hints()
        return bool(state and self.atom("_NET_WM_STATE_DEMANDS_ATTENTION") in state.value) or \
            bool(hints and hints.flags & Xutil.UrgencyHint)

    def pixels(self, caption, what):
        """What the screen shows of a control."""
        _, window, (x, y, width, height) = self.place(caption, what)
        return window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data


def note(text):
    print(f"  {time.monotonic():.3f} {text}", flush=True)


def start_game(desktop, program, minutes):
    """Chooses a custom game of minutes and clicks Start; returns when the program took the
    click, as it says (noted_program.cpp)."""
    desktop.click(MAIN, "Minutes of Stupidity")
    desktop.click(MAIN, "Custom minutes")
    desktop.type(str(minutes))
    desktop.click(MAIN, "Start NOW")
    return program.wait_for("start", timeout=5)


def played(folder, desktop, path, reference, script):
    """Runs the program while script(program, a11y) acts on it, recording, then the reference
    sounds; returns the sounds, (start, end) each, what the script returned, and the server's own
    delay. a11y reads
    the windows as a screen reader does."""
    with SessionBus(folder) as bus, SoundServer(folder, SERVER, bus) as server, \
            Accessibility(bus, folder) as a11y:
        env = private_env(server, bus, folder, display=desktop.name, **CLIENT_ENV)
        with Recording(server, os.path.join(folder, "recording.raw")) as recording:
            program = Program([path], env)
            try:
                desktop.window(MAIN)
                time.sleep(0.5)
                result = script(program, a11y)
            finally:
                program.stop()
            recording.play_reference(reference, quiet=0.5)
        delay, found, _ = recording.heard()
    return found, result, delay


def counters(a11y, app):
    """The minutes and seconds of the window shown, as a screen reader reads them."""
    return (a11y.find(app, description="Minutes left").name,
            a11y.find(app, description="Seconds left").name)


# How long a beep sounds, at most: one on its way as the click lands may sound to its end.
BEEP_LENGTH = 0.15


def check_ends_silently(sounds, ended, label):
    """The program ended as check_ended says, and no sound started after the click that ended it
    nor went on past a beep's length. Judged from the click to the program's end, as check_ended
    is: a sound after the click is one the program did not stop in time."""
    acted = ended.acted
    print(f"{label}: ended with status {ended.status} after the click; sounds from "
          + ", ".join(f"{start - acted:+.3f} to {end - acted:+.3f}" for start, end in sounds)
          + " s from it")
    check_ended(ended, label)
    # A beep may be on its way as the click lands, and sound to its end; nothing may start after
    # that, nor sound on past it (a sound that starts as another still sounds is one with it).
    after = [start for start, end in sounds if start > acted + 0.05]
    over = [end for _, end in sounds if end > acted + 0.05 + BEEP_LENGTH]
    check(not after, f"{label}: a sound started after the click")
    check(not over, f"{label}: a sound went on after the click")


class Ended(typing.NamedTuple):
    """How the program ended after the click or close that ends it: when it took that, as it
    says itself (noted_program.cpp); its exit status if it ended within the bound of it, else
    None; and when it ended, or the bound's end if it had not."""
    acted: float
    status: typing.Optional[int]
    until: float


def ended_after(program, within=1.0):
    """Waits for the program to end after the click or close that ends it (Ended)."""
    status = program.ended_within(within + 0.5)
    ends = parse_events(program.lines).get("end", [])
    check(ends, "the program did not say it took the click that ends it")
    acted = ends[0]
    if status is not None and program.ended_at - acted > within:
        status = None
    return Ended(acted, status, program.ended_at if status is not None else acted + within)


def check_ended(ended, label, within=1.0):
    """The program ended with status 0 within a second of the click that ended it. Judged from
    the click to the end."""
    machine.judged(ended.acted, ended.until, f"{label}: the end after the click")
    check(ended.status == 0,
          f"{label}: the program did not end with status 0 within {within:g} s")


@cases.case
def exit_in_alarm(args, folder, desktop):
    """EXIT during the end alarm: the process ends with status 0 within 1 s and no new sound starts
    after the click."""
    def script(program, a11y):
        # A custom game of 0 minutes ends on its first tick, with the end alarm.
        start = start_game(desktop, program, 0)
        sleep_until(start + 2.5)
        desktop.click(MAIN, "EXIT")
        return ended_after(program)
    sounds, ended, _ = played(folder, desktop, args.program, args.reference, script)
    check(len(sounds) >= 5, "exit-in-alarm: the end alarm was not playing")
    check_ends_silently(sounds, ended, "exit-in-alarm")


@cases.case(labels=["long"], timeout=400, sanitizer=False)
def close_in_minute(args, folder, desktop):
    """The main window closed through the window manager (as its close box does) during a minute's
    beeps: the same."""
    def script(program, a11y):
        start = start_game(desktop, program, 2)
        sleep_until(start + 60.5)
        desktop.close(MAIN)
        return start, ended_after(program)
    sounds, (start, ended), delay = played(folder, desktop, args.program, args.reference, script)
    onsets = [onset for onset, _ in sounds]
    check(onsets, "close-in-minute: the minute's beeps were not playing")
    expect_start(onsets[0], start + 60, delay, "close-in-minute: the minute's first beep")
    check(len(onsets) >= 2, "close-in-minute: the minute's beeps were not playing")
    check_ends_silently(sounds, ended, "close-in-minute")


@cases.case(labels=["long"], timeout=500, sanitizer=False)
def patterns(args, folder, desktop):
    """A two-minute game: during the first minute's beeps "Mini-Bar" then "Full" swap the windows at
    once while the pattern plays on, and a message box opened there holds neither the pattern nor
    the countdown (the seconds count on behind it, and the second minute's end comes on time);
    during the second minute's beeps "Stop NOW" lets the rest of the pattern sound, and no tick
    follows."""
    def script(program, a11y):
        start = start_game(desktop, program, 2)
        sleep_until(start + 60.3)
        desktop.click(MAIN, "Mini-Bar")
        swapped_to_mini = desktop.swapped(MINI, MAIN)
        sleep_until(start + 60.7)
        desktop.click(MINI, "Full")
        swapped_back = desktop.swapped(MAIN, MINI)
        sleep_until(start + 60.9)
        desktop.click(MAIN, "Rules")
        sleep_until(start + 62.0)
        box_open = desktop.shown(MESSAGE) is not None
        # The countdown counts on behind the box once the pattern is over: the seconds, read as
        # a screen reader reads them, step down a second at a time while the box is open.
        app = a11y.application()
        behind_box = []
        while time.monotonic() < start + 63.6:
            text = a11y.find(app, description="Seconds left").name
            if not behind_box or behind_box[-1] != text:
                behind_box.append(text)
            time.sleep(0.05)
        box_open = box_open and desktop.shown(MESSAGE) is not None
        print(f"  seconds behind the message box: {behind_box}")
        # The box answered; the second minute runs on meanwhile.
        subprocess.run(["xdotool", "key", "Return"], env=desktop.env, check=True)
        # After the pattern, the mini-bar shows what the main window shows (read on either side
        # of it, as a tick may fall between).
        sleep_until(start + 63.6)
        main_before = counters(a11y, app)
        desktop.click(MAIN, "Mini-Bar")
        desktop.swapped(MINI, MAIN)
        mini = counters(a11y, app)
        desktop.click(MINI, "Full")
        desktop.swapped(MAIN, MINI)
        main_after = counters(a11y, app)
        same_counters = mini in (main_before, main_after)
        print(f"  counters: main {main_before}, mini-bar {mini}, main {main_after}")
        sleep_until(start + 120.4)
        _, stopped = desktop.click(MAIN, "Stop NOW")
        sleep_until(stopped + 1.6)
        after_pattern = desktop.pixels(MAIN, "Seconds left")
        time.sleep(2.0)
        later = desktop.pixels(MAIN, "Seconds left")
        desktop.click(MAIN, "EXIT")
        ended = ended_after(program)
        # Read from 62.0 s to 63.6 s after the click on Start had returned: the tick at 63 s
        # falls within, and the one at 62 s may, wherever in the click the program took it.
        steps = [int(a) - int(b) for a, b in zip(behind_box, behind_box[1:])] \
            if all(text.isdigit() for text in behind_box) else []
        counted = len(steps) >= 1 and all(step == 1 for step in steps)
        return (start, stopped, swapped_to_mini, swapped_back, box_open, counted, same_counters,
                after_pattern == later, ended)
    sounds, result, delay = played(folder, desktop, args.program, args.reference, script)
    onsets = [onset for onset, _ in sounds]
    start, stopped, to_mini, back, box_open, counted, same_counters, still, ended = result
    print("patterns: beeps at " + ", ".join(f"{t - start:.3f}" for t in onsets)
          + f" s after the program took the click on Start; Stop clicked by "
            f"{stopped - start:.3f} s")
    check(to_mini, "patterns: Mini-Bar did not swap the windows at once")
    check(back, "patterns: Full did not swap the windows back at once")
    check(box_open, "patterns: the message box did not stay open")
    check(counted, "patterns: the seconds did not count on behind the message box")
    check(same_counters, "patterns: the mini-bar does not show the main window's counters")
    first = [t for t in onsets if t < start + 100]
    second = [t for t in onsets if t > start + 100]
    expect_pattern(first, 5, 0.3, start + 60, delay, "patterns, the first minute's end", SERVER)
    # The countdown lost no time to the message box.
    expect_pattern(second, 5, 0.3, start + 120, delay,
                   "patterns, the second minute's end after Stop", SERVER)
    check(still, "patterns: the seconds label changed after Stop")
    check_ended(ended, "patterns")


@cases.case
def urgency(args, folder, desktop):
    """No sound server answers, and another window is active when the end alarm sounds: the
    program beeps with the desktop's bell, once a beep, which most often goes through that same
    silent server, so its window asks for attention, without taking the focus or asking for
    it."""
    # Requests to activate a window go to the root window: listen to them as the window
    # manager does.
    desktop.root.change_attributes(event_mask=X.SubstructureNotifyMask)
    with SessionBus(folder) as bus:
        # A server never started: its socket is not there.
        silent = SoundServer(folder, SERVER, bus)
        bells = Program([args.bell_watch], program_env(display=desktop.name))
        bells.wait_for("ready")
        program = Program([args.program], private_env(silent, bus, folder, display=desktop.name))
        try:
            main = desktop.window(MAIN)
            time.sleep(0.5)
            # A custom game of 0 minutes ends on its first tick, a second after Start; its
            # alarm lasts 4 s.
            start = start_game(desktop, program, 0)
            other = desktop.other_window()
            before = desktop.wants_attention(main)
            activated = time.monotonic() - start
            drain_activations(desktop, main)
            asked, focus_kept, activations = None, True, 0
            while time.monotonic() < start + 5.5:
                if asked is None and desktop.wants_attention(main):
                    asked = time.monotonic() - start
                focus_kept = focus_kept and desktop.active() == other.id
                activations += drain_activations(desktop, main)
                time.sleep(0.02)
            desktop.close(MAIN)
            ended = ended_after(program)
        finally:
            program.stop()
            bells.stop()
        stderr = program.said()
        rung = [float(line.split()[1]) - start for line in bells.lines
                if line.startswith("bell ")]
    print(f"urgency: the other window active {activated:.2f} s after Start; the main window "
          f"asked for attention {asked if asked is None else f'{asked:.2f} s after it'}, and "
          f"to be activated {activations} times; ended with {ended.status} "
          f"{ended.until - ended.acted:.2f} s after the close")
    # The harness's own moment, not the program's: an attempt that missed it is made again.
    if activated >= 0.9:
        raise Void(f"the harness made the other window active {activated:.2f} s after Start, "
                   "not before the end alarm")
    check(not before, "urgency: the main window asked for attention before the alarm")
    check(asked is not None, "urgency: the main window did not ask for attention at the end alarm")
    # The alarm's 20 beeps, 0.2 s apart, from the first tick a second after Start.
    print(f"urgency: the desktop's bell rang {len(rung)} times, from {min(rung, default=0):.2f} "
          f"to {max(rung, default=0):.2f} s after Start")
    check(len(rung) == 20 and all(0.9 <= bell <= 5.2 for bell in rung),
          f"urgency: the desktop's bell rang {len(rung)} times in the end alarm, not 20")
    check(focus_kept and not activations,
          "urgency: the main window took the focus, or asked for it, from the other window")
    check_ended(ended, "urgency")
    check_said(stderr, [SAID_NONE], "urgency")


def drain_activations(desktop, window):
    """How many requests to activate the window came since the last look."""
    count = 0
    while desktop.x.pending_events():
        event = desktop.x.next_event()
        if event.type == X.ClientMessage and event.window.id == window.id and \
                event.client_type == desktop.atom("_NET_ACTIVE_WINDOW"):
            count += 1
    return count


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--bell-watch", required=True)
    parser.add_argument("--reference", required=True)
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
