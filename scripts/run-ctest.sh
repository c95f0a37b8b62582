#!/usr/bin/env bash
# Runs the test suite of one build folder, under a virtual X display when
# there is no display, since view tests open real windows.
#   run-ctest.sh BUILD_DIR [ctest arguments...]
set -euo pipefail
build_dir="$1"
shift
cd "$build_dir"
# Two tests per core by default: most of them spend their time waiting on
# servers, child processes and timers, not on the processor.
run=(ctest --output-on-failure -j "${JOBS:-$(($(nproc) * 2))}" "$@")
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${run[@]}"
fi
exec "${run[@]}"
