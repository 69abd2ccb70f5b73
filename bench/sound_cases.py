#!/usr/bin/env python3
"""Figures of real beeps recorded from a private sound server; bench/sound_bench runs them all
(`sound_cases.py --runs` lists them, with each server's arguments). They print and check
nothing.

    sound_cases.py CASE --probe PATH --reference PATH [--server pulseaudio|pipewire]

Each case is a function below, named as the case is (--help lists them).
"""

import sys

import numpy as np

from harness.cases import Cases
from harness.checks import gaps
from harness.process import Program
from harness.recorded import (EVERY_SERVER, add_server_argument, private_env, recorded,
                              restart_during)
from harness.sandbox import SessionBus, SoundServer

cases = Cases("bench")


@cases.case(variants=EVERY_SERVER, test=False)
def bench(args, folder):
    """50 beeps (BeepFiveTimes ten times over): the onset spacing (mean, worst) and the latency
    from the call to the first recorded sample, against the server's own delay."""
    cache = []
    events, found, _, delay = recorded(
        args, folder, [args.probe, "five", "10"], timeout=60,
        inspect=lambda server: cache.extend(
            line.split()[1] for line in server.pactl("list", "samples", "short").splitlines()))
    calls = events["call"]
    onsets = [s for s, _ in found]
    expected = [call + 0.3 * i for call in calls for i in range(5)]
    spacing = gaps(onsets)
    print(f"beeps recorded:         {len(onsets)} of {len(expected)}")
    if spacing:
        print(f"onset spacing:          mean {np.mean(spacing) * 1000:.1f} ms, worst "
              f"{max(abs(g - 0.3) for g in spacing) * 1000:.1f} ms off 300 ms")
    if onsets:
        print(f"call to first sample:   {(onsets[0] - calls[0]) * 1000:.1f} ms (first beep); "
              f"mean over all {np.mean([o - e for o, e in zip(onsets, expected)]) * 1000:.1f} ms")
    print(f"the server's own delay: {delay * 1000:.1f} ms (the median of five requests made "
          f"straight through libcanberra)")
    print(f"the server's sample cache after the program: {cache or 'empty'}")


@cases.case(variants=EVERY_SERVER, test=False)
def bench_restart(args, folder):
    """Patterns back to back for 18 s; the server stops 3 s after the first call and a new one
    answers from 6 s on. Prints how long after its return the first beep was heard."""
    with SessionBus(folder) as bus, SoundServer(folder, args.server, bus) as server, \
            Program([args.probe, "five", "12"], private_env(server, bus, folder)) as program:
        _, returned, _, stderr, onsets, delay = restart_during(
            program, server, folder, "call", 3, 6, timeout=60, reference=args.reference)
    print(f"server:                 {args.server}; its own delay {delay * 1000:.0f} ms")
    if onsets:
        print(f"return to first beep:   {(onsets[0] - returned) * 1000:.0f} ms (beeps asked for "
              f"every 300 ms; a lost server is looked for at most every 3 s)")
    print(f"standard error:         {stderr}")


def main():
    parser = cases.parser(__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True)
    parser.add_argument("--reference", required=True)
    add_server_argument(parser)
    return cases.main(parser)


if __name__ == "__main__":
    sys.exit(main())
