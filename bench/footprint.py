#!/usr/bin/env python3
"""What the program costs while it counts, against the least a Qt window costs, in one run.

Launches, on a private Xvfb and alternating, several times each:
  - the floor: a bare Qt window of the program's size, 20 widgets, one label rewritten each
    second (bench/bare_window.cpp), with no sound and no D-Bus;
  - the program with no sound server and no session bus;
  - the program with a private sound server (PulseAudio) and a private session bus.
For each: start-up (fork to the first window mapped, taken from the X server's MapNotify event),
resident and proportional memory, and, over a window while a countdown runs (after a real click
on "Start NOW"), processor time and the voluntary context switches of all threads (wake-ups) per
second; for the program, how long after the wall clock's second its clock label changes.

    footprint.py [--build DIR] [--rounds N] [--seconds S]

It needs the harness on PYTHONPATH: tests, and the build's tests/python.
"""

import argparse
import contextlib
import os
import select
import statistics
import subprocess
import tempfile
import time

from Xlib import X, display

from brimtide_identity import COMMAND
from harness.process import Program, program_env
from harness.sandbox import SessionBus, SoundServer, XServer
from harness.windows import MAIN, on_screen, place

HERE = os.path.dirname(os.path.abspath(__file__))


def launch(command, env, x):
    """Starts command; returns the process and the seconds from the fork to its first window
    mapped, as the X server reports it."""
    root = x.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    x.sync()
    while x.pending_events():
        x.next_event()
    started = time.monotonic()
    program = Program(command, env)
    deadline = started + 20
    while True:
        while x.pending_events():
            if x.next_event().type == X.MapNotify:
                return program, time.monotonic() - started
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            program.stop()
            raise RuntimeError(f"{command[0]} mapped no window")
        select.select([x.fileno()], [], [], remaining)


def memory(pid):
    """Resident and proportional set size, in MiB."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0]) / 1024
    return values["Rss"], values["Pss"]


def usage(pid):
    """Processor seconds and voluntary context switches, over all threads."""
    cpu, switches = 0, 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                cpu += int(schedstat.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches"):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass
    return cpu / 1e9, switches


def top_window(x, caption):
    for window in x.screen().root.query_tree().children:
        if window.get_wm_name() == caption:
            return window
    return None


def clock_lags(x, window, seconds):
    """For each change of the clock label seen in seconds of looking every 2 ms: how long after
    the wall clock's second it came, in ms."""
    box = place(MAIN, "Time of day", window.get_geometry().width)
    lags, last = [], None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pixels = window.get_image(box[0], box[1], box[2], box[3], X.ZPixmap, 0xFFFFFFFF).data
        now = time.time()
        if last is not None and pixels != last:
            lags.append((now % 1) * 1000)
        last = pixels
        time.sleep(0.002)
    return lags


def measure(kind, build, x, name, folder, seconds):
    if kind == "floor":
        command = [os.path.join(build, "bench", "bench_bare_window")]
    else:
        command = [os.path.join(build, "src", COMMAND)]
    with contextlib.ExitStack() as stack:
        sound = {}
        if kind == "program with sound":
            bus = stack.enter_context(SessionBus(tempfile.mkdtemp(dir=folder)))
            server = stack.enter_context(SoundServer(tempfile.mkdtemp(dir=folder), "pulseaudio",
                                                     bus))
            sound = {"bus": bus, "sound": server}
            # A desktop's sound server has long settled when the program starts; this one is
            # still loading its modules when it first answers, and would take the program's
            # processor.
            time.sleep(1.0)
        env = program_env(tempfile.mkdtemp(dir=folder), display=name, LC_ALL="C.UTF-8", **sound)
        program, startup = launch(command, env, x)
        stack.callback(program.stop, terminate=True)
        process = program.process
        time.sleep(2.0)
        rss, pss = memory(process.pid)
        lags = []
        if kind != "floor":
            window = top_window(x, MAIN)
            (cx, cy), _ = on_screen(window, MAIN, "Start NOW")
            subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"], env=env,
                           check=True)
            time.sleep(1.0)
        cpu0, switches0 = usage(process.pid)
        if kind != "floor":
            lags = clock_lags(x, window, min(seconds, 10))
            time.sleep(max(0.0, seconds - 10))
        else:
            time.sleep(seconds)
        cpu1, switches1 = usage(process.pid)
    opened = None if kind == "floor" else "no sound server" not in program.stderr
    return {"startup": startup * 1000, "rss": rss, "pss": pss,
            "cpu": (cpu1 - cpu0) / seconds * 100, "wakeups": (switches1 - switches0) / seconds,
            "lags": lags, "sound": opened}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "default"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()
    kinds = ["floor", "program, no sound server", "program with sound"]
    results = {kind: [] for kind in kinds}
    with tempfile.TemporaryDirectory(prefix="brimtide-footprint-") as folder, \
            XServer() as server:
        x = display.Display(server.display)
        for _ in range(args.rounds):
            for kind in kinds:
                results[kind].append(measure(kind, args.build, x, server.display, folder,
                                             args.seconds))

    def median(kind, key):
        return statistics.median(r[key] for r in results[kind])

    print(f"{args.rounds} launches each, alternating; counting over {args.seconds:.0f} s; medians")
    print(f"{'':28}{'start-up':>12}{'RSS':>10}{'PSS':>10}{'CPU':>10}{'wake-ups':>10}")
    units = ("ms", "MiB", "MiB", "%", "/s")
    floor = {key: median("floor", key) for key in ("startup", "rss", "pss", "cpu", "wakeups")}
    for kind in kinds:
        row = [median(kind, key) for key in ("startup", "rss", "pss", "cpu", "wakeups")]
        print(f"{kind:28}" + "".join(f"{v:>8.{1 if u != '%' else 3}f} {u:<3}"
                                     for v, u in zip(row, units)))
        if kind != "floor":
            print(f"{'  against the floor':28}{row[0] / floor['startup']:>8.2f}x   "
                  f"{row[1] - floor['rss']:>+7.1f}   {row[2] - floor['pss']:>+7.1f}   "
                  f"{row[3] / floor['cpu'] if floor['cpu'] else 0:>7.2f}x  "
                  f"{row[4] - floor['wakeups']:>+7.2f}")
            lags = [lag for r in results[kind] for lag in r["lags"]]
            if lags:
                print(f"  clock label after the wall second: median {statistics.median(lags):.0f} ms,"
                      f" worst {max(lags):.0f} ms ({len(lags)} changes)")
            print(f"  sound context opened: {[r['sound'] for r in results[kind]]}")


if __name__ == "__main__":
    main()
