#!/usr/bin/env python3
"""Fails when a source folder of the program includes from a folder above it.

Dependencies point down: platform/ <- support/ <- net/ <- products/ <-
widgets/ <- app/. A file may include from its own folder and the ones below.

Every include form is read: "layer/...", <layer/...>, a path relative to the
including file ("../support/..."), and one that goes up and down again
("platform/../app/..."), each as the compiler would find it. An include
whose file cannot be read from its text (a macro) fails too.

  check-layers.py              check the repository
  check-layers.py --self-test  check the checker on a small fixture
"""

import os
import posixpath
import re
import sys
import tempfile

LAYERS = ("platform", "support", "net", "products", "widgets", "app")
EXTENSIONS = (".cpp", ".h", ".c")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include(?:_next)?\b[ \t]*(?:"([^"\n]*)"|<([^>\n]*)>|(.*))', re.MULTILINE)


def included_layer(root, including, quoted, angled):
    """The layer that the include reaches, or None for a file outside the
    layers (JUCE, the C library). A quoted name is looked for beside the
    including file first, then from the top of the tree; one in angle
    brackets from the top only."""
    name = quoted if quoted is not None else angled
    candidates = [posixpath.normpath(name)]
    if quoted is not None:
        candidates.insert(0, posixpath.normpath(posixpath.join(posixpath.dirname(including), name)))
    # The one that is there, as the compiler takes it; else the first that
    # names a layer, so that an include of a file yet to come counts too.
    existing = [c for c in candidates if os.path.isfile(os.path.join(root, c))]
    for candidate in existing + candidates:
        first = candidate.split("/")[0]
        if first in LAYERS and not candidate.startswith(".."):
            return first
    return None


def check(root, out=sys.stdout):
    rank = {folder: i for i, folder in enumerate(LAYERS)}
    failures = []
    for folder in LAYERS:
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(EXTENSIONS):
                    continue
                path = os.path.join(base, name)
                including = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    number = text.count("\n", 0, match.start()) + 1
                    quoted, angled, other = match.groups()
                    if quoted is None and angled is None:
                        failures.append(f"{including}:{number}: an include this check cannot read: "
                                        f"{match.group(0).strip()}")
                        continue
                    included = included_layer(root, including, quoted, angled)
                    if included is not None and rank[included] > rank[folder]:
                        failures.append(f"{including}:{number}: {folder}/ includes from {included}/: "
                                        f"{match.group(0).strip()}")
    for line in failures:
        print(line, file=out)
    if failures:
        print(f"Layer check: {len(failures)} include(s) from a folder above; dependencies point down: "
              + " <- ".join(f"{f}/" for f in LAYERS), file=out)
        return 1
    print("Layer check: every include points down.", file=out)
    return 0


def self_test():
    # Each line marked "hit" must be named, each marked "no" never; the
    # marks are comments after the include, which the check does not read.
    planted = {
        "platform/Low.cpp": (
            '#include "platform/Low.h" // no: its own folder\n'
            '#include <juce_core/juce_core.h> // no: outside the layers\n'
            '#include <sys/stat.h> // no: the C library\n'
            '#include "support/Mid.h" // hit\n'
            '#include <support/Mid.h> // hit\n'
            '#  include   <app/Top.h> // hit\n'
            '#include "../support/Mid.h" // hit\n'
            '#include "platform/../app/Top.h" // hit\n'
            '#include "./../widgets/W.h" // hit\n'
            '#include_next <net/N.h> // hit\n'
            '#define HIDDEN "app/Top.h"\n'
            '#include HIDDEN // hit\n'),
        "platform/deep/Inner.cpp": (
            '#include "../Low.h" // no: its own layer\n'
            '#include "../../net/N.h" // hit\n'),
        "products/P.cpp": (
            '#include "../support/Mid.h" // no: below\n'
            '#include <platform/Low.h> // no: below\n'
            '#include "P.h" // no: beside it\n'
            '#include "widgets/W.h" // hit\n'),
        "platform/Low.h": "",
        "support/Mid.h": "",
        "app/Top.h": "",
        "widgets/W.h": "",
        "net/N.h": "",
    }

    def marked(mark):
        return [f"{path}:{number}:" for path, text in planted.items()
                for number, line in enumerate(text.split("\n"), 1) if f"// {mark}" in line]

    hits, never_named = marked("hit"), marked("no")
    failed = False
    with tempfile.TemporaryDirectory() as root:
        for path, text in planted.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)

        class Output:
            text = ""

            def write(self, s):
                self.text += s

        output = Output()
        result = check(root, output)
        missing = [n for n in hits if n not in output.text] + [f"no {n}" for n in never_named if n in output.text]
        if result != 1 or missing:
            failed = True
            print(f"Layer check self-test failed: expected 1, got {result}, missing {missing}:\n" + output.text)
    if not failed:
        print(f"Layer check self-test: the {len(hits)} planted includes from above fail, the others pass.")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(check(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
