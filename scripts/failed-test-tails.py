#!/usr/bin/env python3
"""Prints the end of each failed test's output after a ctest run.

ctest prints a failed test's output where the test ended, in the middle of
the run's log; a CI view that keeps only the start and the end of the log
then loses how the test ended (an assertion's stack, say). Repeated here,
last.
    failed-test-tails.py BUILD_DIR [LINES]
"""
import pathlib
import re
import sys


def main():
    temporary = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary"
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    failed_list = temporary / "LastTestsFailed.log"
    log = temporary / "LastTest.log"
    if not failed_list.is_file() or not log.is_file():
        return

    failed = [line.split(":", 1)[1].strip() for line in failed_list.read_text(errors="replace").splitlines() if ":" in line]
    text = log.read_text(errors="replace")

    for name in failed:
        # Each test's block: "N/M Testing: NAME", then its output up to "<end of output>".
        match = re.search(r"^\d+/\d+ Testing: " + re.escape(name) + r"\n.*?^Output:\n-+\n(.*?)^<end of output>",
                          text, re.S | re.M)
        if match is None:
            continue
        tail = match.group(1).splitlines()[-lines:]
        if not any(line.strip() for line in tail):
            continue
        print(f"\n== The end of {name}'s output:")
        print("\n".join(tail))


if __name__ == "__main__":
    main()
