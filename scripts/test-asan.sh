#!/usr/bin/env bash
# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (JUCE's
# assertions and leak detector on), then the whole suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build-asan}"
start=$SECONDS
BUILD_DIR="$build_dir" BUILD_TYPE=Debug SANITIZE=address bash "$here/scripts/build.sh" --target ardeno_tests ardeno quelm-installer
echo "== sanitizer build: $((SECONDS - start)) s"
source "$here/scripts/sanitizer-options.sh"
bash "$here/scripts/run-ctest.sh" "$build_dir" "$@"
