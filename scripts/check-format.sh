#!/usr/bin/env bash
# Fails when any of our C++ files differs from the house style (.clang-format),
# when two test files define the same name in their anonymous namespaces,
# when a source folder includes from a folder above it, or when the
# program's code changes the file system by path outside the allow-list of
# the user's private folders.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -E '^(support|net|products|widgets|app|platform|tests|bench|resources)/')
clang-format --dry-run --Werror "${files[@]}"
echo "Format check: ${#files[@]} files follow the house style."
python3 "$here/scripts/check-test-names.py"
python3 "$here/scripts/check-layers.py" --self-test
python3 "$here/scripts/check-layers.py"
python3 "$here/scripts/check-file-paths.py" --self-test
python3 "$here/scripts/check-file-paths.py"
