#!/usr/bin/env bash
# Installs what is missing, checks the format, and runs the whole test suite
# twice: the normal build, then a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Extra arguments go to ctest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/check-format.sh"
bash "$here/scripts/build.sh"
bash "$here/scripts/run-ctest.sh" "${BUILD_DIR:-$here/build}" "$@"
bash "$here/scripts/test-asan.sh" "$@"
