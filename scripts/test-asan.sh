#!/usr/bin/env bash
# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (JUCE's
# assertions and leak detector on), then the whole suite.
#   test-asan.sh [--build-only | --tests-only] [ctest arguments...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build-asan}"
only=""
case "${1:-}" in
    --build-only | --tests-only) only="$1"; shift ;;
esac
if [[ "$only" != --tests-only ]]; then
    start=$SECONDS
    BUILD_DIR="$build_dir" BUILD_TYPE=Debug SANITIZE=address bash "$here/scripts/build.sh" --target ardeno_tests ardeno quelm-installer
    echo "== sanitizer build: $((SECONDS - start)) s"
fi
if [[ "$only" != --build-only ]]; then
    source "$here/scripts/sanitizer-options.sh"
    bash "$here/scripts/run-ctest.sh" "$build_dir" "$@"
fi
