#!/usr/bin/env bash
# Installs what is missing, checks the format, and runs the whole test suite
# twice: the normal build, then a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Extra arguments go to ctest.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

# Each stage says how long it took, so that a slow CI run shows where.
stage() {
    local name="$1" start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}

stage setup bash "$here/scripts/setup.sh"
stage "format check" bash "$here/scripts/check-format.sh"
stage "build" bash "$here/scripts/build.sh"
stage "tests" bash "$here/scripts/run-ctest.sh" "${BUILD_DIR:-$here/build}" "$@"
stage "sanitizer build and tests" bash "$here/scripts/test-asan.sh" "$@"
