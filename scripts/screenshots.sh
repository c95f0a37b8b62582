#!/usr/bin/env bash
# Saves a PNG of each screen the application shows a new user (start,
# licence, sign-in with and without an error, the main window after sign-in,
# an error dialog), and of the settings page (its sections with families on
# two drives where a test may mount one, a disk-space bar's tooltip, the
# account picture), the settings menu with and without its tools, the
# licensing information and the permission-repair dialog into
# build/screenshots/: the application's window on a
# virtual display (Xvfb, 1920 x 1080), against the local demo servers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"

bash "$here/scripts/setup.sh"
BUILD_DIR="$build_dir" bash "$here/scripts/build.sh" --target ardeno_tests ardeno quelm-installer

folder="$build_dir/screenshots"
log="$build_dir/screenshots.log"
mkdir -p "$folder"

# Both tours, the first screens and the settings: a tour that fails ends the
# script with an error, not with the pictures of an earlier run.
status=0
SCREENSHOT_FOLDER="$folder" xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    "$build_dir/ardeno_tests" --gtest_also_run_disabled_tests --gtest_filter='ScreenshotTour.*' >"$log" 2>&1 || status=$?
grep -E '^saved |FAILED|Failure' "$log" || true

if [ "$status" -ne 0 ]; then
    echo "A screenshot tour failed (exit code $status); its output is in $log" >&2
    exit 1
fi

echo "Screenshots in $folder"
