#!/usr/bin/env python3
"""Reads the record CTest kept of a run (--output-junit) and prints, a line for each test:
"passed NAME", "skipped NAME (why)" or "failed NAME (why)", for each attempt a test voided
for a stall of the machine, "voided NAME: what" (the driver's "void: " lines, tests/harness),
and for a test whose watcher of the machine ran without real-time priority, "unwatched NAME:
what it said" (the driver's "watch: " line).
Exits with 1 when there is no record to read.

    test_record.py JUNIT_FILE
"""

import sys
import xml.etree.ElementTree as ElementTree


def main():
    try:
        suite = ElementTree.parse(sys.argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"no record of the run: {error}", file=sys.stderr)
        return 1
    for case in suite.iter("testcase"):
        name = case.get("name")
        output = case.findtext("system-out") or ""
        lines = output.splitlines()
        for line in lines:
            if line.startswith("void: "):
                print(f"voided {name}: {line[len('void: '):]}")
            elif line.startswith("watch: "):
                print(f"unwatched {name}: {line[len('watch: '):]}")
        # A skip is a test that ran and said so with its SKIP_RETURN_CODE; one that could not
        # run at all (its program missing, its files missing, disabled) failed.
        skipped = (case.find("skipped").get("message") or "") if case.find("skipped") is not None \
            else ""
        if case.get("status") == "run":
            print(f"passed {name}")
        elif skipped.startswith("SKIP_RETURN_CODE="):
            said = [line for line in lines if line.strip()]
            print(f"skipped {name} ({said[-1] if said else skipped})")
        else:
            said = [line[len("FAIL: "):] for line in lines if line.startswith("FAIL: ")]
            why = said[-1] if said else skipped or f"status {case.get('status')}, no FAIL " \
                                                   f"line, {float(case.get('time', 0)):.0f} s"
            print(f"failed {name} ({why})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
