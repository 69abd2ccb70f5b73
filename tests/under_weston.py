#!/usr/bin/env python3
"""Runs a command as a client of a private headless Wayland compositor (weston), on Qt's Wayland
platform, and ends with its status:

    under_weston.py COMMAND [ARGUMENTS...]

The compositor and the command get the environment every test's process gets (process.isolate),
and the compositor's socket is in the run's own folder in /tmp, short whatever TMPDIR is.
"""

import shutil
import sys

from harness.checks import Failure
from harness.process import Program, isolate, program_env, run_folder
from harness.sandbox import Compositor


def main():
    isolate()
    try:
        with Compositor(run_folder()) as compositor, \
                Program(sys.argv[1:], program_env(compositor=compositor),
                        merge=True, on_line=lambda line: print(line, flush=True)) as command:
            # The test's own timeout bounds it; a command still running after a day fails.
            status = command.ended_within(24 * 3600)
            return 1 if status is None else status
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    finally:
        shutil.rmtree(run_folder(), ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
