#!/usr/bin/env python3
"""Fails when a source folder of the program includes from a folder above it.

Dependencies point down: platform/ <- support/ <- net/ <- products/ <-
widgets/ <- app/. A file may include from its own folder and the ones below.

  check-layers.py   check the repository
"""

import os
import re
import sys

LAYERS = ("platform", "support", "net", "products", "widgets", "app")
INCLUDE = re.compile(r'^\s*#\s*include\s*"(\w+)/', re.MULTILINE)


def check(root, out=sys.stdout):
    rank = {folder: i for i, folder in enumerate(LAYERS)}
    failures = []
    for folder in LAYERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h", ".c")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    included = match.group(1)
                    if included in rank and rank[included] > rank[folder]:
                        number = text.count("\n", 0, match.start()) + 1
                        failures.append(f"{os.path.relpath(path, root)}:{number}: {folder}/ includes from {included}/")
    for line in failures:
        print(line, file=out)
    if failures:
        print(f"Layer check: {len(failures)} include(s) from a folder above; dependencies point down: "
              + " <- ".join(f"{f}/" for f in LAYERS), file=out)
        return 1
    print("Layer check: every include points down.", file=out)
    return 0


if __name__ == "__main__":
    sys.exit(check(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
