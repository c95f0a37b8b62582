#!/usr/bin/env bash
# On demand: the suite under ThreadSanitizer (not part of CI).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
build_dir="${BUILD_DIR:-$here/build-tsan}"
BUILD_DIR="$build_dir" BUILD_TYPE=Debug SANITIZE=thread bash "$here/scripts/build.sh" --target ardeno_tests ardeno quelm-installer
source "$here/scripts/sanitizer-options.sh"
bash "$here/scripts/run-ctest.sh" "$build_dir" "$@"
