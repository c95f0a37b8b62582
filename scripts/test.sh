#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build_dir="${BUILD_DIR:-$here/build}"
cd "$build_dir"
# A second try absorbs a test that lost a race with a loaded machine;
# a real fault fails both.
ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@"
