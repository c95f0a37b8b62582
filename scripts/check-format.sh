#!/usr/bin/env bash
# Fails when any of our C++ files differs from the house style (.clang-format),
# when two test files define the same name in their anonymous namespaces, or
# when products/, support/ or app/ change the file system by path outside the
# allow-list of the user's private folders.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -E '^(support|net|products|widgets|app|platform|tests|bench|resources)/')
clang-format --dry-run --Werror "${files[@]}"
echo "Format check: ${#files[@]} files follow the house style."
python3 "$here/scripts/check-test-names.py"
python3 "$here/scripts/check-file-paths.py" --self-test
python3 "$here/scripts/check-file-paths.py"
