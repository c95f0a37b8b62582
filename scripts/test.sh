#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build_dir="${BUILD_DIR:-$here/build}"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" "$@"
