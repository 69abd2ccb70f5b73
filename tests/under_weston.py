#!/usr/bin/env python3
"""Runs a command as a client of a private headless Wayland compositor (weston), on Qt's Wayland
platform, and ends with its status:

    under_weston.py COMMAND [ARGUMENTS...]
"""

import sys
import tempfile

from harness.checks import Failure
from harness.process import Program, program_env
from harness.sandbox import Compositor


def main():
    with tempfile.TemporaryDirectory(prefix="brimtide-wayland-") as folder:
        try:
            with Compositor(folder) as compositor, \
                    Program(sys.argv[1:], program_env(compositor=compositor),
                            merge=True, on_line=lambda line: print(line, flush=True)) as command:
                # The test's own timeout bounds it; a command still running after a day fails.
                status = command.ended_within(24 * 3600)
                return 1 if status is None else status
        except Failure as failure:
            print(f"FAIL: {failure}")
            return 1


if __name__ == "__main__":
    sys.exit(main())
